/*
 * Converts 64- and 128-bit values to and from fixed-width hex text. WriteHex64 and ReadHex64 do
 * the digit work, and a 128-bit value is handled as two 64-bit halves.
 */
#include "strings/fixed_hex.h"

#include "strings/hex_digits.h"

namespace strings {
namespace {

void WriteHex64(uint64_t value, char* out) {
  // Fills from the last position backwards, one low nibble per step, so exactly 16 digits come out
  // with leading zeros.
  for (int i = 15; i >= 0; --i) {
    out[i] = kLowerHexDigits[value & 0xf];
    value >>= 4;
  }
}

// Reads `text`, at most 16 hex digits; false at the first character that is not
// one.
bool ReadHex64(absl::string_view text, uint64_t* value) {
  // Empty text reads as 0 and succeeds. Callers keep the length at 16 or less, because longer text
  // would shift the first digits out.
  uint64_t result = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return false;
    result = (result << 4) | static_cast<uint64_t>(digit);
  }
  *value = result;
  return true;
}

}  // namespace

std::string FpToString(uint64_t fp) {
  std::string text(16, '0');
  WriteHex64(fp, text.data());
  return text;
}

bool StringToFp(absl::string_view text, uint64_t* fp) {
  if (text.size() != 16) return false;
  return ReadHex64(text, fp);
}

std::string Uint128ToHexString(absl::uint128 value) {
  std::string text(32, '0');
  WriteHex64(absl::Uint128High64(value), text.data());
  WriteHex64(absl::Uint128Low64(value), text.data() + 16);
  return text;
}

bool HexStringToUint128(absl::string_view text, absl::uint128* value) {
  *value = 0;
  if (text.empty() || text.size() > 32) return false;
  // With 20 digits, the first 4 form the high half and the last 16 the low half. With 16 or fewer,
  // the high half reads empty text and is 0.
  const size_t high_digits = text.size() > 16 ? text.size() - 16 : 0;
  uint64_t high = 0;
  uint64_t low = 0;
  if (!ReadHex64(text.substr(0, high_digits), &high) ||
      !ReadHex64(text.substr(high_digits), &low))
    return false;
  *value = absl::MakeUint128(high, low);
  return true;
}

}  // namespace strings
