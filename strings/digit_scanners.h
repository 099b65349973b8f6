// Small scanners over digit runs.

#ifndef STRINGS_DIGIT_SCANNERS_H_
#define STRINGS_DIGIT_SCANNERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

namespace strings {

// Whether the first `n` characters of `chars` are all hex digits (true for `n`
// of 0 or less).
bool HexDigitsPrefix(const char* chars, int n);

// abseil's unsigned parse with an explicit base: white space is trimmed at both
// ends, "+" is allowed and "-" is refused; base 0 picks 16 after "0x", 8 after
// "0" and 10 otherwise, base 16 takes an optional "0x", bases outside 2 to 36
// are refused. A digit invalid for the base makes the result false; overflow
// gives the largest size and false. `out` is 0 whenever nothing was parsed.
bool safe_strtosize_t_base(absl::string_view text, size_t* out, int base);

// For a string of two or more characters starting with "0", removes the leading
// run of "0" characters, keeping one "0" when the string is all zeros.
void ConsumeStrayLeadingZeroes(std::string* text);

// Reads the leading decimal digits of `text` into `out` and advances `text`
// past them. False, with `text` unchanged, when there is no digit or the number
// does not fit in 64 bits.
bool ConsumeLeadingDigits(absl::string_view* text, uint64_t* out);

}  // namespace strings

#endif  // STRINGS_DIGIT_SCANNERS_H_
