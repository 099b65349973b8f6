/*
 * Compares strings in natural order. Digit runs that meet at the same place are compared by
 * numeric value, and everything else byte by byte. When one string is a prefix of the other, the
 * shorter one sorts first.
 */
#include "strings/natural_order.h"

#include "absl/strings/ascii.h"

namespace strings {
namespace {

bool IsDigit(char c) {
  return absl::ascii_isdigit(static_cast<unsigned char>(c));
}

// The end of the digit run of `text` that starts at `start`.
size_t RunEnd(absl::string_view text, size_t start) {
  while (start < text.size() && IsDigit(text[start])) ++start;
  return start;
}

size_t SkipZeros(absl::string_view text, size_t start, size_t end) {
  while (start < end && text[start] == '0') ++start;
  return start;
}

}  // namespace

int AutoDigitStrCmp(absl::string_view a, absl::string_view b, bool strict) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Leading zeros are skipped, and the longer remaining run is the larger number. "a9" against
    // "a10" compares 1 digit with 2 and gives -1. Runs of equal length fall back to digit-by-digit
    // order.
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const size_t a_end = RunEnd(a, i);
      const size_t b_end = RunEnd(b, j);
      const size_t a_digits = SkipZeros(a, i, a_end);
      const size_t b_digits = SkipZeros(b, j, b_end);
      const size_t a_length = a_end - a_digits;
      const size_t b_length = b_end - b_digits;
      if (a_length != b_length) return a_length < b_length ? -1 : 1;
      for (size_t k = 0; k < a_length; ++k) {
        if (a[a_digits + k] != b[b_digits + k])
          return a[a_digits + k] < b[b_digits + k] ? -1 : 1;
      }
      const size_t a_zeros = a_digits - i;
      const size_t b_zeros = b_digits - j;
      // Equal values tie unless `strict` is set; then more leading zeros sort first, so "01" comes
      // before "1".
      if (strict && a_zeros != b_zeros) return a_zeros > b_zeros ? -1 : 1;
      i = a_end;
      j = b_end;
      continue;
    }
    // Bytes compare as signed char, so bytes of 0x80 and above sort before ASCII.
    const signed char ca = static_cast<signed char>(a[i]);
    const signed char cb = static_cast<signed char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  const bool a_done = i == a.size();
  const bool b_done = j == b.size();
  if (a_done && b_done) return 0;
  // The string that runs out first is the smaller, so "ab" comes before "abc".
  return a_done ? -1 : 1;
}

int AutoDigitStrCmpZ(const char* a, const char* b, bool strict) {
  return AutoDigitStrCmp(absl::string_view(a), absl::string_view(b), strict);
}

}  // namespace strings
