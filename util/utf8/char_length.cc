/*
 * Finds UTF-8 character boundaries from lead bytes alone. Two helpers classify a byte as a
 * continuation byte and map its high nibble to a length. The end-boundary functions walk back over
 * continuation bytes to the last lead byte and compare the length it claims with the bytes that
 * remain.
 */
#include "util/utf8/char_length.h"

#include <cstring>

namespace {

inline bool IsContinuation(char b) {
  return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
}

inline int LengthByLeadByte(char b) {
  static constexpr int kLength[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 2, 2, 3, 4};
  // The table is indexed by the high nibble: for example 0xE2 >> 4 = 14, which gives 3.
  return kLength[static_cast<unsigned char>(b) >> 4];
}

}  // namespace

int UTF8FirstLetterNumBytes(const char* src, int len) {
  if (len <= 0) return 0;
  return LengthByLeadByte(src[0]);
}

int UTF8FirstLetterNumBytes(const char* src) {
  if (src[0] == '\0') return 0;
  return LengthByLeadByte(src[0]);
}

int PreviousUTF8CharInBuffer(const char* buf, int len) {
  if (len <= 0) return -1;
  int j = len - 1;
  while (j >= 0 && IsContinuation(buf[j])) --j;
  if (j < 0) return -1;
  // For "a\xE2\x82", j is 1 and the lead byte claims 3, but only 2 bytes remain, so the result is
  // -1. Surplus continuation bytes also give -1, because the claimed length is then shorter than
  // what remains.
  return LengthByLeadByte(buf[j]) == len - j ? j : -1;
}

void UTF8TrimToChars(absl::string_view* text) {
  if (text->empty()) return;
  // Fast exit when the front is not a continuation byte and the back is ASCII, since nothing can
  // be partial at either end.
  if (!IsContinuation(text->front()) &&
      static_cast<unsigned char>(text->back()) < 0x80)
    return;
  const char* data = text->data();
  const int len = static_cast<int>(text->size());
  int p = len - 1;
  while (p >= 0 && IsContinuation(data[p])) --p;
  if (p < 0) {
    *text = absl::string_view(data, 0);
    return;
  }
  const int lead_length = LengthByLeadByte(data[p]);
  // For "a\xF0\x9F\x98", p is 1 and the lead byte claims 4 with only 3 left, so end becomes 1 and
  // the result is "a". For "\xC3\xA9\x80", end becomes 2, which drops the surplus byte.
  const int end = (len - p >= lead_length) ? p + lead_length : p;
  int begin = 0;
  while (begin < end && IsContinuation(data[begin])) ++begin;
  *text = absl::string_view(data + begin, end - begin);
}

namespace UniLib {

int CompleteCharLength(const char* buf, int len) {
  if (len <= 0) return 0;
  if (static_cast<unsigned char>(buf[len - 1]) < 0x80) return len;
  int i = len - 1;
  while (i >= 0 && IsContinuation(buf[i])) --i;
  if (i < 0) return 0;
  const int e = i + LengthByLeadByte(buf[i]);
  // A cut-off character gives the prefix before its lead byte. Otherwise the result ends after
  // that character, which can be short of len when surplus continuation bytes follow, as with
  // "\xC3\xA9\x80", which gives 2.
  return e > len ? i : e;
}

bool UTF8CharEqual(const char* a, const char* b) {
  return std::strncmp(a, b, LengthByLeadByte(a[0])) == 0;
}

}  // namespace UniLib
