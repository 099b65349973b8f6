/*
 * Implements Value's number conversions, typed lookups, equality and readable description.
 * Conversions switch on kind(): numbers move between bool, int64 and double with saturation, and
 * strings go through the leading-text parsers below. Equality compares two numbers of any kinds by
 * value and everything else through the variant itself, so arrays and dictionaries recurse through
 * the same operator. description() starts Describe at indent 0 and unquoted; Describe recurses
 * into elements four spaces deeper with nested set, which quotes strings inside collections that
 * are not a plain word.
 */
#include "platform/foundation/value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"

namespace platform {
namespace {

// Saturating double-to-integer conversion; NaN gives 0.
template <typename Int>
Int SaturatingFromDouble(double d) {
  // NaN is caught first: it fails both comparisons below, and casting it to an integer is
  // undefined.
  if (std::isnan(d)) return 0;
  // The bounds convert to double without harm (for int64 the maximum rounds up to 2^63), so
  // anything at or beyond them saturates before the cast; for example 1e300 gives INT64_MAX.
  if (d <= static_cast<double>(std::numeric_limits<Int>::min()))
    return std::numeric_limits<Int>::min();
  if (d >= static_cast<double>(std::numeric_limits<Int>::max()))
    return std::numeric_limits<Int>::max();
  // Now in range, so the cast truncates toward zero: -1.9 gives -1.
  return static_cast<Int>(d);
}

// The leading decimal integer of `s` after white space and an optional sign,
// saturated; 0 when there is none.
int64_t LeadingInteger(absl::string_view s) {
  size_t i = 0;
  while (i < s.size() && absl::ascii_isspace(static_cast<unsigned char>(s[i])))
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  for (; i < s.size() && absl::ascii_isdigit(static_cast<unsigned char>(s[i]));
       ++i) {
    const int digit = s[i] - '0';
    // Checks before multiplying that value * 10 + digit stays within INT64_MAX; past it the result
    // saturates by sign, so "99999999999999999999" gives INT64_MAX and "-9223372036854775808"
    // gives INT64_MIN.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      return negative ? std::numeric_limits<int64_t>::min()
                      : std::numeric_limits<int64_t>::max();
    }
    value = value * 10 + digit;
  }
  // value is at most INT64_MAX here, so negating it cannot overflow.
  return negative ? -value : value;
}

// The leading number of `s` after white space, as std::from_chars reads it; 0 when there is none
// or it is out of range, since from_chars then leaves `d` untouched.
double LeadingDouble(absl::string_view s) {
  size_t i = 0;
  while (i < s.size() && absl::ascii_isspace(static_cast<unsigned char>(s[i])))
    ++i;
  // from_chars accepts a leading '-' but not a '+', so only the plus is skipped here.
  if (i < s.size() && s[i] == '+') ++i;
  double d = 0;
  std::from_chars(s.data() + i, s.data() + s.size(), d);
  return d;
}

// True is decided by the first character after white space, one sign and leading zeros: "007" and
// "yes" are true, "-0" and "" are false, and "0.5" is false because '.' is not accepted.
bool StringBool(absl::string_view s) {
  size_t i = 0;
  while (i < s.size() && absl::ascii_isspace(static_cast<unsigned char>(s[i])))
    ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i == s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Shortest text that reads back as the same double, as to_chars gives with no format: 0.5 and
// 1.25, not 0.500000.
std::string RealText(double d) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), d);
  return std::string(buffer, end);
}

// Strings inside collections are quoted unless they are a plain word.
bool NeedsQuotes(absl::string_view s) {
  // An empty string is quoted so it stays visible between the delimiters.
  if (s.empty()) return true;
  for (char c : s) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '_' &&
        c != '.' && c != '/' && c != '-') {
      return true;
    }
  }
  return false;
}

// Top-level strings are written raw; nested ones that are not plain words are C-escaped (UTF-8
// bytes kept) and wrapped in double quotes, so a:b comes out as "a:b" because of its ':'.
void AppendString(std::string& out, absl::string_view s, bool nested) {
  if (!nested || !NeedsQuotes(s)) {
    out.append(s.data(), s.size());
    return;
  }
  absl::StrAppend(&out, "\"", absl::Utf8SafeCEscape(s), "\"");
}

}  // namespace

bool Value::BoolValue() const {
  switch (kind()) {
    case Kind::kBool:
      return std::get<bool>(v_);
    case Kind::kInteger:
      return std::get<int64_t>(v_) != 0;
    case Kind::kReal:
      return std::get<double>(v_) != 0;
    case Kind::kString:
      return StringBool(std::get<std::string>(v_));
    default:
      return false;
  }
}

int64_t Value::IntegerValue() const {
  switch (kind()) {
    case Kind::kBool:
      return std::get<bool>(v_) ? 1 : 0;
    case Kind::kInteger:
      return std::get<int64_t>(v_);
    case Kind::kReal:
      return SaturatingFromDouble<int64_t>(std::get<double>(v_));
    case Kind::kString:
      return LeadingInteger(std::get<std::string>(v_));
    default:
      return 0;
  }
}

