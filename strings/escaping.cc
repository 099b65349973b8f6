/*
 * Escapes and unescapes strings byte by byte. It doubles quotes for CSV into a caller's buffer,
 * and decodes quoted-printable and Q through one shared loop switched by a flag. File names are
 * escaped around a CharSet of safe bytes, and shell words get the lightest quoting that holds the
 * text. Hex values come from HexDigitValue and kLowerHexDigits.
 */
#include "strings/escaping.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/charset.h"
#include "strings/hex_digits.h"

namespace strings {
namespace {

constexpr absl::CharSet kFileNameSafe =
    absl::CharSet::AsciiAlphanumerics() | absl::CharSet("-._");
constexpr absl::CharSet kShellSafe =
    absl::CharSet::AsciiAlphanumerics() | absl::CharSet("+-_.=/:,@");

// A character that is no hex digit counts as 0: file-name unescaping takes
// any two characters after '%'.
int HexValue(char c) { return std::max(HexDigitValue(c), 0); }

bool IsHex(char c) {
  return absl::ascii_isxdigit(static_cast<unsigned char>(c));
}

std::string MimeUnescape(absl::string_view src, bool q_encoding) {
  std::string out;
  out.reserve(src.size());
  const size_t n = src.size();
  size_t i = 0;
  while (i < n && src[i] != '\0') {
    const char c = src[i];
    if (c == '=') {
      // The test i + 2 < n requires both hex characters. A trailing "=4" falls through to the
      // stray case, which drops the "=" and keeps the "4".
      if (i + 2 < n && IsHex(src[i + 1]) && IsHex(src[i + 2])) {
        // For "=3D": 3 * 16 + 13 = 61, which is "=".
        out.push_back(static_cast<char>(HexValue(src[i + 1]) * 16 +
                                        HexValue(src[i + 2])));
        i += 3;
      } else if (i + 2 < n && src[i + 1] == '\r' && src[i + 2] == '\n') {
        i += 3;
      } else if (!q_encoding && i + 1 < n && src[i + 1] == '\n') {
        i += 2;
      } else {
        ++i;  // A stray "=" is dropped; what follows is read normally.
      }
    } else if (q_encoding && c == '_') {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

}  // namespace

int EscapeStrForCSV(const char* src, char* dest, int dest_size) {
  int written = 0;
  for (; *src != '\0'; ++src) {
    const int needed = *src == '"' ? 2 : 1;
    // With dest_size 3 and src "a\"", the quote needs written 1 + 2 = 3 >= 3, so the result is -1,
    // since a, two quotes and the NUL need 4.
    if (written + needed >= dest_size) return -1;  // Leaves room for the NUL.
    if (*src == '"') dest[written++] = '"';
    dest[written++] = *src;
  }
  // This is reached with written 0 only for an empty src; a dest_size of 0 or less then has no
  // room for the NUL.
  if (written >= dest_size) return -1;
  dest[written] = '\0';
  return written;
}

std::string QuotedPrintableUnescape(absl::string_view src) {
  return MimeUnescape(src, /*q_encoding=*/false);
}

std::string QEncodingUnescape(absl::string_view src) {
  return MimeUnescape(src, /*q_encoding=*/true);
}

void EscapeFileName(absl::string_view src, std::string* dest) {
  dest->reserve(dest->size() + src.size());
  for (char c : src) {
    if (kFileNameSafe.contains(c)) {
      dest->push_back(c);
    } else if (c == '/') {
      dest->push_back('~');
    } else {
      const auto u = static_cast<unsigned char>(c);
      dest->push_back('%');
      // Byte 0xE9 becomes "%e9": the high nibble comes first.
      dest->push_back(kLowerHexDigits[u >> 4]);
      dest->push_back(kLowerHexDigits[u & 0xF]);
    }
  }
}

void UnescapeFileName(absl::string_view src, std::string* dest) {
  dest->reserve(dest->size() + src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (c == '~') {
      dest->push_back('/');
    } else if (c == '%' && i + 2 < src.size()) {
      dest->push_back(
          static_cast<char>(HexValue(src[i + 1]) * 16 + HexValue(src[i + 2])));
      i += 2;
    } else {
      dest->push_back(c);
    }
  }
}

std::string ShellEscape(absl::string_view src) {
  // Starts false for an empty src, which is then quoted as '' rather than returned as nothing.
  bool all_safe = !src.empty();
  bool has_single_quote = false;
  for (char c : src) {
    if (!kShellSafe.contains(c)) all_safe = false;
    if (c == '\'') has_single_quote = true;
  }
  if (all_safe) return std::string(src);
  if (!has_single_quote) return "'" + std::string(src) + "'";
  std::string out = "\"";
  for (char c : src) {
    // Inside double quotes the shell still treats these four characters specially, so each gets a
    // backslash.
    if (c == '"' || c == '$' || c == '\\' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace strings
