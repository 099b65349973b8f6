/*
 * Converts bytes to hex text and back. b2a_hex writes two lower-case digits per byte, and the
 * a2b_hex overloads decode leniently through DecodeLenient. ByteStringToAscii adds a length limit,
 * and ByteStringFromAscii decodes strictly.
 */
#include "strings/hex.h"

#include "strings/fatal_check.h"
#include "strings/hex_digits.h"

namespace strings {
namespace {

// The lenient reading: anything but a hex digit is 0.
int LenientValue(char c) {
  const int value = HexDigitValue(c);
  return value < 0 ? 0 : value;
}

// One template serves both unsigned char and char destinations. Each byte is the high digit times
// 16 plus the low digit, so "f9" gives 0xf9.
template <typename Byte>
void DecodeLenient(const char* from, Byte* to, size_t num) {
  for (size_t i = 0; i < num; ++i) {
    to[i] = static_cast<Byte>((LenientValue(from[2 * i]) << 4) |
                              LenientValue(from[2 * i + 1]));
  }
}

}  // namespace

void b2a_hex(const unsigned char* from, char* to, size_t num) {
  for (size_t i = 0; i < num; ++i) {
    to[2 * i] = kLowerHexDigits[from[i] >> 4];
    to[2 * i + 1] = kLowerHexDigits[from[i] & 0xf];
  }
}

std::string b2a_hex(const char* from, size_t num) {
  std::string result;
  b2a_hex(from, &result, num);
  return result;
}

// Sizing the string first lets the raw overload write straight into its buffer.
void b2a_hex(const char* from, std::string* to, size_t num) {
  to->resize(2 * num);
  b2a_hex(reinterpret_cast<const unsigned char*>(from), to->data(), num);
}

void a2b_hex(const char* from, unsigned char* to, size_t num) {
  DecodeLenient(from, to, num);
}

void a2b_hex(const char* from, char* to, size_t num) {
  DecodeLenient(from, to, num);
}

void a2b_hex(const char* from, std::string* to, size_t num) {
  to->resize(num);
  DecodeLenient(from, to->data(), num);
}

void ByteStringToAscii(absl::string_view bytes, int bytes_to_read,
                       std::string* dest) {
  STRINGS_FATAL_CHECK(bytes_to_read >= 0,
                      "Number of bytes to read must not be negative.");
  // The cast comes after the check, so it never sees a negative count. Asking for 10 of 3 bytes
  // reads 3.
  const size_t count = bytes.size() < static_cast<size_t>(bytes_to_read)
                           ? bytes.size()
                           : bytes_to_read;
  b2a_hex(bytes.data(), dest, count);
}

bool ByteStringFromAscii(absl::string_view hex_string, std::string* dest) {
  // Clearing before the length test is what leaves `dest` empty for an odd length and holding only
  // earlier bytes after a bad digit.
  dest->clear();
  if (hex_string.size() % 2 != 0) return false;
  dest->reserve(hex_string.size() / 2);
  for (size_t i = 0; i < hex_string.size(); i += 2) {
    const int high = HexDigitValue(hex_string[i]);
    const int low = HexDigitValue(hex_string[i + 1]);
    if (high < 0 || low < 0) return false;
    dest->push_back(static_cast<char>((high << 4) | low));
  }
  return true;
}

}  // namespace strings
