// Upper- and lowercasing of strings and single characters, first-letter tests,
// the capitalization class of a string, case-insensitive comparison and
// fingerprinting, and the width conversions under their older names.
//
// The lowercase functions here are the legacy ones: besides lowercasing they
// fold full-width digits and Latin letters to ASCII and, under the process flag
// --ja_normalize (default true, read on every call), turn half-width katakana
// into full width. Ill-formed input is logged and converted as spaces
// (util/utf8/case_conversion.h).

#ifndef I18N_UTF8_LETTER_CASE_H_
#define I18N_UTF8_LETTER_CASE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "util/utf8/internal/offset_map.h"

// Which way UTF8CharConvertCase converts.
enum Direction { LOWERCASE = 0, UPPERCASE = 1 };

std::string UTF8ToUpper(const char* text, int len);
std::string UTF8UpperString(absl::string_view text);
void UTF8ToUpper(const char* text, int len, std::string* out);
void UTF8UpperString(std::string* text);

// Legacy lowercase.
std::string UTF8ToLower(const char* text, int len);
std::string UTF8LowerString(absl::string_view text);
void UTF8ToLower(const char* text, int len, std::string* out);
void UTF8LowerString(std::string* text);
void UTF8ToLower(const char* src, int len, char* dst, int dst_len,
                 int* written);

namespace util_utf8_deprecated {

// Legacy lowercase with an offset map of the length changes.
std::string UTF8ToLower(const char* text, int len, OffsetMap* map);
void UTF8ToLower(const char* text, int len, std::string* out, OffsetMap* map);
std::string UTF8LowerString(absl::string_view text, OffsetMap* map);
void UTF8LowerString(std::string* text, OffsetMap* map);
void UTF8ToLower(const char* src, int len, char* dst, int dst_len,
                 int* written);
// In place. A result longer than len (lowercasing can lengthen text) is
// refused: the text stays as it was, *new_len becomes -1 and an error is
// logged.
void UTF8ToLower(char* text, int len, int* new_len);
void UTF8ToLower(unsigned char* text, int len, int* new_len);

}  // namespace util_utf8_deprecated

// Converts the first character of src into dst. A first character that is cut
// off or ill-formed is logged, written as one space and reported as 1 consumed,
// 1 written; an empty src or dst gives 0 and 0.
void UTF8CharConvertCase(const char* src, char* dst, int src_len, int dst_len,
                         int* consumed, int* written, Direction direction);
void UTF8CharToUpper(const char* src, char* dst, int src_len, int dst_len,
                     int* consumed, int* written);
void UTF8CharToLower(const char* src, char* dst, int src_len, int dst_len,
                     int* consumed, int* written);
void UTF8CharToLower(const unsigned char* src, unsigned char* dst, int src_len,
                     int dst_len, int* consumed, int* written);
// dst has room for 4 bytes.
void UTF8CharToLower(const char* src, char* dst, int src_len, int* consumed,
                     int* written);
void UTF8CharToLower(const unsigned char* src, unsigned char* dst, int src_len,
                     int* consumed, int* written);

// Uppercases the first character in place.
void UTF8UpperFirstChar(std::string* s);

// Whether the first character is upper-, lower- or titlecase; false for empty
// text and an ill-formed first character. The forms without a length take
// NUL-terminated text.
bool UTF8IsFirstCharUpper(const char* text);
bool UTF8IsFirstCharUpper(const char* text, int len);
bool UTF8IsFirstCharLower(const char* text);
bool UTF8IsFirstCharLower(const char* text, int len);
bool UTF8IsFirstCharTitlecase(const char* text);
bool UTF8IsFirstCharTitlecase(const char* text, int len);

namespace UnicodeProps {
// The first character of NUL-terminated text, by its lead-byte length; false
// unless it is complete before the terminator.
bool IsUTF8Upper(const char* text);
bool IsUTF8Lower(const char* text);
}  // namespace UnicodeProps

// 0 all lowercase, 1 all uppercase, 2 first letter capitalized, 3 mixed, 4 no
// letter with case.
int GetCapitalizationFromUTF8String(const char* text, int len);

// Compares two texts character by character in lowercase: by the byte length of
// the lowercase form first, then by its bytes. A character cut off at the end
// is the rest of the text and compares by its bytes.
class UTF8IgnoreCaseComparator {
 public:
  explicit UTF8IgnoreCaseComparator(absl::string_view text)
      : remaining_(text) {}

  // Negative, zero or positive as this text sorts before, with or after the
  // other; consumes both.
  int Compare(UTF8IgnoreCaseComparator* other);
  // Takes the next character and makes its lowercase form current.
  void ConsumeOneUTF8Character();
  int CompareLowerCharacter(const UTF8IgnoreCaseComparator& other) const;

 private:
  absl::string_view remaining_;
  const char* current_ = nullptr;
  size_t current_length_ = 0;
  char buffer_[4] = {};
};

int UTF8CompareIgnoreCase(absl::string_view a, absl::string_view b);

// Fingerprint of the lowercased text.
uint64_t UTF8FingerprintIgnoreCase(const char* text, unsigned len);
uint64_t UTF8FingerprintIgnoreCase(absl::string_view text);

// Width conversions.
void UTF8FullWidthASCIIToHalfWidth(absl::string_view text, bool html_output,
                                   std::string* out);
void UTF8FullWidthAlphaNumToHalfWidth(std::string* text);
void UTF8FullWidthKatakanaToHalfWidth(absl::string_view text, std::string* out);
// Half-width katakana and Japanese punctuation (U+FF61-U+FF9F) to full width,
// merging a following sound mark into the kana that take it.
void UTF8HalfWidthKatakanaToFullWidth(absl::string_view text, std::string* out);

#endif  // I18N_UTF8_LETTER_CASE_H_
