/*
 * Checks and repairs UTF-8 at two levels: structural, by a hand-written scan of Table 3-7 byte
 * ranges, and interchange, by a state-table scan. Every check reduces to a span function that
 * returns the length of the longest good prefix. Is* functions compare that span with the length,
 * CordValid feeds Cord chunks through a span while carrying an unfinished character between
 * chunks, CoerceBytes alternates spans with single replacement bytes, and the U+FFFD repair
 * alternates spans with MaximalSubpart. kValidLatin1Tbl is shared by the code point check, the
 * 7-bit ASCII span and the Latin-1 check.
 */
#include "util/utf8/utf8_validity.h"

#include <cstring>

#include "strings/fatal_check.h"
#include "util/utf8/internal/utf8_tables.h"
#include "util/utf8/internal/utf8statetable.h"
#include "util/utf8/rune.h"

namespace UniLib {

// Indexed by byte value; IsInterchangeValid(int) reads only entries below 0x20, and the 7-bit span
// rejects bytes of 0x80 and above before reading the table.
const uint8_t kValidLatin1Tbl[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0,  // 00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 10
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 20
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 30
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 40
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 50
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 60
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,  // 70
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 90
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // A0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // B0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // C0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // D0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // E0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // F0
};

namespace {

// Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF.
inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Longest well-formed prefix (Unicode Table 3-7): ASCII runs 8 bytes at a time,
// then each character's bytes against the ranges its lead byte allows.
int StructuralSpan(const char* text, int len) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  int i = 0;
  while (i < len) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      // Runs of ASCII go 8 bytes at a time.
      while (len - i >= 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        // Any byte with its high bit set ends the word run; the outer loop then handles it byte by
        // byte.
        if ((w & 0x8080808080808080ull) != 0) break;
        i += 8;
      }
      continue;
    }
    const int left = len - i;
    // 0x80 to 0xC1 are continuation bytes or overlong two-byte leads, so they never start a
    // character.
    if (b < 0xC2) break;
    if (b < 0xE0) {
      // A truncated or broken character stops the span at its lead byte, so the span never ends
      // inside a character.
      if (left < 2 || !IsContinuation(s[i + 1])) break;
      i += 2;
      continue;
    }
    if (b < 0xF0) {
      if (left < 3) break;
      // After E0 the second byte must be A0 to BF to exclude overlong forms; after ED it must be
      // 80 to 9F to exclude surrogates, so ED A0 80 stops here.
      const uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;
      const uint8_t hi = b == 0xED ? 0x9F : 0xBF;
      if (s[i + 1] < lo || s[i + 1] > hi || !IsContinuation(s[i + 2])) break;
      i += 3;
      continue;
    }
    if (b < 0xF5) {
      if (left < 4) break;
      // F0 needs a second byte of at least 0x90 to exclude overlong forms; F4 allows at most 0x8F,
      // keeping code points at or below U+10FFFF.
      const uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
      const uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;
      if (s[i + 1] < lo || s[i + 1] > hi || !IsContinuation(s[i + 2]) ||
          !IsContinuation(s[i + 3]))
        break;
      i += 4;
      continue;
    }
    // F5 to FF never appear in UTF-8.
    break;
  }
  return i;
}

int InterchangeSpan(const char* text, int len) {
  int consumed = 0;
  // The span is the byte count the table scan reports as consumed.
  UTF8GenericScan(&utf8acceptinterchange_obj, absl::string_view(text, len),
                  &consumed);
  return consumed;
}

