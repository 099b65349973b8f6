// Substring replacement.

#ifndef STRINGS_REPLACE_H_
#define STRINGS_REPLACE_H_

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"

// `s` with the first occurrence of `oldsub` (every non-overlapping one from the
// left, with `replace_all`) replaced by `newsub`; an empty `oldsub` changes
// nothing. The second form appends the result to `*res`.
std::string StringReplace(absl::string_view s, absl::string_view oldsub,
                          absl::string_view newsub, bool replace_all);
void StringReplace(absl::string_view s, absl::string_view oldsub,
                   absl::string_view newsub, bool replace_all,
                   std::string* res);

namespace strings {

// absl::StrReplaceAll over the pairs: at each position the earliest, then
// longest, matching old text is replaced.
std::string GlobalReplaceSubstrings(
    absl::string_view s,
    const std::vector<std::pair<absl::string_view, absl::string_view>>&
        replacements);

}  // namespace strings

#endif  // STRINGS_REPLACE_H_
