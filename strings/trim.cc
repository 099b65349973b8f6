/*
 * Trimming and scanning over string views: each helper either returns a view into its first
 * argument or shrinks the caller's view in place and reports how many characters it dropped, so no
 * text is copied.
 */
#include "strings/trim.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"

namespace strings {
absl::string_view FindLongestCommonPrefix(absl::string_view a,
                                          absl::string_view b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return a.substr(0, n);
}

absl::string_view FindLongestCommonSuffix(absl::string_view a,
                                          absl::string_view b) {
  size_t n = 0;
  // Compares from the back: for "xyzdef" and "abcdef" n stops at 3, and the suffix is taken as a
  // view of a.
  while (n < a.size() && n < b.size() &&
         a[a.size() - 1 - n] == b[b.size() - 1 - n])
    ++n;
  return a.substr(a.size() - n);
}

void RemoveLeadingWhitespace(absl::string_view* text) {
  *text = absl::StripLeadingAsciiWhitespace(*text);
}

size_t RemoveTrailingWhitespace(absl::string_view* text) {
  const size_t before = text->size();
  *text = absl::StripTrailingAsciiWhitespace(*text);
  return before - text->size();
}

size_t RemoveWhitespaceContext(absl::string_view* text) {
  const size_t before = text->size();
  RemoveLeadingWhitespace(text);
  RemoveTrailingWhitespace(text);
  return before - text->size();
}

size_t RemoveUntil(absl::string_view* text, char c) {
  const size_t pos = text->find(c);
  // pos + 1 drops the delimiter as well; when it is absent the whole view goes.
  const size_t n = pos == absl::string_view::npos ? text->size() : pos + 1;
  text->remove_prefix(n);
  return n;
}

size_t FindIgnoreCase(absl::string_view text, absl::string_view needle,
                      size_t start) {
  // Comparing against size minus start after the start check avoids overflow in start plus needle
  // size; an empty needle with start equal to the size still reaches the loop and matches there.
  if (start > text.size() || needle.size() > text.size() - start)
    return absl::string_view::npos;
  for (size_t i = start; i + needle.size() <= text.size(); ++i) {
    if (absl::EqualsIgnoreCase(text.substr(i, needle.size()), needle)) return i;
  }
  return absl::string_view::npos;
}

}  // namespace strings
