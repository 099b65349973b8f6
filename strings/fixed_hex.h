// Fixed-width hexadecimal forms of 64- and 128-bit values.

#ifndef STRINGS_FIXED_HEX_H_
#define STRINGS_FIXED_HEX_H_

#include <cstdint>
#include <string>

#include "absl/numeric/int128.h"
#include "absl/strings/string_view.h"

namespace strings {

// `fp` as 16 lower-case hex digits, with leading zeros.
std::string FpToString(uint64_t fp);

// Reads exactly 16 hex digits (either case) into `fp`. False for any other
// text; `fp` is then unchanged.
bool StringToFp(absl::string_view text, uint64_t* fp);

// `value` as 32 lower-case hex digits: the high 64 bits, then the low 64 bits.
std::string Uint128ToHexString(absl::uint128 value);

// Reads 1 to 32 hex digits (either case): the last 16 form the low half, any
// before them the high half. Anything else gives false with `value` set to 0.
bool HexStringToUint128(absl::string_view text, absl::uint128* value);

}  // namespace strings

#endif  // STRINGS_FIXED_HEX_H_