int32_t Value::Int32Value() const {
  // Reals and strings saturate at the 32-bit range: 1e300 and "99999999999999999999" both give
  // INT32_MAX.
  if (kind() == Kind::kReal)
    return SaturatingFromDouble<int32_t>(std::get<double>(v_));
  if (kind() == Kind::kString) {
    const int64_t i = LeadingInteger(std::get<std::string>(v_));
    return i > INT32_MAX   ? INT32_MAX
           : i < INT32_MIN ? INT32_MIN
                           : static_cast<int32_t>(i);
  }
  // Booleans and integers keep only their low 32 bits: (1 << 33) | 5 gives 5; data, dates and
  // collections give 0 through IntegerValue.
  return static_cast<int32_t>(
      IntegerValue());  // modular, as the platform's numbers truncate
}

double Value::DoubleValue() const {
  switch (kind()) {
    case Kind::kBool:
      return std::get<bool>(v_) ? 1 : 0;
    case Kind::kInteger:
      // Integers beyond 2^53 in magnitude round to the nearest double.
      return static_cast<double>(std::get<int64_t>(v_));
    case Kind::kReal:
      return std::get<double>(v_);
    case Kind::kString:
      return LeadingDouble(std::get<std::string>(v_));
    default:
      return 0;
  }
}

const std::string* Value::data_value() const {
  // The pointer refers into v_, so it lasts only until this value is changed or destroyed.
  const DataBytes* data = std::get_if<DataBytes>(&v_);
  return data != nullptr ? &data->bytes : nullptr;
}

std::optional<absl::Time> Value::date_value() const {
  const absl::Time* date = std::get_if<absl::Time>(&v_);
  if (date == nullptr) return std::nullopt;
  return *date;
}

const Value* Value::Find(absl::string_view key) const {
  const Dictionary* dict = dictionary();
  if (dict == nullptr) return nullptr;
  // The Dictionary's transparent comparator lets the string_view be looked up without building a
  // std::string.
  auto it = dict->find(key);
  return it != dict->end() ? &it->second : nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // A real on either side makes it a double comparison, so 2.0 equals 2 and 2.5 does not, and NaN
  // equals nothing; otherwise Booleans count as 0 and 1, so true equals 1.
  if (a.is_number() && b.is_number()) {
    if (a.kind() == Value::Kind::kReal || b.kind() == Value::Kind::kReal)
      return a.DoubleValue() == b.DoubleValue();
    return a.IntegerValue() == b.IntegerValue();
  }
  // Different kinds are never equal here; arrays and dictionaries compare element by element
  // through this same operator, which is how nested numbers of different kinds still match.
  return a.v_ == b.v_;
}

std::string Value::description() const {
  std::string out;
  Describe(out, 0, false);
  return out;
}

void Value::Describe(std::string& out, int indent, bool nested) const {
  // Children sit four spaces deeper than this value; the closing bracket goes back to `indent`.
  const std::string pad(static_cast<size_t>(indent) + 4, ' ');
  switch (kind()) {
    case Kind::kBool:
      out.append(std::get<bool>(v_) ? "1" : "0");
      break;
    case Kind::kInteger:
      absl::StrAppend(&out, std::get<int64_t>(v_));
      break;
    case Kind::kReal:
      out.append(RealText(std::get<double>(v_)));
      break;
    case Kind::kString:
      AppendString(out, std::get<std::string>(v_), nested);
      break;
    case Kind::kData: {
      const std::string hex =
          absl::BytesToHexString(std::get<DataBytes>(v_).bytes);
      out.push_back('<');
      // Groups of 8 hex digits, 4 bytes each, separated by spaces: bytes 01 to 05 give "<01020304
      // 05>".
      for (size_t i = 0; i < hex.size(); i += 8) {
        if (i != 0) out.push_back(' ');
        out.append(hex, i, 8);
      }
      out.push_back('>');
      break;
    }
    case Kind::kDate:
      // Formatted in UTC, so the offset is always the literal +0000.
      out.append(absl::FormatTime("%Y-%m-%d %H:%M:%S +0000",
                                  std::get<absl::Time>(v_),
                                  absl::UTCTimeZone()));
      break;
    case Kind::kArray: {
      const Array& array = std::get<Array>(v_);
      if (array.empty()) {
        out.append("()");
        break;
      }
      out.append("(\n");
      for (size_t i = 0; i < array.size(); ++i) {
        out.append(pad);
        array[i].Describe(out, indent + 4, true);
        // Commas go only between elements; the last one ends with a bare newline.
        out.append(i + 1 < array.size() ? ",\n" : "\n");
      }
      out.append(static_cast<size_t>(indent), ' ');
      out.push_back(')');
      break;
    }
    case Kind::kDictionary: {
      const Dictionary& dict = std::get<Dictionary>(v_);
      if (dict.empty()) {
        out.append("{}");
        break;
      }
      out.append("{\n");
      // std::map iterates in key order, so entries appear sorted whatever order they were inserted
      // in.
      for (const auto& [key, value] : dict) {
        out.append(pad);
        // Keys follow the nested quoting rule, so an empty key or one with spaces is quoted.
        AppendString(out, key, true);
        out.append(" = ");
        value.Describe(out, indent + 4, true);
        out.append(";\n");
      }
      out.append(static_cast<size_t>(indent), ' ');
      out.push_back('}');
      break;
    }
  }
}

}  // namespace platform
