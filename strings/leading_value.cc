/*
 * Implements the leading-number parsers on top of the C-locale strtol family. Each public entry
 * point fixes a base and forwards to one of four width helpers. Those helpers make a terminated
 * copy of the view through TerminatedCopy, parse it with ParseLeading, then clamp or narrow to the
 * target width. The double and bool parsers work on their own.
 */
#include "strings/leading_value.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "strings/c_locale.h"

namespace strings {
namespace {

// A NUL-terminated copy of a text view: on the stack up to kStackBytes, on the
// heap beyond.
class TerminatedCopy {
 public:
  // The strtol functions need a terminator that a view may lack. Texts of up to 47 bytes use the
  // inline buffer, and longer ones get a heap block one byte larger.
  explicit TerminatedCopy(absl::string_view text) {
    char* buffer = stack_;
    if (text.size() > kStackBytes) {
      heap_ = std::make_unique<char[]>(text.size() + 1);
      buffer = heap_.get();
    }
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    c_str_ = buffer;
  }
  // Copying is deleted because `c_str_` may point into this object's own `stack_`, and a copy
  // would keep pointing at the original.
  TerminatedCopy(const TerminatedCopy&) = delete;
  TerminatedCopy& operator=(const TerminatedCopy&) = delete;

  const char* c_str() const { return c_str_; }

 private:
  static constexpr size_t kStackBytes = 47;
  char stack_[kStackBytes + 1];
  std::unique_ptr<char[]> heap_;
  const char* c_str_;
};

// Runs `parse` (a strtol-style function taking text, end and base) over `text`;
// returns whether a digit was read.
template <typename T, typename Parse>
bool ParseLeading(absl::string_view text, int base, Parse parse, T* value) {
  TerminatedCopy copy(text);
  char* end = nullptr;
  *value = parse(copy.c_str(), &end, base);
  // The strtol family leaves `end` at the start when it converts nothing, which is how a missing
  // number is detected.
  return end != copy.c_str();
}

// `long` may be wider than 32 bits, so values beyond int32 are pinned to the nearest limit:
// 3000000000 gives 2147483647.
int32_t ClampToInt32(long value) {
  if (value > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t ParseInt32(absl::string_view text, int base, int32_t deflt) {
  long value = 0;
  return ParseLeading(text, base, StrToLongC, &value) ? ClampToInt32(value)
                                                      : deflt;
}

uint32_t ParseUInt32(absl::string_view text, int base, uint32_t deflt) {
  // Parsing as long long lets values beyond 32 bits be seen before narrowing. "-1" has magnitude 1
  // and narrows to 4294967295, while "-4294967296" has magnitude 2^32 and gives the maximum.
  long long value = 0;
  if (!ParseLeading(text, base, StrToLongLongC, &value)) return deflt;
  // The magnitude, computed unsigned so that the most negative value has one
  // too.
  const unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                : static_cast<unsigned long long>(value);
  if (magnitude > std::numeric_limits<uint32_t>::max())
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

int64_t ParseInt64(absl::string_view text, int base, int64_t deflt) {
  long long value = 0;
  // No clamp is applied here; the long long parse itself gives the saturated 64-bit limits.
  return ParseLeading(text, base, StrToLongLongC, &value)
             ? static_cast<int64_t>(value)
             : deflt;
}

uint64_t ParseUInt64(absl::string_view text, int base, uint64_t deflt) {
  unsigned long long value = 0;
  return ParseLeading(text, base, StrToULongLongC, &value)
             ? static_cast<uint64_t>(value)
             : deflt;
}

}  // namespace

int32_t ParseLeadingInt32Value(absl::string_view text, int32_t deflt) {
  return ParseInt32(text, 0, deflt);
}
int32_t ParseLeadingDec32Value(absl::string_view text, int32_t deflt) {
  return ParseInt32(text, 10, deflt);
}
uint32_t ParseLeadingUInt32Value(absl::string_view text, uint32_t deflt) {
  return ParseUInt32(text, 0, deflt);
}
uint32_t ParseLeadingUDec32Value(absl::string_view text, uint32_t deflt) {
  return ParseUInt32(text, 10, deflt);
}
int64_t ParseLeadingInt64Value(absl::string_view text, int64_t deflt) {
  return ParseInt64(text, 0, deflt);
}
int64_t ParseLeadingDec64Value(absl::string_view text, int64_t deflt) {
  return ParseInt64(text, 10, deflt);
}
uint64_t ParseLeadingUInt64Value(absl::string_view text, uint64_t deflt) {
  return ParseUInt64(text, 0, deflt);
}
uint64_t ParseLeadingHex64Value(absl::string_view text, uint64_t deflt) {
  return ParseUInt64(text, 16, deflt);
}
uint64_t ParseLeadingUDec64Value(absl::string_view text, uint64_t deflt) {
  return ParseUInt64(text, 10, deflt);
}

double ParseLeadingDoubleValue(const char* text, double deflt) {
  char* end = nullptr;
  // errno is saved and cleared so that only this call's range error is seen. It is then restored,
  // so the caller's errno is left as it was.
  const int saved_errno = errno;
  errno = 0;
  const double value = StrToDoubleC(text, &end);
  const bool range_error = errno == ERANGE;
  errno = saved_errno;
  if (end == text || range_error) return deflt;
  return value;
}

bool ParseLeadingBoolValue(absl::string_view text, bool deflt) {
  // The word ends at the first character that is not a letter or digit. " yes!" reads "yes" and
  // gives true, while "yesno" and empty text give the default.
  size_t start = 0;
  while (start < text.size() &&
         absl::ascii_isspace(static_cast<unsigned char>(text[start])))
    ++start;
  size_t end = start;
  while (end < text.size() &&
         absl::ascii_isalnum(static_cast<unsigned char>(text[end])))
    ++end;
  const absl::string_view word = text.substr(start, end - start);
  // One-character words go only through this switch, so "t" or "f" give the default rather than
  // true or false.
  if (word.size() == 1) {
    switch (word[0]) {
      case '0':
      case 'n':
      case 'N':
        return false;
      case '1':
      case 'y':
      case 'Y':
        return true;
      default:
        return deflt;
    }
  }
  if (absl::EqualsIgnoreCase(word, "no") ||
      absl::EqualsIgnoreCase(word, "false"))
    return false;
  if (absl::EqualsIgnoreCase(word, "yes") ||
      absl::EqualsIgnoreCase(word, "true"))
    return true;
  return deflt;
}

}  // namespace strings
