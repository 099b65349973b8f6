/*
 * Turns C escape sequences back into bytes in two ways. UnescapeCEscapeSequences walks a
 * NUL-terminated buffer with a read pointer and a write pointer that never passes it, so it can
 * work in place; each refused escape logs one line, writes nothing, and scanning goes on. The
 * std::string wrappers size a buffer for it and trim it afterwards.
 * CUnescapeForNullTerminatedString relies on absl::CUnescape instead: EscapeLength measures each
 * escape as abseil reads it, the stretches between NUL-producing escapes go to abseil, and those
 * escapes are copied unchanged.
 */
#include "strings/c_escape.h"

#include <string>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "strings/hex_digits.h"

namespace strings {
namespace {

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

// Called on hex digits only.
unsigned HexValue(char c) { return static_cast<unsigned>(HexDigitValue(c)); }

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Reads `digits` hex digits after the 'u' or 'U' at `*p`. On success leaves
// `*p` on the last digit; otherwise logs the digits read and leaves `*p` on the
// last character read, so that the next character is read normally.
bool ReadUnicodeEscape(const char** p, int digits, char32_t* code_point) {
  const char* const start = *p;
  char32_t value = 0;
  for (int i = 1; i <= digits; ++i) {
    if (!absl::ascii_isxdigit(static_cast<unsigned char>(start[i]))) {
      LOG(ERROR) << "\\" << *start << " must be followed by " << digits
                 << " hex digits: \\" << absl::string_view(start, i);
      *p = start + i - 1;
      return false;
    }
    // Each digit shifts in four bits: for "20AC" the value runs 0x2, 0x20, 0x20A, 0x20AC. A value
    // above 0x10FFFF is left for the caller to refuse.
    value = (value << 4) + HexValue(start[i]);
  }
  *p = start + digits;
  *code_point = value;
  return true;
}

}  // namespace

namespace strings_internal {

// Picks the length from the value's range; a lead byte carries 0xC0, 0xE0 or 0xF0 plus the top
// bits, and each continuation byte carries 0x80 plus six bits. For 0xE9: 0xC0 | (0xE9 >> 6) = 0xC3
// and 0x80 | (0xE9 & 0x3F) = 0xA9.
int EncodeUTF8Char(char* out, char32_t code_point) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

}  // namespace strings_internal

int UnescapeCEscapeSequences(const char* source, char* dest) {
  const char* p = source;
  char* d = dest;
  // In place, the bytes before the first backslash are already where they
  // belong.
  if (p == d) {
    while (*p != '\0' && *p != '\\') {
      ++p;
      ++d;
    }
  }
  // d never runs ahead of p: a plain byte writes one for one read, and every escape writes fewer
  // bytes than it reads (4 at most for the 10 characters of \U), which is what makes in-place use
  // work.
  for (; *p != '\0'; ++p) {
    if (*p != '\\') {
      *d++ = *p;
      continue;
    }
    // Steps onto the character after the backslash; each case leaves p on the last character of
    // its escape, since the loop's ++p moves past it.
    switch (*++p) {
      // Returning here keeps the loop's ++p from stepping past the terminator.
      case '\0':
        LOG(ERROR) << "String cannot end with \\: " << source;
        *d = '\0';
        return static_cast<int>(d - dest);
      case 'a':
        *d++ = '\a';
        break;
      case 'b':
        *d++ = '\b';
        break;
      case 'f':
        *d++ = '\f';
        break;
      case 'n':
        *d++ = '\n';
        break;
      case 'r':
        *d++ = '\r';
        break;
      case 't':
        *d++ = '\t';
        break;
      case 'v':
        *d++ = '\v';
        break;
      case '\\':
      case '?':
      case '\'':
      case '"':
        *d++ = *p;
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        const char* const start = p;
        // At most three octal digits, as in C: \101 gives 65 ('A'), \400 gives 256 and is refused;
        // three digits reach at most 0777 = 511, so value cannot overflow.
        unsigned value = *p - '0';
        if (IsOctalDigit(p[1])) value = value * 8 + (*++p - '0');
        if (IsOctalDigit(p[1])) value = value * 8 + (*++p - '0');
        if (value > 0xFF) {
          LOG(ERROR) << "Value of \\" << absl::string_view(start, p + 1 - start)
                     << " exceeds 8 bits";
        } else {
          *d++ = static_cast<char>(value);
        }
        break;
      }
      case 'x':
      case 'X': {
        if (p[1] == '\0') {
          LOG(ERROR) << "String cannot end with \\x";
          break;
        }
        if (!absl::ascii_isxdigit(static_cast<unsigned char>(p[1]))) {
          LOG(ERROR) << "\\x cannot be followed by a non-hex digit: \\" << p[0]
                     << p[1];
          break;  // The character after the x is read normally.
        }
        const char* const start = p;
        unsigned value = 0;
        bool too_big = false;
        // Any number of digits; the value saturates instead of wrapping so that
        // a long run is still refused.
        while (absl::ascii_isxdigit(static_cast<unsigned char>(p[1]))) {
          // After saturating at 0x100 the next shift still gives at least 0x1000, so too_big stays
          // set however many digits follow; \x0000041 stays small throughout and yields 'A'.
          value = (value << 4) + HexValue(*++p);
          if (value > 0xFF) {
            too_big = true;
            value = 0x100;
          }
        }
        if (too_big) {
          LOG(ERROR) << "Value of \\" << absl::string_view(start, p + 1 - start)
                     << " exceeds 8 bits";
        } else {
          *d++ = static_cast<char>(value);
        }
        break;
      }
      case 'u':
      case 'U': {
        const char* const start = p;
        const int digits = *p == 'u' ? 4 : 8;
        char32_t code_point;
        if (!ReadUnicodeEscape(&p, digits, &code_point)) break;
        const absl::string_view escape(start, digits + 1);
        if (code_point > 0x10FFFF) {
          LOG(ERROR) << "Value of \\" << escape
                     << " exceeds Unicode limit (0x10FFFF)";
        } else if (IsSurrogate(code_point)) {
          LOG(ERROR) << "surrogate character (0xD800-DFFF): \\" << escape;
        } else {
          d += strings_internal::EncodeUTF8Char(d, code_point);
        }
        break;
      }
      default:
        // The unknown character is consumed along with the backslash, so "\q!" yields "!".
        LOG(ERROR) << "Unknown escape sequence: \\" << *p;
        break;
    }
  }
  *d = '\0';
  return static_cast<int>(d - dest);
}

