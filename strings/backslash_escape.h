// Backslash escaping of a chosen set of characters: "a,b" with "," becomes
// "a\,b" and back.

#ifndef STRINGS_BACKSLASH_ESCAPE_H_
#define STRINGS_BACKSLASH_ESCAPE_H_

#include <string>

#include "absl/strings/charset.h"
#include "absl/strings/string_view.h"

namespace strings {

// Appends `src` to `dest` with a backslash before every character of `chars`
// (or equal to `c`). Other characters, backslashes included, are copied as they
// are.
void BackslashEscape(absl::string_view src, const absl::CharSet& chars,
                     std::string* dest);
void BackslashEscape(absl::string_view src, char c, std::string* dest);

// The reverse: a backslash followed by a character of the set gives that
// character. A backslash before any other character is kept together with it (a
// second backslash then starts an escape of its own); a backslash at the very
// end is kept.
void BackslashUnescape(absl::string_view src, const absl::CharSet& chars,
                       std::string* dest);
void BackslashUnescape(absl::string_view src, char c, std::string* dest);

// The position of the first character of the set that no backslash escapes, or
// npos. When the backslash itself is sought, a backslash escapes only a
// character of the set, and an unescaped backslash (the end of an odd run not
// followed by a character of the set) is reported at the position of the run's
// last backslash.
size_t BackslashUnescapedFind(absl::string_view src,
                              const absl::CharSet& chars);
size_t BackslashUnescapedFind(absl::string_view src, char c);

}  // namespace strings

#endif  // STRINGS_BACKSLASH_ESCAPE_H_
