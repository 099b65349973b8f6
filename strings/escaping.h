// Small escaping helpers: CSV quoting, the MIME quoted-printable and Q
// decoders, file-name and shell escaping.

#ifndef STRINGS_ESCAPING_H_
#define STRINGS_ESCAPING_H_

#include <string>

#include "absl/strings/string_view.h"

namespace strings {

// Copies the NUL-terminated `src` to `dest` with every double quote doubled,
// then a NUL; returns the number of characters before the NUL, or -1 when they
// and the NUL do not fit in `dest_size` (part of the output may have been
// written). Adds no surrounding quotes.
int EscapeStrForCSV(const char* src, char* dest, int dest_size);

// RFC 2045 quoted-printable and RFC 2047 "Q" decoding: "=XX" gives the byte,
// "=" CR LF (and in quoted-printable
// "=" LF) is a soft line break, any other "=" is dropped, and in Q encoding "_"
// is a space. Decoding stops at a NUL; the result is never longer than the
// input.
std::string QuotedPrintableUnescape(absl::string_view src);
std::string QEncodingUnescape(absl::string_view src);

// Appends `src` to `dest` with "/" as "~" and every byte other than letters,
// digits, "-", "." and "_" as "%xx" (lower-case hex); and the reverse, where
// "%" takes the next two characters as hex (a non-hex one counts as 0).
void EscapeFileName(absl::string_view src, std::string* dest);
void UnescapeFileName(absl::string_view src, std::string* dest);

// `src` as one word for a POSIX shell: unchanged when it is non-empty and all
// shell-safe, else in single quotes, else (it holds a single quote) in double
// quotes with "\" before each '"', "$", "\" and "`".
std::string ShellEscape(absl::string_view src);

}  // namespace strings

#endif  // STRINGS_ESCAPING_H_
