#include "util/utf8/rune.h"

namespace {

inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The decoding rules shared by the three decoders, tested in order. has_length
// is false for chartorune, which runs the same rules without length tests.
// Returns the byte count; *cut_off is set when the input ended inside the
// character.
int Decode(Rune* rune, const unsigned char* s, int n, bool has_length,
           bool* cut_off) {
  *cut_off = false;
  *rune = Runeerror;
  if (has_length && n <= 0) {
    *cut_off = true;
    return 0;
  }
  const unsigned c0 = s[0];
  if (c0 < 0x80) {
    *rune = static_cast<Rune>(c0);
    return 1;
  }
  if (has_length && n < 2) {
    *cut_off = true;
    return 0;
  }
  const unsigned c1 = s[1];
  if (!IsContinuation(c1)) return 1;
  if (c0 < 0xE0) {
    if (c0 < 0xC0) return 1;  // A stray continuation byte.
    const unsigned v = ((c0 & 0x1F) << 6) | (c1 & 0x3F);
    if (v < 0x80) return 1;  // Overlong (C0, C1).
    *rune = static_cast<Rune>(v);
    return 2;
  }
  if (has_length && n < 3) {
    *cut_off = true;
    return 0;
  }
  // The third byte continues 4-byte characters too; it is tested before their
  // length so that an ill-formed sequence is never mistaken for a character
  // that the input cuts off.
  const unsigned c2 = s[2];
  if (!IsContinuation(c2)) return 1;
  if (c0 < 0xF0) {
    const unsigned v = ((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
    if (v < 0x800) return 1;  // Overlong.
    *rune = static_cast<Rune>(v);
    return 3;
  }
  if (has_length && n < 4) {
    *cut_off = true;
    return 0;
  }
  const unsigned c3 = s[3];
  if (!IsContinuation(c3)) return 1;
  if (c0 > 0xF7) return 1;
  const unsigned v = ((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) |
                     ((c2 & 0x3F) << 6) | (c3 & 0x3F);
  if (v > Runemax || v < 0x10000) return 1;  // Too large, or overlong.
  *rune = static_cast<Rune>(v);
  return 4;
}

}  // namespace

extern "C" {

int charntorune(Rune* rune, const char* str, int length) {
  bool cut_off;
  return Decode(rune, reinterpret_cast<const unsigned char*>(str), length, true,
                &cut_off);
}

int chartorune(Rune* rune, const char* str) {
  bool cut_off;
  return Decode(rune, reinterpret_cast<const unsigned char*>(str), 0, false,
                &cut_off);
}

int isvalidcharntorune(const char* str, int length, Rune* rune, int* consumed) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(str);
  if (length > 0) {
    const unsigned char c0 = s[0];
    if ((c0 >= 0x80 && c0 <= 0xC1) ||
        c0 >= 0xF5) {  // Can never start a character.
      *rune = Runeerror;
      *consumed = 1;
      return 0;
    }
  }
  bool cut_off;
  const int n = Decode(rune, s, length, true, &cut_off);
  *consumed = n;
  return *rune != Runeerror || n == 3;
}

int runetochar(char* str, const Rune* rune) {
  unsigned c = static_cast<unsigned>(*rune);
  if (c <= 0x7F) {
    str[0] = static_cast<char>(c);
    return 1;
  }
  if (c <= 0x7FF) {
    str[0] = static_cast<char>(0xC0 | (c >> 6));
    str[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c > Runemax) c = Runeerror;
  if (c <= 0xFFFF) {
    str[0] = static_cast<char>(0xE0 | (c >> 12));
    str[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    str[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  str[0] = static_cast<char>(0xF0 | (c >> 18));
  str[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  str[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  str[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

int runelen(Rune rune) {
  const unsigned c = static_cast<unsigned>(rune);
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0x10000 && c <= Runemax) return 4;
  return 3;
}

int runenlen(const Rune* r, int nrune) {
  int n = 0;
  for (int i = 0; i < nrune; ++i) n += runelen(r[i]);
  return n;
}

int fullrune(const char* str, int n) {
  if (n <= 0) return 0;
  const unsigned char c = static_cast<unsigned char>(str[0]);
  if (c < 0x80) return 1;
  if (c < 0xE0) return n >= 2;
  if (c < 0xF0) return n >= 3;
  return n >= 4;
}

}  // extern "C"
