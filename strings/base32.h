// RFC 4648 Base32, in the standard ("A"-"Z", "2"-"7") and the extended-hex
// ("0"-"9", "A"-"V") alphabets, and conversions of single 5-byte groups.

#ifndef STRINGS_BASE32_H_
#define STRINGS_BASE32_H_

#include <cstddef>
#include <string>

#include "absl/strings/string_view.h"

namespace strings {

// The length of the Base32 text of `input_len` bytes: 8 characters per started
// group of 5 bytes.
size_t CalculateBase32EscapedLen(size_t input_len);

// Encodes `szsrc` bytes into `dest`, which holds `szdest` characters; a final
// short group is padded with "=". Returns the characters written, a multiple of
// 8, or 0 when `dest` has no room for the next group (the groups already
// written stay). Empty input gives 0.
size_t Base32Escape(const unsigned char* src, size_t szsrc, char* dest,
                    size_t szdest);
size_t Base32HexEscape(const unsigned char* src, size_t szsrc, char* dest,
                       size_t szdest);

// Replace `dest` with the Base32 text of `src`. Always true.
bool Base32Escape(absl::string_view src, std::string* dest);
bool Base32HexEscape(absl::string_view src, std::string* dest);

// Decodes `slen` characters in groups of 8 (a short last group counts as
// padded) into `dest`, which holds `szdest` bytes. Lower case is accepted;
// characters after a group's first "=" are ignored when they are valid. Returns
// the bytes written, or -1 for a character outside the alphabet and "=", for a
// group whose first "=" follows 1, 3 or 6 characters (no RFC 4648 group has
// that form), and when `dest` fills up (the bytes written so far stay).
ptrdiff_t Base32Unescape(const char* src, size_t slen, char* dest,
                         size_t szdest);

// Replace `dest` with the decoded bytes; on failure return false with `dest`
// emptied.
bool Base32Unescape(const char* src, size_t slen, std::string* dest);
bool Base32HexUnescape(absl::string_view src, std::string* dest);

// One group with the standard alphabet, without validation: the Base32 input
// must be upper-case characters of the alphabet (others read as 0), and a
// non-hex character reads as 0.
void FiveBytesToEightBase32Digits(const unsigned char* in_bytes, char* out);
void EightBase32DigitsToFiveBytes(const char* in, unsigned char* bytes_out);
// Decodes one group and writes its 5 bytes as 10 lower-case hex digits.
void EightBase32DigitsToTenHexDigits(const char* in, char* out);
// Reads 10 hex digits (either case) as 5 bytes and writes them as one group.
void TenHexDigitsToEightBase32Digits(const char* in, char* out);

}  // namespace strings

#endif  // STRINGS_BASE32_H_
