/*
 * Implements the property queries over UTF-8 text in three layers. The generic loops in
 * UnicodeProperty decode one character at a time with ICU's macros and ask the virtual
 * HoldsFor(int). The table overrides hand whole runs to the UTF-8 state-table scanners.
 * NegatedProperty, UnionProperty and a byte trie are built on those. Span and SpanNot return byte
 * counts, and the iterator forms turn those counts back into iterators by stepping characters. A
 * UTF8StateTableProperty keeps either the one-byte or the two-byte table pointers, and its queries
 * use the family whose pointer is set.
 */
#include "util/utf8/unicode_property.h"

#include <cstdint>
#include <cstring>

#include "absl/log/check.h"
#include "absl/strings/escaping.h"
#include "unicode/utf8.h"
#include "util/utf8/rune.h"
#include "util/utf8/utf8_validity.h"

namespace {

// Decodes the character at text[*i] (of len bytes) and advances *i past it:
// U+FFFD and the maximal subpart for an ill-formed or cut-off sequence.
inline int32_t NextCodepoint(const char* text, int32_t* i, int32_t len) {
  // U8_NEXT_OR_FFFD advances *i by the character's length, or by the maximal subpart of a bad
  // sequence, and never goes past len. For example, E2 82 at the end of the text gives U+FFFD and
  // *i grows by 2.
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  UChar32 c;
  U8_NEXT_OR_FFFD(s, *i, len, c);
  return c;
}

// Decodes the character that ends at text[*i] and moves *i back to its start,
// with ICU's safe stepping.
inline int32_t PreviousCodepoint(const char* text, int32_t* i) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  UChar32 c;
  // Reads backward from *i with 0 as the lower bound, so it never steps before text.
  U8_PREV_OR_FFFD(s, 0, *i, c);
  return c;
}

