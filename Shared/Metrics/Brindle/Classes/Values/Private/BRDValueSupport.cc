/*
 * Implements the hash and description helpers. Each function first gives an absent input its fixed
 * result, then chooses by what the value holds: numbers by their kind, then text, then bytes, and
 * finally the value's own description for anything else.
 */
#include "Shared/Metrics/Brindle/Classes/Values/Private/BRDValueSupport.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace brd_internal {

uint64_t HashString(const std::optional<std::string>& text) {
  return text.has_value() ? std::hash<std::string>{}(*text) : 0;
}

// The checks run in a fixed order: number, then string, then data. Any other kind falls back to
// hashing its description text.
uint64_t HashValue(const std::optional<platform::Value>& value) {
  if (!value.has_value()) return 0;
  if (value->is_number()) {
    const double d = value->DoubleValue();
    // Integers and booleans hash as their integer value, so 7 hashes as 7.
    if (value->kind() == platform::Value::Kind::kInteger ||
        value->kind() == platform::Value::Kind::kBool) {
      return static_cast<uint64_t>(value->IntegerValue());
    }
    // A real holding a whole number hashes as that integer, so that 5 and 5.0
    // (equal numbers) hash alike.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
      return static_cast<uint64_t>(static_cast<int64_t>(d));
    }
    // Reals that are not whole, are infinite or NaN, or are too large hash as their raw bit
    // pattern, so 0.5 hashes as its 64 bits. The size bound above keeps the cast to int64_t in
    // range.
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof(bits));
    return bits;
  }
  if (const std::string* text = value->string_value())
    return std::hash<std::string>{}(*text);
  if (const std::string* bytes = value->data_value())
    return std::hash<std::string>{}(*bytes) ^ 0x9e3779b97f4a7c15ULL;
  return std::hash<std::string>{}(value->description());
}

std::string DescribeString(const std::optional<std::string>& text) {
  return text.has_value() ? *text : "(null)";
}

std::string DescribeValue(const std::optional<platform::Value>& value) {
  if (!value.has_value()) return "(null)";
  if (const std::string* bytes = value->data_value())
    return absl::StrCat("<", absl::BytesToHexString(*bytes), ">");
  return value->description();
}

std::string DescribeDataList(
    const std::optional<std::vector<std::string>>& list) {
  if (!list.has_value()) return "(null)";
  // An empty list still prints both brackets, "(\n)", which tells it apart from an absent list.
  if (list->empty()) return "(\n)";
  std::string out = "(\n";
  for (size_t i = 0; i < list->size(); ++i) {
    // Every item but the last ends with a comma and newline, and the closing bracket follows on
    // its own line.
    absl::StrAppend(&out, "    <", absl::BytesToHexString((*list)[i]), ">",
                    i + 1 < list->size() ? ",\n" : "\n");
  }
  out += ")";
  return out;
}

}  // namespace brd_internal
