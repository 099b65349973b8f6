// Hexadecimal text of bytes: two lower-case digits per byte, high nibble first.

#ifndef STRINGS_HEX_H_
#define STRINGS_HEX_H_

#include <cstddef>
#include <string>

#include "absl/strings/string_view.h"

namespace strings {

// Writes 2 * `num` hex digits for the `num` bytes at `from` into `to`, without
// a terminator.
void b2a_hex(const unsigned char* from, char* to, size_t num);
// The hex text of the `num` bytes at `from`.
std::string b2a_hex(const char* from, size_t num);
// Replaces `to` with the hex text of the `num` bytes at `from`.
void b2a_hex(const char* from, std::string* to, size_t num);

// Reads 2 * `num` characters at `from` into `num` bytes, leniently: a character
// that is not a hex digit counts as 0. The caller guarantees the characters are
// there.
void a2b_hex(const char* from, unsigned char* to, size_t num);
void a2b_hex(const char* from, char* to, size_t num);
// Replaces `to` with the `num` bytes read.
void a2b_hex(const char* from, std::string* to, size_t num);

// Replaces `dest` with the hex text of the first min(bytes.size(),
// bytes_to_read) bytes. A negative `bytes_to_read` is a caller error that stops
// the process.
void ByteStringToAscii(absl::string_view bytes, int bytes_to_read,
                       std::string* dest);

// Replaces `dest` with the bytes of the hex text `hex_string`, strictly. False
// for an odd number of characters (with `dest` empty) and at the first
// character that is not a hex digit (with `dest` holding the bytes decoded
// before it).
bool ByteStringFromAscii(absl::string_view hex_string, std::string* dest);

}  // namespace strings

#endif  // STRINGS_HEX_H_