// Walks a Cord's chunks with a carry of at most 3 bytes holding an unfinished
// character from earlier chunks.
template <typename Span>
bool CordValid(const absl::Cord& cord, Span span) {
  // Holds up to three leftover bytes plus one slot, so a four-byte window can be filled from the
  // next chunk.
  char carry[4];
  int carried = 0;
  for (absl::string_view chunk : cord.Chunks()) {
    const char* p = chunk.data();
    int n = static_cast<int>(chunk.size());
    if (carried > 0) {
      // The chunk cannot fill the window: all of it joins the carry, which is rescanned, and only
      // the unaccepted bytes are kept.
      if (n < 4 - carried) {
        std::memcpy(carry + carried, p, n);
        carried += n;
        const int good = span(carry, carried);
        std::memmove(carry, carry + good, carried - good);
        carried -= good;
        continue;
      }
      std::memcpy(carry + carried, p, 4 - carried);
      // A character begun in the carry is at most four bytes long, so a window of exactly four
      // bytes is enough to decide it.
      const int good = span(carry, 4);
      // The carry starts with a character that is unfinished within it, so a
      // good span always reaches the chunk.
      if (good <= carried) return false;
      // Skips the chunk bytes the window already accepted; with 2 carried bytes and a span of 3,
      // the chunk resumes at its second byte.
      p += good - carried;
      n -= good - carried;
      carried = 0;
    }
    const int good = span(p, n);
    const int rest = n - good;
    // More than three bytes left over cannot be one unfinished character, so the text is invalid.
    if (rest > 3) return false;
    std::memcpy(carry, p + good, rest);
    carried = rest;
  }
  // Bytes still carried after the last chunk are a truncated character.
  return carried == 0;
}

template <typename Span>
int CoerceBytes(const char* src, int src_bytes, char replace_char, char* dst,
                int dst_bytes, Span span) {
  STRINGS_FATAL_CHECK(dst_bytes >= src_bytes,
                      "Destination buffer is shorter than the source.");
  STRINGS_FATAL_CHECK(replace_char >= 0x20 && replace_char <= 0x7E,
                      "Replacement byte must be printable ASCII.");
  // The source is copied first and then repaired in dst; memmove allows the two buffers to
  // overlap.
  if (dst != src && src_bytes > 0) std::memmove(dst, src, src_bytes);
  int pos = 0;
  while (pos < src_bytes) {
    // Each bad byte is overwritten and scanning resumes after it: "a\xE2\x82" gets span 1, E2
    // replaced, span 0, 82 replaced.
    pos += span(dst + pos, src_bytes - pos);
    if (pos >= src_bytes) break;
    dst[pos++] = replace_char;
  }
  // Repair replaces bytes one for one, so the length never changes.
  return src_bytes;
}

// Length of the maximal subpart of an ill-formed subsequence that starts at s
// (r bytes remain, r >= 1).
int MaximalSubpart(const uint8_t* s, int r) {
  const uint8_t b = s[0];
  // A byte that cannot lead a character, or a lead with nothing after it, is a subpart of one
  // byte.
  if (b < 0xC2 || b > 0xF4 || r == 1) return 1;
  if (b < 0xE0) return IsContinuation(s[1]) ? 2 : 1;
  if (b < 0xF0) {
    const uint8_t lo = b == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = b == 0xED ? 0x9F : 0xBF;
    if (s[1] < lo || s[1] > hi) return 1;
    // E2 82 followed by a byte that is not a continuation is one subpart of 2 bytes, so it gets
    // one U+FFFD.
    return (r == 2 || !IsContinuation(s[2])) ? 2 : 3;
  }
  const uint8_t lo = b == 0xF0 ? 0x90 : 0x80;
  const uint8_t hi = b == 0xF4 ? 0x8F : 0xBF;
  if (s[1] < lo || s[1] > hi) return 1;
  if (r == 2 || !IsContinuation(s[2])) return 2;
  if (r == 3 || !IsContinuation(s[3])) return 3;
  return 4;
}

// U+FFFD in UTF-8.
constexpr absl::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

bool IsStructurallyValid(const char* src, int len) {
  return StructuralSpan(src, len) == len;
}
bool IsStructurallyValid(absl::string_view src) {
  return IsStructurallyValid(src.data(), static_cast<int>(src.size()));
}
bool IsStructurallyValid(const absl::Cord& src) {
  return CordValid(src, StructuralSpan);
}
int SpanStructurallyValid(const char* src, int len) {
  return StructuralSpan(src, len);
}
int SpanStructurallyValid(absl::string_view src) {
  return StructuralSpan(src.data(), static_cast<int>(src.size()));
}

