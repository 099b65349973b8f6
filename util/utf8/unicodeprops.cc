/*
 * Answers character-class questions (whitespace, CJK, Chinese, Japanese, Korean, letters, case) on
 * UTF-8 text and code points through precompiled state tables. Each accessor builds a
 * UTF8StateTableProperty once, from a membership table, a scan-while table and a scan-while-not
 * table. The many IsX, SpanX and SpanNotX functions forward to that shared object's HoldsFor, Span
 * and SpanNot. Upper, Title, Lower and ThaiLetter are built with no scan-not table. The
 * whitespace-look span and the phrase-delimiter test skip the property objects and run their
 * tables directly, the latter only after confirming that the text opens with a complete, valid
 * character.
 */
#include "util/utf8/unicodeprops.h"

#include "util/utf8/internal/utf8_tables.h"
#include "util/utf8/utf8_validity.h"

namespace UnicodeProps {
namespace {

// Obj is deduced from all three arguments, so each must be the same table type. The result is
// heap-allocated, held by a function-local static and never freed.
template <typename Obj>
const UnicodeProperty* MakeProperty(const Obj* property, const Obj* scan,
                                    const Obj* scan_not) {
  return new UTF8StateTableProperty(property, scan, scan_not);
}

// Bytes of the character led by b, or 0 for a byte that cannot lead one.
int LeadLength(unsigned char b) {
  // Worked cases: 0x41 gives 1, 0xD0 gives 2, 0xE4 gives 3 and 0xF0 gives 4. Continuation bytes
  // 0x80-0xBF give 0, as do 0xC0 and 0xC1, which could only begin overlong forms, and 0xF5-0xFF,
  // which would pass U+10FFFF.
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether text starts with a complete, structurally valid character, which a
// property table may then read.
bool StartsWithCompleteCharacter(absl::string_view text) {
  if (text.empty()) return false;
  const int n = LeadLength(static_cast<unsigned char>(text[0]));
  // The length is checked against text.size() before validation, so "\xE4\xB8", a three-byte lead
  // with only two bytes, is rejected without reading past the view.
  return n != 0 && static_cast<size_t>(n) <= text.size() &&
         UniLib::IsStructurallyValid(text.data(), n);
}

}  // namespace

const UnicodeProperty* HorizWhitespace() {
  // This is a function-local static, built thread-safely on the first call; every later caller
  // gets the same pointer.
  static const UnicodeProperty* const property =
      MakeProperty(&utf8prophorizwhitespace_obj, &utf8scanhorizwhitespace_obj,
                   &utf8scannothorizwhitespace_obj);
  return property;
}

const UnicodeProperty* Whitespace() {
  static const UnicodeProperty* const property =
      MakeProperty(&utf8propwhitespace_obj, &utf8scanwhitespace_obj,
                   &utf8scannotwhitespace_obj);
  return property;
}

const UnicodeProperty* CJKLetter() {
  static const UnicodeProperty* const property =
      MakeProperty(&utf8propcjk_obj, &utf8scancjk_obj, &utf8scannotcjk_obj);
  return property;
}

const UnicodeProperty* ChineseLetter() {
  static const UnicodeProperty* const property = MakeProperty(
      &utf8propchinese_obj, &utf8scanchinese_obj, &utf8scannotchinese_obj);
  return property;
}

const UnicodeProperty* JapaneseLetter() {
  static const UnicodeProperty* const property = MakeProperty(
      &utf8propjapanese_obj, &utf8scanjapanese_obj, &utf8scannotjapanese_obj);
  return property;
}

const UnicodeProperty* KoreanLetter() {
  static const UnicodeProperty* const property = MakeProperty(
      &utf8propkorean_obj, &utf8scankorean_obj, &utf8scannotkorean_obj);
  return property;
}

const UnicodeProperty* KoreanSyllable() {
  static const UnicodeProperty* const property =
      MakeProperty(&utf8propkoreansyllable_obj, &utf8scankoreansyllable_obj,
                   &utf8scannotkoreansyllable_obj);
  return property;
}

const UnicodeProperty* Letter() {
  static const UnicodeProperty* const property = MakeProperty(
      &utf8propletter_obj, &utf8scanletter_obj, &utf8scannotletter_obj);
  return property;
}

const UnicodeProperty* Upper() {
  static const UnicodeProperty* const property =
      MakeProperty(&utf8propupper_obj, &utf8scanupper_obj,
                   static_cast<const UTF8StateMachineObj*>(nullptr));
  return property;
}

const UnicodeProperty* Title() {
  static const UnicodeProperty* const property =
      MakeProperty(&utf8proptitle_obj, &utf8scantitle_obj,
                   static_cast<const UTF8StateMachineObj*>(nullptr));
  return property;
}

const UnicodeProperty* Lower() {
  static const UnicodeProperty* const property =
      MakeProperty(&utf8proplower_obj, &utf8scanlower_obj,
                   static_cast<const UTF8StateMachineObj*>(nullptr));
  return property;
}

const UnicodeProperty* ThaiLetter() {
  static const UnicodeProperty* const property =
      MakeProperty(&utf8propthai_obj, &utf8scanthai_obj,
                   static_cast<const UTF8StateMachineObj*>(nullptr));
  return property;
}

bool IsUTF8HorizWhitespace(absl::string_view text) {
  // HoldsFor on text, HoldsFor on a code point, Span and SpanNot all read the one shared object,
  // so each family below costs a single table build.
  return HorizWhitespace()->HoldsFor(text);
}
bool IsHorizWhitespace(int codepoint) {
  return HorizWhitespace()->HoldsFor(codepoint);
}
int SpanUTF8HorizWhitespace(const char* text, int len) {
  return HorizWhitespace()->Span(text, len);
}
int SpanUTF8HorizWhitespace(absl::string_view text) {
  // The string_view overloads pass data and size, narrowed to int, to the same Span or SpanNot as
  // the pointer forms.
  return HorizWhitespace()->Span(text.data(), static_cast<int>(text.size()));
}
int SpanUTF8NotHorizWhitespace(const char* text, int len) {
  return HorizWhitespace()->SpanNot(text, len);
}

bool IsUTF8Whitespace(absl::string_view text) {
  return Whitespace()->HoldsFor(text);
}
bool IsWhitespace(int codepoint) { return Whitespace()->HoldsFor(codepoint); }
int SpanUTF8Whitespace(const char* text, int len) {
  return Whitespace()->Span(text, len);
}
int SpanUTF8Whitespace(absl::string_view text) {
  return Whitespace()->Span(text.data(), static_cast<int>(text.size()));
}
int SpanUTF8NotWhitespace(const char* text, int len) {
  return Whitespace()->SpanNot(text, len);
}
int SpanUTF8NotWhitespace(absl::string_view text) {
  return Whitespace()->SpanNot(text.data(), static_cast<int>(text.size()));
}

bool IsUTF8Whitespace(const char* text) {
  // The terminator is not a continuation byte, so a character cut off by it
  // fails the check before the bytes after the terminator are read.
  const int n = LeadLength(static_cast<unsigned char>(text[0]));
  // For "\xE3\x80" followed by the terminator, n is 3 and the loop stops at index 2, where the
  // zero byte fails the 10xxxxxx test.
  for (int i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
  }
  // n is 0 for a stray continuation byte or a lead that starts no character, which returns false
  // without a table read. An empty string has lead byte 0 and length 1, so the terminator itself
  // is what gets classified.
  return n != 0 && IsUTF8Whitespace(absl::string_view(text, n));
}

bool IsUTF8CJKLetter(absl::string_view text) {
  return CJKLetter()->HoldsFor(text);
}
bool IsCJKLetter(int codepoint) { return CJKLetter()->HoldsFor(codepoint); }
int SpanUTF8CJKLetter(const char* text, int len) {
  return CJKLetter()->Span(text, len);
}
int SpanUTF8CJKLetter(absl::string_view text) {
  return CJKLetter()->Span(text.data(), static_cast<int>(text.size()));
}
int SpanUTF8NotCJKLetter(const char* text, int len) {
  return CJKLetter()->SpanNot(text, len);
}

bool IsUTF8ChineseLetter(absl::string_view text) {
  return ChineseLetter()->HoldsFor(text);
}
bool IsChineseLetter(int codepoint) {
  return ChineseLetter()->HoldsFor(codepoint);
}
int SpanUTF8ChineseLetter(const char* text, int len) {
  return ChineseLetter()->Span(text, len);
}
int SpanUTF8ChineseLetter(absl::string_view text) {
  return ChineseLetter()->Span(text.data(), static_cast<int>(text.size()));
}
int SpanUTF8NotChineseLetter(const char* text, int len) {
  return ChineseLetter()->SpanNot(text, len);
}

bool IsUTF8JapaneseLetter(absl::string_view text) {
  return JapaneseLetter()->HoldsFor(text);
}
bool IsJapaneseLetter(int codepoint) {
  return JapaneseLetter()->HoldsFor(codepoint);
}
int SpanUTF8JapaneseLetter(const char* text, int len) {
  return JapaneseLetter()->Span(text, len);
}
int SpanUTF8JapaneseLetter(absl::string_view text) {
  return JapaneseLetter()->Span(text.data(), static_cast<int>(text.size()));
}
int SpanUTF8NotJapaneseLetter(const char* text, int len) {
  return JapaneseLetter()->SpanNot(text, len);
}

bool IsUTF8KoreanLetter(absl::string_view text) {
  return KoreanLetter()->HoldsFor(text);
}
bool IsKoreanLetter(int codepoint) {
  return KoreanLetter()->HoldsFor(codepoint);
}
int SpanUTF8KoreanLetter(const char* text, int len) {
  return KoreanLetter()->Span(text, len);
}
int SpanUTF8KoreanLetter(absl::string_view text) {
  return KoreanLetter()->Span(text.data(), static_cast<int>(text.size()));
}
int SpanUTF8NotKoreanLetter(const char* text, int len) {
  return KoreanLetter()->SpanNot(text, len);
}

bool IsUTF8KoreanSyllable(absl::string_view text) {
  return KoreanSyllable()->HoldsFor(text);
}
bool IsKoreanSyllable(int codepoint) {
  return KoreanSyllable()->HoldsFor(codepoint);
}
int SpanUTF8KoreanSyllable(const char* text, int len) {
  return KoreanSyllable()->Span(text, len);
}
int SpanUTF8KoreanSyllable(absl::string_view text) {
  return KoreanSyllable()->Span(text.data(), static_cast<int>(text.size()));
}
int SpanUTF8NotKoreanSyllable(const char* text, int len) {
  return KoreanSyllable()->SpanNot(text, len);
}

bool IsUTF8Letter(absl::string_view text) { return Letter()->HoldsFor(text); }
bool IsLetter(int codepoint) { return Letter()->HoldsFor(codepoint); }
int SpanUTF8Letter(const char* text, int len) {
  return Letter()->Span(text, len);
}
int SpanUTF8Letter(absl::string_view text) {
  return Letter()->Span(text.data(), static_cast<int>(text.size()));
}
int SpanUTF8NotLetter(const char* text, int len) {
  return Letter()->SpanNot(text, len);
}

// Upper, Title and Lower offer Span but no SpanNot, because their properties were built without a
// scan-not table.
bool IsUTF8Upper(absl::string_view text) { return Upper()->HoldsFor(text); }
bool IsUpper(int codepoint) { return Upper()->HoldsFor(codepoint); }
int SpanUTF8Upper(const char* text, int len) {
  return Upper()->Span(text, len);
}
int SpanUTF8Upper(absl::string_view text) {
  return Upper()->Span(text.data(), static_cast<int>(text.size()));
}

bool IsUTF8Title(absl::string_view text) { return Title()->HoldsFor(text); }
bool IsTitle(int codepoint) { return Title()->HoldsFor(codepoint); }
int SpanUTF8Title(const char* text, int len) {
  return Title()->Span(text, len);
}
int SpanUTF8Title(absl::string_view text) {
  return Title()->Span(text.data(), static_cast<int>(text.size()));
}

bool IsUTF8Lower(absl::string_view text) { return Lower()->HoldsFor(text); }
bool IsLower(int codepoint) { return Lower()->HoldsFor(codepoint); }
int SpanUTF8Lower(const char* text, int len) {
  return Lower()->Span(text, len);
}
int SpanUTF8Lower(absl::string_view text) {
  return Lower()->Span(text.data(), static_cast<int>(text.size()));
}

int SpanUTF8WhitespaceLook(const char* text, int len) {
  // A zero or negative length returns 0 before any view is built, so a negative len never turns
  // into a huge size.
  if (len <= 0) return 0;
  int consumed = 0;
  // The span reported is the byte count the scan leaves in consumed; the scan's return value is
  // not used.
  UTF8GenericScan(&utf8scanwhitespacelook_obj, absl::string_view(text, len),
                  &consumed);
  return consumed;
}

int SpanUTF8WhitespaceLook(absl::string_view text) {
  return SpanUTF8WhitespaceLook(text.data(), static_cast<int>(text.size()));
}

bool IsUTF8PhraseDelimiter(absl::string_view text) {
  // UTF8HasGenericProperty gets only a pointer, not a length, so the check before it ensures that
  // the bytes there form a whole, valid character inside the view; "" and "\xC3" give false.
  return StartsWithCompleteCharacter(text) &&
         UTF8HasGenericProperty(utf8propphrasedelimiter_obj, text.data());
}

}  // namespace UnicodeProps
