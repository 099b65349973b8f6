// Bytes as text of "0" and "1" characters, eight per byte.

#ifndef STRINGS_BINARY_TEXT_H_
#define STRINGS_BINARY_TEXT_H_

#include <string>

#include "absl/strings/string_view.h"

namespace strings {

// "1" for each set bit and "0" for each clear one, the most significant bit of
// each byte first when `byte_order_msb` is set and the least significant first
// otherwise.
std::string b2a_bin(absl::string_view bytes, bool byte_order_msb);

// Reads groups of 8 characters into bytes in the same bit order: any character
// but "0" is a set bit, a short last group leaves its missing bits clear, and
// one byte comes out per started group. Reading stops at a NUL: the bits from
// there on are clear.
std::string a2b_bin(absl::string_view bits, bool byte_order_msb);

}  // namespace strings

#endif  // STRINGS_BINARY_TEXT_H_