int CoerceToStructurallyValid(const char* src, int src_bytes, char replace_char,
                              char* dst, int dst_bytes) {
  return CoerceBytes(src, src_bytes, replace_char, dst, dst_bytes,
                     StructuralSpan);
}

std::string CoerceToStructurallyValid(const char* src, int src_bytes,
                                      char replace_char) {
  // Sized to the source, because repair keeps the length.
  std::string out(src_bytes, '\0');
  CoerceToStructurallyValid(src, src_bytes, replace_char, out.data(),
                            src_bytes);
  return out;
}

void CoerceToStructurallyValid(std::string* s, char replace_char) {
  if (s == nullptr || s->empty()) return;
  const int n = static_cast<int>(s->size());
  CoerceToStructurallyValid(s->data(), n, replace_char, s->data(), n);
}

absl::string_view MaybeCoerceToStructurallyValid(absl::string_view src,
                                                 std::string* scratch,
                                                 char replace_char) {
  const int len = static_cast<int>(src.size());
  // The well-formed prefix is kept as is; only the tail starting at the first bad byte is
  // repaired.
  const int good = StructuralSpan(src.data(), len);
  if (good == len) return src;
  STRINGS_FATAL_CHECK(0x20 <= replace_char && replace_char <= 0x7E,
                      "Replacement byte must be printable ASCII.");
  // The whole text is copied so the returned view covers the prefix and the repaired tail.
  scratch->assign(src.data(), src.size());
  CoerceToStructurallyValid(scratch->data() + good, len - good, replace_char,
                            scratch->data() + good, len - good);
  return *scratch;
}

std::string CoerceToStructurallyValidWithFFFD(absl::string_view src) {
  std::string out;
  // Each U+FFFD may be longer than the bytes it replaces, so some room is reserved beyond the
  // source size.
  out.reserve(src.size() + 10);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src.data());
  int pos = 0;
  const int len = static_cast<int>(src.size());
  while (pos < len) {
    const int good = StructuralSpan(src.data() + pos, len - pos);
    out.append(src.data() + pos, good);
    pos += good;
    if (pos >= len) break;
    out.append(kReplacementCharacter.data(), kReplacementCharacter.size());
    // One U+FFFD covers a whole maximal subpart: E2 82 41 gives U+FFFD then "A".
    pos += MaximalSubpart(s + pos, len - pos);
  }
  return out;
}

std::string* CoerceToStructurallyValidWithFFFD(std::string* s) {
  size_t pos = 0;
  while (pos < s->size()) {
    pos += StructuralSpan(s->data() + pos, static_cast<int>(s->size() - pos));
    if (pos >= s->size()) break;
    const int k =
        MaximalSubpart(reinterpret_cast<const uint8_t*>(s->data()) + pos,
                       static_cast<int>(s->size() - pos));
    // k bad bytes become three replacement bytes, and pos moves past them so they are not scanned
    // again.
    s->replace(pos, k, kReplacementCharacter.data(),
               kReplacementCharacter.size());
    pos += kReplacementCharacter.size();
  }
  return s;
}

bool IsInterchangeValid(absl::string_view src) {
  return InterchangeSpan(src.data(), static_cast<int>(src.size())) ==
         static_cast<int>(src.size());
}
bool IsInterchangeValid(const char* src, int len) {
  return InterchangeSpan(src, len) == len;
}
bool IsInterchangeValid(const absl::Cord& src) {
  return CordValid(src, InterchangeSpan);
}

bool IsInterchangeValid(int codepoint) {
  // A negative value becomes a large unsigned one and fails the range check for values above
  // 0x10FFFF.
  const uint32_t c = static_cast<uint32_t>(codepoint);
  // Below 0x20 only the table's whitespace entries pass.
  if (c < 0x20) return kValidLatin1Tbl[c] != 0;
  if (c <= 0x7E) return true;
  if (c <= 0x9F) return false;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000 || c > 0x10FFFF) return false;
  // U+FDD0 to U+FDEF are noncharacters.
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  // The last two code points of every plane fail: 0x1FFFF & 0xFFFE is 0xFFFE.
  return (c & 0xFFFE) != 0xFFFE;
}

