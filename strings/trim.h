// Trimming and scanning helpers over string views. White space is ASCII: space,
// tab, LF, VT, FF and CR.

#ifndef STRINGS_TRIM_H_
#define STRINGS_TRIM_H_

#include <cstddef>

#include "absl/strings/string_view.h"

namespace strings {

// The longest common prefix / suffix of `a` and `b`, as a view into `a`.
absl::string_view FindLongestCommonPrefix(absl::string_view a,
                                          absl::string_view b);
absl::string_view FindLongestCommonSuffix(absl::string_view a,
                                          absl::string_view b);

// Shrink `*text` over white space at its start, its end, or both; the last two
// return how many characters went.
void RemoveLeadingWhitespace(absl::string_view* text);
size_t RemoveTrailingWhitespace(absl::string_view* text);
size_t RemoveWhitespaceContext(absl::string_view* text);

// Removes everything up to and including the first `c` (everything when there
// is none); returns the count.
size_t RemoveUntil(absl::string_view* text, char c);

// The first position at or after `start` where `needle` matches ignoring ASCII
// case, or npos (also when `start` is beyond the end).
size_t FindIgnoreCase(absl::string_view text, absl::string_view needle,
                      size_t start = 0);

}  // namespace strings

#endif  // STRINGS_TRIM_H_
