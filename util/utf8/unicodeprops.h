// The shipped character properties, as lazily created singletons, and plain
// functions over them. All follow the Unicode 15.0 character data.
//
// IsUTF8X(text) tests the first character of the text and is false unless the
// text starts with a complete, structurally valid character; IsX(c) tests a
// code point (never a surrogate); SpanUTF8X and SpanUTF8NotX return the length
// of the leading run of members or non-members, stopping at ill-formed text.

#ifndef UTIL_UTF8_UNICODEPROPS_H_
#define UTIL_UTF8_UNICODEPROPS_H_

#include "absl/strings/string_view.h"
#include "util/utf8/unicode_property.h"

namespace UnicodeProps {

// Created on first use, thread-safely, and kept for the life of the process.
const UnicodeProperty*
Whitespace();  // The White_Space property (25 code points).
const UnicodeProperty*
HorizWhitespace();  // White_Space without the line and paragraph breaks (18).
const UnicodeProperty*
Letter();  // Categories L, M and N and a few symbols that behave as letters.
const UnicodeProperty* Upper();  // Lu.
const UnicodeProperty* Lower();  // Ll.
const UnicodeProperty* Title();  // Lt.
const UnicodeProperty* ThaiLetter();
const UnicodeProperty* ChineseLetter();
const UnicodeProperty* JapaneseLetter();
const UnicodeProperty* KoreanLetter();
const UnicodeProperty* KoreanSyllable();  // The precomposed Hangul syllables.
const UnicodeProperty* CJKLetter();  // Chinese, Japanese and Korean letters.

bool IsUTF8HorizWhitespace(absl::string_view text);
bool IsHorizWhitespace(int codepoint);
int SpanUTF8HorizWhitespace(const char* text, int len);
int SpanUTF8HorizWhitespace(absl::string_view text);
int SpanUTF8NotHorizWhitespace(const char* text, int len);
bool IsUTF8Whitespace(absl::string_view text);
bool IsWhitespace(int codepoint);
int SpanUTF8Whitespace(const char* text, int len);
int SpanUTF8Whitespace(absl::string_view text);
// The first character of NUL-terminated text; false unless it is complete
// before the terminator.
bool IsUTF8Whitespace(const char* text);
int SpanUTF8NotWhitespace(const char* text, int len);
int SpanUTF8NotWhitespace(absl::string_view text);
bool IsUTF8CJKLetter(absl::string_view text);
bool IsCJKLetter(int codepoint);
int SpanUTF8CJKLetter(const char* text, int len);
int SpanUTF8CJKLetter(absl::string_view text);
int SpanUTF8NotCJKLetter(const char* text, int len);
bool IsUTF8ChineseLetter(absl::string_view text);
bool IsChineseLetter(int codepoint);
int SpanUTF8ChineseLetter(const char* text, int len);
int SpanUTF8ChineseLetter(absl::string_view text);
int SpanUTF8NotChineseLetter(const char* text, int len);
bool IsUTF8JapaneseLetter(absl::string_view text);
bool IsJapaneseLetter(int codepoint);
int SpanUTF8JapaneseLetter(const char* text, int len);
int SpanUTF8JapaneseLetter(absl::string_view text);
int SpanUTF8NotJapaneseLetter(const char* text, int len);
bool IsUTF8KoreanLetter(absl::string_view text);
bool IsKoreanLetter(int codepoint);
int SpanUTF8KoreanLetter(const char* text, int len);
int SpanUTF8KoreanLetter(absl::string_view text);
int SpanUTF8NotKoreanLetter(const char* text, int len);
bool IsUTF8KoreanSyllable(absl::string_view text);
bool IsKoreanSyllable(int codepoint);
int SpanUTF8KoreanSyllable(const char* text, int len);
int SpanUTF8KoreanSyllable(absl::string_view text);
int SpanUTF8NotKoreanSyllable(const char* text, int len);
bool IsUTF8Letter(absl::string_view text);
bool IsLetter(int codepoint);
int SpanUTF8Letter(const char* text, int len);
int SpanUTF8Letter(absl::string_view text);
int SpanUTF8NotLetter(const char* text, int len);
bool IsUTF8Upper(absl::string_view text);
bool IsUpper(int codepoint);
int SpanUTF8Upper(const char* text, int len);
int SpanUTF8Upper(absl::string_view text);
bool IsUTF8Title(absl::string_view text);
bool IsTitle(int codepoint);
int SpanUTF8Title(const char* text, int len);
int SpanUTF8Title(absl::string_view text);
bool IsUTF8Lower(absl::string_view text);
bool IsLower(int codepoint);
int SpanUTF8Lower(const char* text, int len);
int SpanUTF8Lower(absl::string_view text);

// Characters that show as blank or as nothing: controls, spaces, format
// characters, private use, non-characters.
int SpanUTF8WhitespaceLook(const char* text, int len);
int SpanUTF8WhitespaceLook(absl::string_view text);

// Whether the text starts with a quotation mark that delimits phrases.
bool IsUTF8PhraseDelimiter(absl::string_view text);

}  // namespace UnicodeProps

#endif  // UTIL_UTF8_UNICODEPROPS_H_
