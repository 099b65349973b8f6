/*
 * Replacement scans left to right with find, copying the text between matches and then newsub. The
 * returning form builds a new string through the appending one.
 */
#include "strings/replace.h"

#include "absl/strings/str_replace.h"

std::string StringReplace(absl::string_view s, absl::string_view oldsub,
                          absl::string_view newsub, bool replace_all) {
  std::string result;
  StringReplace(s, oldsub, newsub, replace_all, &result);
  return result;
}

void StringReplace(absl::string_view s, absl::string_view oldsub,
                   absl::string_view newsub, bool replace_all,
                   std::string* res) {
  // With an empty oldsub, find would match at start and never advance, so the text is copied
  // unchanged.
  if (oldsub.empty()) {
    res->append(s.data(), s.size());
    return;
  }
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(oldsub, start);
    if (pos == absl::string_view::npos) break;
    res->append(s.data() + start, pos - start);
    res->append(newsub.data(), newsub.size());
    // Searching resumes after the match, so matches never overlap and newsub is never rescanned.
    // For example, "aa" in "aaa" is replaced once, then "a" is copied.
    start = pos + oldsub.size();
    if (!replace_all) break;
  }
  res->append(s.data() + start, s.size() - start);
}

namespace strings {

std::string GlobalReplaceSubstrings(
    absl::string_view s,
    const std::vector<std::pair<absl::string_view, absl::string_view>>&
        replacements) {
  return absl::StrReplaceAll(s, replacements);
}

}  // namespace strings
