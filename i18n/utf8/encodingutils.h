// Helpers for callers that treat text as a sequence of characters: single code
// points and arrays encoded and decoded, conversion between UTF-8 and Latin-1
// or UCS-2, counting, stepping, truncating and clipping characters, membership
// in small named sets, and HTML numeric entities.
//
// Bad data never fails: it yields U+FFFD, false, 0 or a shorter result. The
// pointer forms that take no length (DecodeUTF8Char(const char*, int*),
// AdvanceOneUTF8Character, AdvanceUTF8Characters) need NUL-terminated,
// well-formed text: they step by lead byte, so a character cut off before the
// terminator steps over it.

#ifndef I18N_UTF8_ENCODINGUTILS_H_
#define I18N_UTF8_ENCODINGUTILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/cord.h"
#include "absl/strings/string_view.h"

class EncodingUtils {
 public:
  // Code points of the bytes 0x80-0x9F in Windows-1252; the five bytes it
  // leaves unassigned map to themselves.
  static const uint16_t kMicrosoft1252ToUcs2[32];

  // Writes 1-4 bytes and returns the count; a surrogate, negative or
  // above-U+10FFFF value writes U+FFFD.
  static int EncodeAsUTF8Char(int code, char* out);
  static std::string EncodeAsUTF8(const int* codes, int n);

  // A valid Latin-1 byte (09, 0A, 0C, 0D, 20-7E, A0-FF) as its code point, any
  // other as U+FFFD; out needs 3 bytes.
  static int Latin1CharToUTF8Char(char c, char* out);
  static std::string EncodeLatin1AsUTF8(const char* text, int len);
  static std::string EncodeLatin1AsUTF8(absl::string_view text);
  // True, with *out set, when the text is exactly one character whose code
  // point is a valid Latin-1 byte.
  static bool UTF8ToLatin1(const char* utf8, int len, char* out);

  // 0x80-0x9F are read as Windows-1252; a surrogate value writes U+FFFD.
  // Returns the byte count.
  static int UCS2CharToUTF8Char(uint16_t c, char* out);
  // Decodes the first character: its byte count with *out set, or 0 (and *out
  // untouched) for a value above U+FFFF or an ill-formed character.
  static int UTF8CharToUCS2Char(const char* utf8, int len, uint16_t* out);

  // chartorune and charntorune.
  static int DecodeUTF8Char(const char* text, int* out);
  static int DecodeUTF8Char(const char* text, int len, int* out);
  // Every code point of the text, U+FFFD for each ill-formed byte.
  static void DecodeUTF8(const char* text, int len, std::vector<int>* out);
  static void DecodeUTF8(absl::string_view text, std::vector<int>* out);
  static std::vector<int> DecodeUTF8(absl::string_view text);

  // Whether a valid character starts at begin; *len is its length, or 1 when it
  // is not valid (0 when empty).
  static bool IsBeginWithUTF8Char(const char* begin, const char* end, int* len);
  // The same, also storing the code point (0 when not valid).
  static bool GetUnicodeForUTF8Char(const char* begin, const char* end,
                                    int* len, int* code);

  static bool IsUTF8String(const char* text, int len);
  // Whether the text ends inside a character; *missing is the number of bytes
  // of that last, partial character.
  static bool IsTruncatedUTF8(const char* begin, const char* end, int* missing);

  // Byte-class tests. A negative length, or a null pointer with a positive
  // length, stops the process.
  static bool IsASCII7BIT(const char* text, int text_len);
  static bool HasBothASCIIAndNonASCIIChars(const char* text, int len);

  // Characters, counted as the bytes that are not continuation bytes.
  static int UTF8StrLen(absl::string_view text);
  static int UTF8StrLen(const absl::Cord& text);
  // Characters decoded before a NUL, the end or the first ill-formed one.
  static int UTF8StrLen(const char* text, int len);

  static const char* AdvanceOneUTF8Character(const char* p);
  // Stops early at a NUL.
  static const char* AdvanceUTF8Characters(const char* p, int n);
  static const char* BackUpOneUTF8Character(const char* start, const char* p);

  // Keeps the first n characters (stopping early at a NUL); true when something
  // was cut.
  static bool TruncateUTF8String(std::string* s, int n);

  // Shortens NUL-terminated text to at most max_bytes, ending in "..." at a
  // word break or character boundary. Returns the new length.
  static int ClipUTF8String(char* text, int max_bytes);
  static void ClipUTF8String(std::string* text, int max_bytes);

  // ASCII copied, every other character as "&#<decimal>;". Ill-formed bytes are
  // read as spaces.
  static void ConvertToHtmlEntityDetectCopyASCII(const char* text, int len,
                                                 std::string* out);

  // Whether the text is exactly one character of the set.
  static bool IsUTF8Quote(const char* text, int len);
  static bool IsUTF8Hyphen(const char* text, int len);
  static bool IsUTF8SoftHyphen(const char* text, int len);
  static bool IsUTF8Apostrophe(const char* text, int len);
  static bool IsUTF8Ignore(const char* text, int len);
  static bool IsUTF8Whitespace(const char* text, int len);
  static bool IsQuote(int codepoint);
  static bool IsHyphen(int codepoint);
  static bool IsSoftHyphen(int codepoint);
  static bool IsApostrophe(int codepoint);
  static bool IsIgnore(int codepoint);

  static bool HasCJKChars(const char* text, int len);
  static bool HasThaiChars(const char* text, int len);
  static bool IsFirstLetterCJK(const char* text, int len);
  static bool IsLastLetterCJK(const char* text, int len);
};

#endif  // I18N_UTF8_ENCODINGUTILS_H_