// Character length by lead byte; 0 for a byte that cannot start one.
inline int LeadLength(uint8_t b) {
  // C0, C1, F5-FF and the continuation bytes 80-BF give 0. Every byte from E0 to EF gives 3, so
  // the following bytes are left for the caller to check.
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

inline bool IsSurrogate(int c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// UnicodeProperty: generic operations over decoded characters.

bool UnicodeProperty::HoldsFor(const UnicodeText::const_iterator& it) const {
  // Dereferencing gives the decoded code point, so the answer comes from the derived class's
  // HoldsFor(int).
  return HoldsFor(static_cast<int>(*it));
}

bool UnicodeProperty::HoldsFor(
    const UnicodeText::const_reverse_iterator& it) const {
  return HoldsFor(static_cast<int>(*it));
}

bool UnicodeProperty::HoldsFor(absl::string_view text) const {
  // Only the first character is decoded, and a bad leading sequence is asked as U+FFFD.
  if (text.empty()) return false;
  int32_t i = 0;
  return HoldsFor(
      NextCodepoint(text.data(), &i, static_cast<int32_t>(text.size())));
}

int UnicodeProperty::Span(const char* text, int len) const {
  int32_t i = 0;
  // The candidate end is kept in next, so a failing character leaves i at its start and the result
  // is always a character boundary. Example, with members a and U+FFFD over a E2 82 a F0 9F b:
  // steps of 1, 2, 1 and 2 reach 6, where b fails.
  while (i < len) {
    int32_t next = i;
    if (!HoldsFor(NextCodepoint(text, &next, len))) break;
    i = next;
  }
  return i;
}

UnicodeText::const_iterator UnicodeProperty::Span(
    const UnicodeText::const_iterator& first,
    const UnicodeText::const_iterator& last) const {
  // Steps whole characters and stops at last even when every character holds.
  UnicodeText::const_iterator it = first;
  while (it < last && HoldsFor(it)) ++it;
  return it;
}

int UnicodeProperty::BackSpan(const char* text, int len) const {
  // Walks back from the end; the result is the number of bytes from the last failing character's
  // end to len.
  int32_t i = len;
  while (i > 0) {
    int32_t previous = i;
    if (!HoldsFor(PreviousCodepoint(text, &previous))) break;
    i = previous;
  }
  return len - i;
}

// Mirrors Span and stops at the first character that holds; a bad sequence is judged as U+FFFD.
int UnicodeProperty::SpanNot(const char* text, int len) const {
  int32_t i = 0;
  while (i < len) {
    int32_t next = i;
    if (HoldsFor(NextCodepoint(text, &next, len))) break;
    i = next;
  }
  return i;
}

UnicodeText::const_iterator UnicodeProperty::SpanNot(
    const UnicodeText::const_iterator& first,
    const UnicodeText::const_iterator& last) const {
  UnicodeText::const_iterator it = first;
  while (it < last && !HoldsFor(it)) ++it;
  return it;
}

int UnicodeProperty::Count(absl::string_view text) const {
  // NextCodepoint advances i, and the bool adds 0 or 1, so a bad sequence counts once, as U+FFFD.
  const int32_t len = static_cast<int32_t>(text.size());
  int count = 0;
  for (int32_t i = 0; i < len;)
    count += HoldsFor(NextCodepoint(text.data(), &i, len));
  return count;
}

// ---------------------------------------------------------------------------------------------------------------
// UTF8StateTableProperty

UTF8StateTableProperty::UTF8StateTableProperty(
    const UTF8StateMachineObj* property, const UTF8StateMachineObj* scan,
    const UTF8StateMachineObj* scan_not)
    : property_(property), scan_(scan), scan_not_(scan_not) {}

// Only this family's three pointers are set; the other three stay null from their initializers,
// and the queries tell the families apart by that.
UTF8StateTableProperty::UTF8StateTableProperty(
    const UTF8StateMachineObj_2* property, const UTF8StateMachineObj_2* scan,
    const UTF8StateMachineObj_2* scan_not)
    : property_2_(property), scan_2_(scan), scan_not_2_(scan_not) {}

bool UTF8StateTableProperty::HoldsForCharacter(const char* p) const {
  // A null property_ selects the two-byte table; p must point at a complete, valid character.
  return property_ != nullptr ? UTF8HasGenericProperty(*property_, p)
                              : UTF8HasGenericPropertyTwoByte(*property_2_, p);
}

bool UTF8StateTableProperty::HoldsFor(int codepoint) const {
  // runetochar would write a surrogate as ED A0-BF xx, which is ill-formed for
  // the table.
  if (IsSurrogate(codepoint)) return false;
  // runetochar writes U+FFFD for negative values and values above U+10FFFF, so those get U+FFFD's
  // answer.
  char buf[UTFmax];
  const Rune rune = codepoint;
  runetochar(buf, &rune);
  return HoldsForCharacter(buf);
}

bool UTF8StateTableProperty::HoldsFor(
    const UnicodeText::const_iterator& it) const {
  // utf8_length covers just this character, so HoldsFor(string_view) sees exactly its bytes.
  const char* p = it.utf8_data();
  return HoldsFor(absl::string_view(p, it.utf8_length()));
}

bool UTF8StateTableProperty::HoldsFor(absl::string_view text) const {
  if (text.empty()) return false;
  // The length taken from the lead byte must fit in the text, and only those n bytes are
  // validated, so the table never reads past the view. For example, C3 alone gives n = 2 > 1, and
  // the answer is false.
  const int n = LeadLength(static_cast<uint8_t>(text[0]));
  if (n == 0 || static_cast<size_t>(n) > text.size() ||
      !UniLib::IsStructurallyValid(text.data(), n)) {
    return false;
  }
  return HoldsForCharacter(text.data());
}

int UTF8StateTableProperty::Span(const char* text, int len) const {
  // A non-positive length returns 0 before any scanner runs; otherwise the scanner reports in
  // consumed how many bytes it passed.
  if (len <= 0) return 0;
  int consumed = 0;
  if (scan_ != nullptr) {
    UTF8GenericScan(scan_, absl::string_view(text, len), &consumed);
  } else {
    UTF8GenericScanTwoByte(scan_2_, absl::string_view(text, len), &consumed);
  }
  return consumed;
}

UnicodeText::const_iterator UTF8StateTableProperty::Span(
    const UnicodeText::const_iterator& first,
    const UnicodeText::const_iterator& last) const {
  // The byte length of the range is the distance between the two iterators' data pointers.
  const int n = Span(first.utf8_data(),
                     static_cast<int>(last.utf8_data() - first.utf8_data()));
  UnicodeText::const_iterator it = first;
  // The scan stops on a character boundary, so stepping characters reaches it
  // exactly.
  while (it.utf8_data() < first.utf8_data() + n) ++it;
  return it;
}

int UTF8StateTableProperty::SpanNot(const char* text, int len) const {
  // Without a scan-not table, the generic loop decodes character by character and asks
  // HoldsFor(int).
  if (scan_not_ == nullptr && scan_not_2_ == nullptr)
    return UnicodeProperty::SpanNot(text, len);
  if (len <= 0) return 0;
  int consumed = 0;
  if (scan_not_ != nullptr) {
    UTF8GenericScan(scan_not_, absl::string_view(text, len), &consumed);
  } else {
    UTF8GenericScanTwoByte(scan_not_2_, absl::string_view(text, len),
                           &consumed);
  }
  return consumed;
}

UnicodeText::const_iterator UTF8StateTableProperty::SpanNot(
    const UnicodeText::const_iterator& first,
    const UnicodeText::const_iterator& last) const {
  // The iterator form takes the same fallback, so both forms agree on where the run ends.
  if (scan_not_ == nullptr && scan_not_2_ == nullptr)
    return UnicodeProperty::SpanNot(first, last);
  const int n = SpanNot(first.utf8_data(),
                        static_cast<int>(last.utf8_data() - first.utf8_data()));
  UnicodeText::const_iterator it = first;
  while (it.utf8_data() < first.utf8_data() + n) ++it;
  return it;
}

// ---------------------------------------------------------------------------------------------------------------
// UnionProperty

int UnionProperty::Span(const char* text, int len) const {
  // Alternates a's run and b's run from pos until neither advances. For example, HeLLo with Upper
  // and Lower goes 1+1, then 2+1, then stops at the space, giving 5.
  int pos = 0;
  while (pos < len) {
    const int x = a_.Span(text + pos, len - pos);
    const int y = b_.Span(text + pos + x, len - pos - x);
    if (x + y == 0) break;
    pos += x + y;
  }
  return pos;
}

int UnionProperty::SpanNot(const char* text, int len) const {
  // The bytes failing both properties are the prefix failing a, cut down to the part that also
  // fails b. Example, 12 HeLLo: Upper fails for 3 bytes and Lower fails for all 3 of them, so the
  // result is 3.
  return b_.SpanNot(text, a_.SpanNot(text, len));
}

int UnionProperty::BackSpan(const char* text, int len) const {
  // Uses the same alternation from the end, shrinking remaining. For 12 HeLLo with Upper and Lower
  // it takes 0+1, then 2+1, then 1+0, and stops at the space after 5 bytes.
  int remaining = len;
  while (remaining > 0) {
    const int x = a_.BackSpan(text, remaining);
    const int y = b_.BackSpan(text, remaining - x);
    if (x + y == 0) break;
    remaining -= x + y;
  }
  return len - remaining;
}

// ---------------------------------------------------------------------------------------------------------------
// EnumeratedUnicodeProperty

EnumeratedUnicodeProperty::EnumeratedUnicodeProperty() {
  // Row 0 is the root of the trie, so a fresh set holds just that row.
  rows_.reserve(10);
  rows_.push_back({});
}

EnumeratedUnicodeProperty::EnumeratedUnicodeProperty(const int* codepoints,
                                                     int n)
    : EnumeratedUnicodeProperty() {
  // Each code point goes through AddOneChar's range checks.
  for (int i = 0; i < n; ++i) AddOneChar(codepoints[i]);
}

EnumeratedUnicodeProperty::EnumeratedUnicodeProperty(
    absl::string_view codepoints)
    : EnumeratedUnicodeProperty() {
  // The byte-to-length rule below relies on valid text, so validity is checked first. In valid
  // text no lead byte lies in 80-C1, so a byte up to C1 is always ASCII here.
  CHECK(UniLib::IsStructurallyValid(codepoints));
  const auto* s = reinterpret_cast<const uint8_t*>(codepoints.data());
  size_t i = 0;
  while (i < codepoints.size()) {
    const uint8_t b = s[i];
    const int n = b <= 0xC1 ? 1 : b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
    AddOneUtf8Char(codepoints.data() + i, n);
    i += n;
  }
}

void EnumeratedUnicodeProperty::AddOneChar(int codepoint) {
  // Surrogates are rejected too, since runetochar would write them as ED A0-BF xx.
  const bool is_error =
      codepoint < 0 || codepoint > 0x10FFFF || IsSurrogate(codepoint);
  CHECK(!is_error);
  char buf[UTFmax];
  const Rune rune = codepoint;
  AddOneUtf8Char(buf, runetochar(buf, &rune));
}

void EnumeratedUnicodeProperty::AddOneUtf8Char(const char* bytes, int len) {
  // Walks the trie one byte per row, creating rows for new prefixes and marking the last byte with
  // -1. Two stops keep the set prefix-free, as HoldsForInternal needs: an end mark met before the
  // last byte, or a row link met on the last byte. Re-adding a member finds -1 on its last byte
  // and writes -1 again.
  int row = 0;
  for (int i = 0; i < len; ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    const int m = rows_[row][b];
    // m is -1 here, so the check fails and stops the process with the message.
    if (i < len - 1 && m == -1) {
      // An earlier member ends here, so the new sequence would extend it.
      CHECK(m == 0) << " : UTF-8 sequence is extension of previously-seen "
                    << (i + 1) << "-byte UTF-8 sequence "
                    << "(" << absl::CHexEscape(absl::string_view(bytes, i + 1))
                    << ")";
    }
    if (i == len - 1) {
      // On the last byte a positive m means longer members pass through this byte; the check below
      // fails and stops the process.
      if (m > 0) {
        CHECK(i < len - 1) << " : " << len << "-byte UTF-8 sequence "
                           << "("
                           << absl::CHexEscape(absl::string_view(bytes, len))
                           << ")"
                           << " is prefix of previously-seen UTF-8 sequence(s)";
      }
      rows_[row][b] = -1;
      return;
    }
    if (m > 0) {
      row = m;
    } else {
      // Entries are int16_t, so the row count stays below 32767 to keep every row index positive.
      CHECK_LT(rows_.size(), 32767u) << "enumerated property too large";
      rows_.push_back({});
      const int16_t fresh = static_cast<int16_t>(rows_.size() - 1);
      rows_[row][b] = fresh;
      row = fresh;
    }
  }
}

// Follows at most UTFmax bytes: 0 ends with false and -1 with true. Running out of bytes without
// an end mark gives false.
bool EnumeratedUnicodeProperty::HoldsForInternal(const char* p) const {
  int row = 0;
  for (int i = 0; i < UTFmax; ++i) {
    const int e = rows_[row][static_cast<uint8_t>(p[i])];
    if (e == 0) return false;
    if (e == -1) return true;
    row = e;
  }
  return false;
}

bool EnumeratedUnicodeProperty::HoldsFor(int codepoint) const {
  // Out-of-range and surrogate values get false before encoding, whereas the table property asks
  // negative and too-large values as U+FFFD.
  if (codepoint < 0 || codepoint > 0x10FFFF || IsSurrogate(codepoint))
    return false;
  char buf[UTFmax];
  const Rune rune = codepoint;
  runetochar(buf, &rune);
  return HoldsForInternal(buf);
}

bool EnumeratedUnicodeProperty::HoldsFor(absl::string_view text) const {
  // Validity of the whole text is checked, not only the first character, so a member followed by
  // FF gives false.
  if (text.empty() || !UniLib::IsStructurallyValid(text)) return false;
  return HoldsForInternal(text.data());
}
