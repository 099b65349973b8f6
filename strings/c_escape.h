// The escape sequences of C string literals: an unescaper that logs what it
// refuses and goes on, and wrappers over abseil's escaping.

#ifndef STRINGS_C_ESCAPE_H_
#define STRINGS_C_ESCAPE_H_

#include <string>

#include "absl/strings/string_view.h"

namespace strings {

// Unescapes the NUL-terminated `source` into `dest` and writes a NUL after the
// result; returns the number of bytes before that NUL. `dest` needs room for
// strlen(source) + 1 bytes and may be `source` itself (the output never
// outgrows the input). Refused or malformed escapes write nothing and log one
// error line each; the rest is still unescaped. An embedded NUL ends the input.
int UnescapeCEscapeSequences(const char* source, char* dest);

// The same over a string, up to its first NUL: sizes `*dest` to the result and
// returns its length. A null `dest` is a caller error and stops the process.
int UnescapeCEscapeString(const std::string& src, std::string* dest);
std::string UnescapeCEscapeString(const std::string& src);

// Appends absl::CEscape(src) to `dest`.
void CEscapeAndAppend(absl::string_view src, std::string* dest);

// absl::CUnescape, with the same error texts, except that escapes which would
// produce a NUL byte ("\0", "\x00",
// "\u0000", ...) stay escaped, so that the result holds no NUL. On failure
// returns false with `*error` (when not null) set and `*dest` unspecified.
bool CUnescapeForNullTerminatedString(absl::string_view src, std::string* dest,
                                      std::string* error);

namespace strings_internal {

// Writes the 1- to 4-byte UTF-8 form of `code_point` (at most 0x10FFFF) to
// `out`; returns its length.
int EncodeUTF8Char(char* out, char32_t code_point);

}  // namespace strings_internal
}  // namespace strings

#endif  // STRINGS_C_ESCAPE_H_
