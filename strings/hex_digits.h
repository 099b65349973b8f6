// Hex digit tables shared by the number and codec functions.

#ifndef STRINGS_HEX_DIGITS_H_
#define STRINGS_HEX_DIGITS_H_

namespace strings {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// The value of a hex digit of either case, or -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace strings

#endif  // STRINGS_HEX_DIGITS_H_
