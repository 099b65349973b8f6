/*
 * Adds or removes a backslash before the characters of a chosen set, and finds the first character
 * of the set that no backslash escapes. Each operation has a one-character form that wraps the
 * character in absl::CharSet::Char and forwards to the set form. Escaping and unescaping append to
 * dest rather than replacing it.
 */
#include "strings/backslash_escape.h"

namespace strings {

void BackslashEscape(absl::string_view src, const absl::CharSet& chars,
                     std::string* dest) {
  // Reserves only the unescaped size; each escaped character adds one more byte, which push_back
  // grows into.
  dest->reserve(dest->size() + src.size());
  for (char c : src) {
    if (chars.contains(c)) dest->push_back('\\');
    dest->push_back(c);
  }
}

void BackslashEscape(absl::string_view src, char c, std::string* dest) {
  BackslashEscape(src, absl::CharSet::Char(c), dest);
}

void BackslashUnescape(absl::string_view src, const absl::CharSet& chars,
                       std::string* dest) {
  dest->reserve(dest->size() + src.size());
  size_t i = 0;
  while (i < src.size()) {
    // A backslash at the very end fails the i + 1 check and is copied like any other character.
    if (src[i] == '\\' && i + 1 < src.size() && chars.contains(src[i + 1])) {
      dest->push_back(src[i + 1]);
      i += 2;
      continue;
    }
    // A backslash before a character outside the set stays; that character is
    // read on its own next.
    dest->push_back(src[i]);
    ++i;
  }
}

void BackslashUnescape(absl::string_view src, char c, std::string* dest) {
  BackslashUnescape(src, absl::CharSet::Char(c), dest);
}

size_t BackslashUnescapedFind(absl::string_view src,
                              const absl::CharSet& chars) {
  const size_t n = src.size();
  // When the backslash is not sought, every backslash escapes the next character, whatever that
  // character is.
  if (!chars.contains('\\')) {
    for (size_t i = 0; i < n; ++i) {
      if (src[i] == '\\') {
        ++i;  // Escapes whatever follows.
      } else if (chars.contains(src[i])) {
        return i;
      }
    }
    return absl::string_view::npos;
  }
  size_t i = 0;
  while (i < n) {
    if (src[i] != '\\') {
      if (chars.contains(src[i])) return i;
      ++i;
      continue;
    }
    // The parity of a run of backslashes decides the case. In "a\\\\b\\c" searching for a
    // backslash, the run of 2 at index 1 is even, so the search skips it. The run of 1 at index 4
    // is odd and is followed by 'c', which is outside the set, so 4 is returned.
    size_t run_end = i;
    while (run_end < n && src[run_end] == '\\') ++run_end;
    if ((run_end - i) % 2 == 0) {
      i = run_end;  // Escaped backslashes only; the next character is read
                    // normally.
    } else if (run_end < n && chars.contains(src[run_end])) {
      i = run_end + 1;  // The last backslash escapes that character.
    } else {
      return run_end - 1;
    }
  }
  return absl::string_view::npos;
}

size_t BackslashUnescapedFind(absl::string_view src, char c) {
  return BackslashUnescapedFind(src, absl::CharSet::Char(c));
}

}  // namespace strings