int UnescapeCEscapeString(const std::string& src, std::string* dest) {
  CHECK(dest);
  // One byte more than the input, for the terminator that UnescapeCEscapeSequences writes; reading
  // through c_str() makes the unescaper stop at the first embedded NUL.
  dest->resize(src.size() + 1);
  const int length = UnescapeCEscapeSequences(src.c_str(), dest->data());
  // Trims to the bytes written, dropping the terminator and the slack left by escapes that shrink.
  dest->resize(length);
  return length;
}

std::string UnescapeCEscapeString(const std::string& src) {
  std::string dest;
  UnescapeCEscapeString(src, &dest);
  return dest;
}

void CEscapeAndAppend(absl::string_view src, std::string* dest) {
  dest->append(absl::CEscape(src));
}

namespace {

// The length of the escape starting with the backslash at src[i], read as
// abseil reads it, and whether it would produce a NUL byte. Malformed escapes
// are left to abseil, which reports them.
size_t EscapeLength(absl::string_view src, size_t i, bool* produces_nul) {
  *produces_nul = false;
  const size_t n = src.size();
  // A backslash as the last character counts as one byte, which ends the scan and leaves the error
  // to abseil.
  if (i + 1 >= n) return 1;
  const char kind = src[i + 1];
  if (IsOctalDigit(kind)) {
    size_t end = i + 2;
    unsigned value = kind - '0';
    // end < i + 4 limits the digits to positions i + 1 to i + 3: in "\0012" the escape is \001
    // (value 1, length 4) and the '2' is plain text.
    while (end < n && end < i + 4 && IsOctalDigit(src[end]))
      value = value * 8 + (src[end++] - '0');
    *produces_nul = value == 0;
    return end - i;
  }
  if (kind == 'x' || kind == 'X') {
    size_t end = i + 2;
    unsigned value =
        0;  // Wraps like abseil's own accumulator, so the verdicts agree.
    while (end < n &&
           absl::ascii_isxdigit(static_cast<unsigned char>(src[end]))) {
      value = (value << 4) + HexValue(src[end++]);
    }
    *produces_nul = end > i + 2 && value == 0;
    return end - i;
  }
  if (kind == 'u' || kind == 'U') {
    const size_t digits = kind == 'u' ? 4 : 8;
    if (i + 2 + digits > n) return 2;
    unsigned value = 0;
    for (size_t k = i + 2; k < i + 2 + digits; ++k) {
      if (!absl::ascii_isxdigit(static_cast<unsigned char>(src[k]))) return 2;
      value = (value << 4) + HexValue(src[k]);
    }
    *produces_nul = value == 0;
    return 2 + digits;
  }
  // Every other escape, an escaped backslash or an unknown letter, is two characters; measuring an
  // escaped backslash whole keeps the next character from being taken as an escape, so an escaped
  // backslash followed by 0 stays a backslash and a plain '0'.
  return 2;
}

}  // namespace

bool CUnescapeForNullTerminatedString(absl::string_view src, std::string* dest,
                                      std::string* error) {
  std::string result;
  std::string piece;
  size_t segment_start = 0;
  size_t i = 0;
  // Unescapes what lies between NUL-producing escapes with abseil, and copies
  // those escapes as they are.
  auto flush = [&](size_t end) {
    // Unescapes src[segment_start, end) into piece; on failure abseil has set *error, and the
    // caller returns false with *dest untouched.
    if (!absl::CUnescape(src.substr(segment_start, end - segment_start), &piece,
                         error))
      return false;
    result.append(piece);
    return true;
  };
  while (i < src.size()) {
    if (src[i] != '\\') {
      ++i;
      continue;
    }
    bool produces_nul;
    const size_t length = EscapeLength(src, i, &produces_nul);
    if (produces_nul) {
      if (!flush(i)) return false;
      const absl::string_view escape = src.substr(i, length);
      result.append(escape.data(), escape.size());
      segment_start = i + length;
    }
    // Jumping over the whole escape means a character inside an escape is never looked at again as
    // a possible backslash.
    i += length;
  }
  if (!flush(src.size())) return false;
  *dest = std::move(result);
  return true;
}

}  // namespace strings
