/*
 * Maps UTF-8 text through ICU's case mapping with the root locale. The helper opens a case map,
 * writes the lower-cased or folded text into a buffer three times the input's size and trims it to
 * the length ICU reports. LowercaseString falls back to the input when ICU refuses it, and
 * CaseInsensitiveEquals compares folded copies, answering false when either side cannot be folded.
 */
#include "platform/foundation/string_case.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>

namespace platform {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

enum class Mapping { kLower, kFold };

// `text` mapped by ICU; nothing when ICU refuses (bytes that are not UTF-8).
std::optional<std::string> Map(absl::string_view text, Mapping mapping) {
  // Three times the size must still fit the int32_t capacity ICU takes, so a longer text is
  // treated as refused.
  if (text.size() > static_cast<size_t>(INT_MAX / 3)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language's special rules.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(
      ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return std::nullopt;
  // A full mapping grows a character to at most three.
  std::string mapped(text.size() * 3 + 1, '\0');
  const int length =
      mapping == Mapping::kLower
          ? ucasemap_utf8ToLower(
                map.get(), mapped.data(), static_cast<int32_t>(mapped.size()),
                text.data(), static_cast<int32_t>(text.size()), &status)
          : ucasemap_utf8FoldCase(
                map.get(), mapped.data(), static_cast<int32_t>(mapped.size()),
                text.data(), static_cast<int32_t>(text.size()), &status);
  // A buffer that is too small shows up as a failure status, so a truncated result is never
  // returned.
  if (U_FAILURE(status) || length < 0) return std::nullopt;
  mapped.resize(static_cast<size_t>(length));
  return mapped;
}

}  // namespace

std::string LowercaseString(absl::string_view text) {
  std::optional<std::string> lower = Map(text, Mapping::kLower);
  return lower.has_value() ? *std::move(lower) : std::string(text);
}

bool CaseInsensitiveEquals(absl::string_view a, absl::string_view b) {
  // Equal bytes match without folding, even when they are not UTF-8 and could not be folded.
  if (a == b) return true;
  const std::optional<std::string> folded_a = Map(a, Mapping::kFold);
  const std::optional<std::string> folded_b = Map(b, Mapping::kFold);
  return folded_a.has_value() && folded_b.has_value() && *folded_a == *folded_b;
}

}  // namespace platform
