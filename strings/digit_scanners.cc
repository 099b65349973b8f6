/*
 * Scans and parses digit runs: a hex check over a fixed-length prefix, an unsigned parse in a
 * chosen base stored as size_t, in-place trimming of leading zeros, and a decimal reader that
 * advances a view. The functions share no state.
 */
#include "strings/digit_scanners.h"

#include <limits>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "compat/absl_adapters/numbers.h"
#include "strings/hex_digits.h"

namespace strings {

bool HexDigitsPrefix(const char* chars, int n) {
  for (int i = 0; i < n; ++i) {
    if (HexDigitValue(chars[i]) < 0) return false;
  }
  return true;
}

bool safe_strtosize_t_base(absl::string_view text, size_t* out, int base) {
  static_assert(sizeof(size_t) == sizeof(uint64_t),
                "size_t is parsed as a 64-bit value");
  uint64_t value = 0;
  const bool ok = absl_adapters::ParseUint64InBase(text, &value, base);
  *out = static_cast<size_t>(value);
  return ok;
}

void ConsumeStrayLeadingZeroes(std::string* text) {
  if (text->size() < 2 || (*text)[0] != '0') return;
  // For "0007" the first non-zero is at 3, leaving "7"; for "000" there is none, so two are
  // erased, leaving "0".
  size_t zeros = text->find_first_not_of('0');
  if (zeros == std::string::npos)
    zeros = text->size() - 1;  // All zeros: keep one.
  text->erase(0, zeros);
}

bool ConsumeLeadingDigits(absl::string_view* text, uint64_t* out) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text->size() &&
         absl::ascii_isdigit(static_cast<unsigned char>((*text)[i]));
       ++i) {
    const uint64_t digit = static_cast<uint64_t>((*text)[i] - '0');
    // Checked before multiplying: value * 10 + digit fits exactly when value is at most (max -
    // digit) / 10, rounded down.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  if (i == 0) return false;
  text->remove_prefix(i);
  *out = value;
  return true;
}

}  // namespace strings
