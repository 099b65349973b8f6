// Character boundaries found from lead bytes alone, without validating the
// text.
//
// The length of a character by its lead byte comes from the high 4 bits of that
// byte: 0-B give 1 (a continuation byte met as a first byte counts as length
// 1), C and D give 2, E gives 3, F gives 4.

#ifndef UTIL_UTF8_CHAR_LENGTH_H_
#define UTIL_UTF8_CHAR_LENGTH_H_

#include "absl/strings/string_view.h"

// Length by lead byte of src[0]; 0 when len is 0 or less. Bytes beyond len are
// not looked at.
int UTF8FirstLetterNumBytes(const char* src, int len);
// Length by lead byte of src[0]; 0 when src[0] is NUL.
int UTF8FirstLetterNumBytes(const char* src);

// Offset of the start of the last character of buf when that character is
// complete, else -1 (also for len 0 or less and for a buffer of continuation
// bytes only).
int PreviousUTF8CharInBuffer(const char* buf, int len);

// Removes partial characters at both ends of *text: a cut-off character or
// surplus continuation bytes at the end, continuation bytes at the front.
void UTF8TrimToChars(absl::string_view* text);

namespace UniLib {

// Whether x is a continuation byte (80-BF), which never starts a character.
inline bool IsTrailByte(char x) { return static_cast<signed char>(x) < -0x40; }

// Length of the prefix of buf that ends on a complete character (0 for len 0 or
// less or for continuation bytes only).
int CompleteCharLength(const char* buf, int len);

// Whether the first characters of a and b are byte-for-byte equal, comparing as
// many bytes as a's lead byte gives and stopping early at a NUL in either text.
bool UTF8CharEqual(const char* a, const char* b);

}  // namespace UniLib

#endif  // UTIL_UTF8_CHAR_LENGTH_H_