int SpanInterchangeValid(absl::string_view src) {
  return InterchangeSpan(src.data(), static_cast<int>(src.size()));
}
int SpanInterchangeValid(const char* src, int len) {
  return InterchangeSpan(src, len);
}

int CoerceToInterchangeValid(const char* src, int src_bytes, char replace_char,
                             char* dst, int dst_bytes) {
  return CoerceBytes(src, src_bytes, replace_char, dst, dst_bytes,
                     InterchangeSpan);
}

std::string CoerceToInterchangeValid(const char* src, int src_bytes,
                                     char replace_char) {
  std::string out(src_bytes, '\0');
  CoerceToInterchangeValid(src, src_bytes, replace_char, out.data(), src_bytes);
  return out;
}

std::string CoerceToInterchangeValid(absl::string_view src, char replace_char) {
  return CoerceToInterchangeValid(src.data(), static_cast<int>(src.size()),
                                  replace_char);
}

void CoerceToInterchangeValid(std::string* s, char replace_char) {
  if (s == nullptr || s->empty()) return;
  const int n = static_cast<int>(s->size());
  CoerceToInterchangeValid(s->data(), n, replace_char, s->data(), n);
}

int SpanInterchangeValid7BitAscii(const char* src, int len) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  constexpr uint64_t kLow = 0x2020202020202020ull;
  constexpr uint64_t kHigh = 0x0101010101010101ull;
  constexpr uint64_t kMask = 0x8080808080808080ull;
  int i = 0;
  while (len - i >= 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    // In each byte lane the subtraction sets the high bit for a byte below 0x20, and the addition
    // or the subtraction sets it for a byte of 0x7F or above, so a word with a bad byte is
    // flagged; borrows may also flag a word whose bad byte is in a lower lane.
    if ((((w - kLow) | (w + kHigh)) & kMask) != 0) {
      // Only the half that failed the word test needs the table.
      uint32_t first;
      std::memcpy(&first, s + i, 4);
      // If the first four bytes pass the same test, the bad byte lies in the last four, so the
      // byte-wise check starts there.
      int j =
          ((((first - 0x20202020u) | (first + 0x01010101u)) & 0x80808080u) != 0)
              ? i
              : i + 4;
      for (; j < i + 8; ++j) {
        // The table accepts Latin-1 bytes above 0x7F, so those are rejected separately here.
        if (s[j] >= 0x80 || kValidLatin1Tbl[s[j]] == 0) return j;
      }
    }
    i += 8;
  }
  // The last fewer than eight bytes are checked one at a time.
  for (; i < len; ++i) {
    if (s[i] >= 0x80 || kValidLatin1Tbl[s[i]] == 0) return i;
  }
  return len;
}

int SpanInterchangeValid7BitAscii(absl::string_view src) {
  return SpanInterchangeValid7BitAscii(src.data(),
                                       static_cast<int>(src.size()));
}
bool IsInterchangeValid7BitAscii(const char* src, int len) {
  return SpanInterchangeValid7BitAscii(src, len) == len;
}
bool IsInterchangeValid7BitAscii(absl::string_view src) {
  return IsInterchangeValid7BitAscii(src.data(), static_cast<int>(src.size()));
}

bool IsUTF8ValidCodepoint(absl::string_view src) {
  if (src.empty()) return false;
  Rune r;
  int consumed;
  if (!isvalidcharntorune(src.data(), static_cast<int>(src.size()), &r,
                          &consumed))
    return false;
  // Rejects surrogates D800 to DFFF and values above U+10FFFF.
  return r < 0xD800 || (r >= 0xE000 && r <= 0x10FFFF);
}

bool IsValidLatin1(const char* src, int len) {
  for (int i = 0; i < len; ++i) {
    // A length of 0 or less skips the loop and returns true.
    if (kValidLatin1Tbl[static_cast<uint8_t>(src[i])] == 0) return false;
  }
  return true;
}

}  // namespace UniLib
