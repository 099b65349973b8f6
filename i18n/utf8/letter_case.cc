/*
 * Converts the case of UTF-8 text. Most of the work is handed to UniLib. Uppercasing calls
 * UniLib::ToUpper directly, while every lowercase form goes through LegacyLower or
 * LegacyLowerInto, which pass the current --ja_normalize flag to ToLowerHack. Single-character
 * conversion, the first-letter tests and the capitalization class all find character boundaries
 * from the lead byte before asking UnicodeProps about the bytes. UTF8IgnoreCaseComparator steps
 * two texts in lockstep, lowercasing each character into its own 4-byte buffer. The half-to-full
 * katakana converter walks the bytes itself, using a table indexed from U+FF61.
 */
#include "i18n/utf8/letter_case.h"

#include <algorithm>
#include <cstring>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "strings/hex.h"
#include "util/hash/two_part_fingerprint.h"
#include "util/utf8/case_conversion.h"
#include "util/utf8/char_length.h"
#include "util/utf8/internal/deprecated_utf8.h"
#include "util/utf8/rune.h"
#include "util/utf8/unicodeprops.h"
#include "util/utf8/utf8_validity.h"

namespace {

// Length by lead byte: 0-B give 1, C and D 2, E 3, F 4.
inline int LeadLength(char c) {
  // Indexed by the high nibble of the lead byte. For example, 0xE3 >> 4 = 14 gives 3. Continuation
  // bytes (nibbles 8 to B) give 1, so a stray continuation byte is stepped over as a one-byte
  // character.
  static constexpr int kLength[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 2, 2, 3, 4};
  return kLength[static_cast<uint8_t>(c) >> 4];
}

inline bool IsContinuation(char c) {
  // Continuation bytes have 10 as their top two bits. For example, 0xA1 & 0xC0 = 0x80.
  return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

// The flag's current value; the legacy functions read it on every call.
inline bool JaNormalize() { return FLAGS_ja_normalize; }

std::string LegacyLower(const char* text, int len, OffsetMap* map) {
  return UniLib::ToLowerHack(text, len, JaNormalize(), map);
}

void LegacyLowerInto(const char* src, int len, char* dst, int dst_len,
                     int* written) {
  int consumed = 0;
  // The consumed count is discarded and no offset map is built. Only the written length reaches
  // the caller.
  UniLib::ToLowerHack(src, len, JaNormalize(), dst, dst_len, &consumed, written,
                      nullptr);
}

// The first character of NUL-terminated text as a view, or empty when it is not
// complete before the terminator.
absl::string_view FirstCharacter(const char* text) {
  const int n = LeadLength(text[0]);
  // LeadLength reads only text[0], so nothing past the terminator has been read yet.
  if (text[0] == '\0') return {};
  // The terminator is not a continuation byte, so the loop stops at it and never reads beyond the
  // NUL.
  for (int i = 1; i < n; ++i) {
    if (!IsContinuation(text[i])) return {};
  }
  return absl::string_view(text, n);
}

// Decodes the first character; false for a decoding error (U+FFFD not from 3
// bytes).
bool DecodeFirst(const char* text, int len, Rune* rune, int* n) {
  *rune = Runeerror;
  *n = len < 0 ? chartorune(rune, text) : charntorune(rune, text, len);
  // A Runeerror decoded from exactly 3 bytes is taken as a real U+FFFD in the text, which is 3
  // bytes long in UTF-8. A Runeerror of any other length counts as a decoding error.
  return *n > 0 && (*rune != Runeerror || *n == 3);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Strings

std::string UTF8ToUpper(const char* text, int len) {
  return UniLib::ToUpper(text, len);
}
std::string UTF8UpperString(absl::string_view text) {
  return UniLib::ToUpper(text);
}
void UTF8ToUpper(const char* text, int len, std::string* out) {
  *out = UniLib::ToUpper(text, len);
}
void UTF8UpperString(std::string* text) { *text = UniLib::ToUpper(*text); }

std::string UTF8ToLower(const char* text, int len) {
  return LegacyLower(text, len, nullptr);
}
std::string UTF8LowerString(absl::string_view text) {
  return LegacyLower(text.data(), static_cast<int>(text.size()), nullptr);
}
void UTF8ToLower(const char* text, int len, std::string* out) {
  *out = LegacyLower(text, len, nullptr);
}
void UTF8LowerString(std::string* text) {
  *text = LegacyLower(text->data(), static_cast<int>(text->size()), nullptr);
}
void UTF8ToLower(const char* src, int len, char* dst, int dst_len,
                 int* written) {
  LegacyLowerInto(src, len, dst, dst_len, written);
}

namespace util_utf8_deprecated {

std::string UTF8ToLower(const char* text, int len, OffsetMap* map) {
  return LegacyLower(text, len, map);
}
void UTF8ToLower(const char* text, int len, std::string* out, OffsetMap* map) {
  *out = LegacyLower(text, len, map);
}
std::string UTF8LowerString(absl::string_view text, OffsetMap* map) {
  return LegacyLower(text.data(), static_cast<int>(text.size()), map);
}
void UTF8LowerString(std::string* text, OffsetMap* map) {
  *text = LegacyLower(text->data(), static_cast<int>(text->size()), map);
}
void UTF8ToLower(const char* src, int len, char* dst, int dst_len,
                 int* written) {
  LegacyLowerInto(src, len, dst, dst_len, written);
}

void UTF8ToLower(char* text, int len, int* new_len) {
  const std::string lower = LegacyLower(text, len, nullptr);
  // A negative len counts as room for 0 bytes, so any non-empty result is refused. For example,
  // len 5 with a 6-byte lowercase form is refused.
  if (lower.size() > static_cast<size_t>(len < 0 ? 0 : len)) {
    // Writing it would overrun the caller's buffer.
    LOG(ERROR) << "UTF8ToLower: lowercase text of " << lower.size()
               << " bytes does not fit in place in " << len
               << " bytes; text left unchanged";
    *new_len = -1;
    return;
  }
  // Only lower.size() bytes are written. When the result is shorter, the bytes from *new_len to
  // len keep their old values.
  memcpy(text, lower.data(), lower.size());
  *new_len = static_cast<int>(lower.size());
}

void UTF8ToLower(unsigned char* text, int len, int* new_len) {
  UTF8ToLower(reinterpret_cast<char*>(text), len, new_len);
}

}  // namespace util_utf8_deprecated

// ---------------------------------------------------------------------------------------------------------------
// Single characters

void UTF8CharConvertCase(const char* src, char* dst, int src_len, int dst_len,
                         int* consumed, int* written, Direction direction) {
  // Both buffers need at least one byte. The fallback below writes dst[0] without checking again.
  if (src_len < 1 || dst_len < 1) {
    *consumed = *written = 0;
    return;
  }
  const int n = LeadLength(src[0]);
  // A character cut off by src_len (n > src_len) or an ill-formed one falls through to the
  // fallback. Passing only n bytes limits the conversion to one character.
  if (n <= src_len && UniLib::IsStructurallyValid(src, n)) {
    if (direction == UPPERCASE) {
      UniLib::ToUpper(src, n, dst, dst_len, consumed, written);
    } else {
      UniLib::ToLowerHack(src, n, JaNormalize(), dst, dst_len, consumed,
                          written, nullptr);
    }
    return;
  }
  // The whole src_len is logged, not only the first character.
  const std::string bytes(src, src_len);
  LOG(ERROR) << absl::StrFormat("Invalid UTF-8: [%s]  Hex: [%s]", bytes,
                                strings::b2a_hex(src, src_len));
  // Consuming exactly one byte lets a caller that loops over the text move forward and
  // resynchronize after the bad byte.
  dst[0] = ' ';
  *consumed = *written = 1;
}

void UTF8CharToUpper(const char* src, char* dst, int src_len, int dst_len,
                     int* consumed, int* written) {
  UTF8CharConvertCase(src, dst, src_len, dst_len, consumed, written, UPPERCASE);
}

void UTF8CharToLower(const char* src, char* dst, int src_len, int dst_len,
                     int* consumed, int* written) {
  UTF8CharConvertCase(src, dst, src_len, dst_len, consumed, written, LOWERCASE);
}

void UTF8CharToLower(const unsigned char* src, unsigned char* dst, int src_len,
                     int dst_len, int* consumed, int* written) {
  UTF8CharConvertCase(reinterpret_cast<const char*>(src),
                      reinterpret_cast<char*>(dst), src_len, dst_len, consumed,
                      written, LOWERCASE);
}

void UTF8CharToLower(const char* src, char* dst, int src_len, int* consumed,
                     int* written) {
  // Passes a dst_len of 4, so the caller must provide at least 4 bytes.
  UTF8CharConvertCase(src, dst, src_len, 4, consumed, written, LOWERCASE);
}

void UTF8CharToLower(const unsigned char* src, unsigned char* dst, int src_len,
                     int* consumed, int* written) {
  UTF8CharToLower(src, dst, src_len, 4, consumed, written);
}

void UTF8UpperFirstChar(std::string* s) {
  // Holds the uppercase form of one character. The first character is replaced by however many
  // bytes were written, which may differ from the number consumed.
  char buf[4];
  int consumed = 0;
  int written = 0;
  UTF8CharToUpper(s->data(), buf, static_cast<int>(s->size()), sizeof(buf),
                  &consumed, &written);
  // For an empty string both counts are 0, so the string is unchanged. For an ill-formed first
  // byte, that one byte becomes a space.
  s->replace(0, consumed, buf, written);
}

// ---------------------------------------------------------------------------------------------------------------
// First-letter tests

namespace UnicodeProps {

bool IsUTF8Upper(const char* text) {
  // An empty view means a NUL or an incomplete first character, and it gives false without
  // querying UnicodeProps.
  const absl::string_view first = FirstCharacter(text);
  return !first.empty() && IsUTF8Upper(first);
}

bool IsUTF8Lower(const char* text) {
  const absl::string_view first = FirstCharacter(text);
  return !first.empty() && IsUTF8Lower(first);
}

}  // namespace UnicodeProps

namespace {

// The first character of text (NUL-terminated when len is -1) when it decodes,
// else an empty view.
absl::string_view DecodedFirst(const char* text, int len, Rune* rune) {
  // len -1 means NUL-terminated, so an empty text is a NUL first byte. Otherwise a len of 0 is
  // empty.
  if (len < 0 ? text[0] == '\0' : len == 0) return {};
  int n = 0;
  // Decoding errors give an empty view, so all three tests return false for them.
  if (!DecodeFirst(text, len, rune, &n)) return {};
  return absl::string_view(text, n);
}

}  // namespace

bool UTF8IsFirstCharUpper(const char* text) {
  return UTF8IsFirstCharUpper(text, -1);
}
bool UTF8IsFirstCharLower(const char* text) {
  return UTF8IsFirstCharLower(text, -1);
}
bool UTF8IsFirstCharTitlecase(const char* text) {
  return UTF8IsFirstCharTitlecase(text, -1);
}

// A length of -1 marks the NUL-terminated forms.
bool UTF8IsFirstCharUpper(const char* text, int len) {
  Rune rune;
  const absl::string_view first = DecodedFirst(text, len, &rune);
  return !first.empty() && UnicodeProps::IsUTF8Upper(first);
}

bool UTF8IsFirstCharLower(const char* text, int len) {
  Rune rune;
  const absl::string_view first = DecodedFirst(text, len, &rune);
  return !first.empty() && UnicodeProps::IsUTF8Lower(first);
}

bool UTF8IsFirstCharTitlecase(const char* text, int len) {
  Rune rune;
  const absl::string_view first = DecodedFirst(text, len, &rune);
  // Titlecase is tested on the decoded rune, while upper and lower are tested on the character's
  // bytes.
  return !first.empty() && UnicodeProps::IsTitle(rune);
}

// ---------------------------------------------------------------------------------------------------------------
// Capitalization class

int GetCapitalizationFromUTF8String(const char* text, int len) {
  // Declared before s because the coerced view may point into scratch.
  std::string scratch;
  // A negative len gives an empty view.
  absl::string_view s(text, len > 0 ? len : 0);
  if (!UniLib::IsStructurallyValid(s)) {
    LOG_EVERY_N_SEC(ERROR, 60)
        << "GetCapitalizationFromUTF8String: ill-formed UTF-8 encountered";
    // Ill-formed bytes become spaces, which count as uncased below.
    s = UniLib::MaybeCoerceToStructurallyValid(s, &scratch, ' ');
  }
  // Runs after validation and logging, so an empty or negative-length text still returns 4 only
  // here.
  if (len < 1) return 4;

  enum Case { kNone, kLower, kUpper, kTitle };
  size_t i = 0;
  // The case of the next character, advancing past it.
  auto next = [&]() {
    // Clamps a character cut off at the end to the bytes that remain.
    const size_t n = std::min<size_t>(LeadLength(s[i]), s.size() - i);
    const absl::string_view c = s.substr(i, n);
    i += n;
    // Lower is tested before upper and title, so a character that matched more than one would
    // count as lowercase.
    if (UnicodeProps::IsUTF8Lower(c)) return kLower;
    if (UnicodeProps::IsUTF8Upper(c)) return kUpper;
    if (UnicodeProps::IsUTF8Title(c)) return kTitle;
    return kNone;
  };
  auto next_cased = [&]() {
    while (i < s.size()) {
      const Case c = next();
      if (c != kNone) return c;
    }
    return kNone;
  };
  auto any_later = [&](Case wanted) {
    while (i < s.size()) {
      if (next() == wanted) return true;
    }
    return false;
  };

  // Uncased characters before the first and second cased ones are skipped. "hello" gives 0, "a"
  // gives 0, "hEllo" gives 3, and "HeLlo" gives 3.
  const Case first = next_cased();
  if (first == kNone) return 4;
  const Case second = next_cased();
  // A titlecase first letter takes the same path as an uppercase one.
  if (first == kLower) {
    if (second == kNone) return 0;
    if (second != kLower) return 3;
    // The rest of the text after the second cased character is scanned only for an uppercase
    // letter. A later titlecase letter leaves the result at 0.
    return any_later(kUpper) ? 3 : 0;
  }
  // A single uppercase or titlecase letter, such as "H", counts as all uppercase (1).
  if (second == kNone) return 1;
  // "Hello" gives 2 and "HelLo" gives 3.
  if (second == kLower) return any_later(kUpper) ? 3 : 2;
  // "HELLO" gives 1 and "HEllo" gives 3. A titlecase second letter also lands here.
  return any_later(kLower) ? 3 : 1;
}

// ---------------------------------------------------------------------------------------------------------------
// Case-insensitive comparison

int UTF8IgnoreCaseComparator::Compare(UTF8IgnoreCaseComparator* other) {
  for (;;) {
    // When one text runs out first it sorts first, so "ab" comes before "abc".
    if (remaining_.empty()) return other->remaining_.empty() ? 0 : -1;
    if (other->remaining_.empty()) return 1;
    // Both sides advance one character before they are compared. Compare therefore leaves both
    // comparators consumed.
    ConsumeOneUTF8Character();
    other->ConsumeOneUTF8Character();
    const int diff = CompareLowerCharacter(*other);
    if (diff != 0) return diff;
  }
}

// current_ points either into the caller's text or into buffer_. A comparator that has lowercased
// a character refers to its own storage.
void UTF8IgnoreCaseComparator::ConsumeOneUTF8Character() {
  // A character cut off at the end is the rest of the text.
  const size_t n =
      std::min<size_t>(LeadLength(remaining_[0]), remaining_.size());
  const absl::string_view c = remaining_.substr(0, n);
  remaining_.remove_prefix(n);
  current_ = c.data();
  current_length_ = n;
  // Characters that are already lowercase keep their original bytes, as do ill-formed ones.
  if (UnicodeProps::IsUTF8Lower(c) || !UniLib::IsStructurallyValid(c))
    return;  // Bad bytes compare as they are.
  int consumed = 0;
  int written = 0;
  UniLib::ToLower(c.data(), static_cast<int>(n), buffer_, sizeof(buffer_),
                  &consumed, &written);
  // The lowercase form is used only when the whole character was consumed and something was
  // written. Otherwise, for example when the result needs more than the 4 buffer bytes, the
  // original bytes stand.
  if (consumed == static_cast<int>(n) && written > 0) {
    current_ = buffer_;
    current_length_ = static_cast<size_t>(written);
  }
}

int UTF8IgnoreCaseComparator::CompareLowerCharacter(
    const UTF8IgnoreCaseComparator& other) const {
  // A shorter lowercase form sorts first whatever its bytes. For example, 'z' (1 byte) against 'à'
  // (2 bytes) gives 1 - 2 = -1.
  if (current_length_ != other.current_length_) {
    return static_cast<int>(current_length_) -
           static_cast<int>(other.current_length_);
  }
  for (size_t i = 0; i < current_length_; ++i) {
    // Bytes are compared as unsigned, so a lead byte of 0xC3 sorts after ASCII.
    const int diff = static_cast<uint8_t>(current_[i]) -
                     static_cast<uint8_t>(other.current_[i]);
    if (diff != 0) return diff;
  }
  return 0;
}

// For example, "ABC" against "abd" lowers 'C' to 'c', and 'c' - 'd' gives -1.
int UTF8CompareIgnoreCase(absl::string_view a, absl::string_view b) {
  UTF8IgnoreCaseComparator left(a);
  UTF8IgnoreCaseComparator right(b);
  return left.Compare(&right);
}

uint64_t UTF8FingerprintIgnoreCase(const char* text, unsigned len) {
  // Uses UniLib::ToLower instead of the legacy lowercase, so --ja_normalize does not affect the
  // fingerprint.
  const std::string lower = UniLib::ToLower(text, static_cast<int>(len));
  return FingerprintInterleavedImplementation(lower.data(), lower.size());
}

uint64_t UTF8FingerprintIgnoreCase(absl::string_view text) {
  return UTF8FingerprintIgnoreCase(text.data(),
                                   static_cast<unsigned>(text.size()));
}

// ---------------------------------------------------------------------------------------------------------------
// Width

void UTF8FullWidthASCIIToHalfWidth(absl::string_view text, bool html_output,
                                   std::string* out) {
  *out = UniLib::FullwidthToHalfwidth(
      text.data(), static_cast<int>(text.size()), !html_output);
}

void UTF8FullWidthAlphaNumToHalfWidth(std::string* text) {
  // The conversion never lengthens text, so it may write over its own input.
  const int len = static_cast<int>(text->size());
  int consumed = 0;
  int written = 0;
  // The source and destination are the same buffer with the same length.
  UniLib::FullwidthAlphanumToHalfwidth(text->data(), len, text->data(), len,
                                       &consumed, &written);
  // Drops the bytes left over beyond what was written.
  text->resize(written);
}

void UTF8FullWidthKatakanaToHalfWidth(absl::string_view text,
                                      std::string* out) {
  *out = UniLib::FullwidthKatakanaToHalfwidth(text.data(),
                                              static_cast<int>(text.size()));
}

namespace {

// Full-width forms of U+FF61-U+FF9F.
constexpr uint16_t kHalfToFullKatakana[0xFF9F - 0xFF61 + 1] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2,  // FF61-FF66
    0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3,
    0x30E5, 0x30E7, 0x30C3,  // FF67-FF6F small kana
    0x30FC,                  // FF70
    0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3,  // FF71-FF7A
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF,
    0x30C1, 0x30C4, 0x30C6, 0x30C8,  // FF7B-FF84
    0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF,
    0x30D2, 0x30D5, 0x30D8, 0x30DB,  // FF85-FF8E
    0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA,          // FF8F-FF98
    0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3,  // FF99-FF9D
    0x309B, 0x309C,                          // FF9E-FF9F spacing marks
};

// The half-width code point at p (3 bytes available), or 0 when p is not one.
int HalfWidthKatakanaAt(const uint8_t* p) {
  // Every code point from U+FF61 to U+FF9F is 3 bytes long and starts with 0xEF.
  if (p[0] != 0xEF) return 0;
  // EF BD A1 to EF BD BF covers U+FF61 to U+FF7F, and EF BE 80 to EF BE 9F covers U+FF80 to
  // U+FF9F.
  if ((p[1] == 0xBD && p[2] >= 0xA1 && p[2] <= 0xBF) ||
      (p[1] == 0xBE && p[2] >= 0x80 && p[2] <= 0x9F)) {
    // Standard 3-byte decoding with the lead byte's bits fixed. EF BD A1 gives 0xF000 | (0x3D <<
    // 6) | 0x21 = 0xFF61.
    return 0xF000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  }
  return 0;
}

bool TakesVoicedMark(int c) {
  return (c >= 0xFF76 && c <= 0xFF84) || (c >= 0xFF8A && c <= 0xFF8E) ||
         c == 0xFF73;  // ｶ-ｺ ｻ-ｿ ﾀ-ﾄ, ﾊ-ﾎ, ｳ
}

bool TakesSemiVoicedMark(int c) { return c >= 0xFF8A && c <= 0xFF8E; }  // ﾊ-ﾎ

void AppendCodepoint(int c, std::string* out) {
  char buf[UTFmax];
  const Rune rune = c;
  // runetochar returns the number of bytes it encoded into buf, which has UTFmax bytes.
  out->append(buf, runetochar(buf, &rune));
}

}  // namespace

void UTF8HalfWidthKatakanaToFullWidth(absl::string_view text,
                                      std::string* out) {
  out->clear();
  if (text.empty()) return;
  // A 3-byte kana becomes a 3-byte full-width form and a merged pair shrinks, so the input size is
  // enough unless a table entry encodes longer.
  out->reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // Checking i + 3 <= size first keeps HalfWidthKatakanaAt from reading past the end.
    const int c = i + 3 <= size ? HalfWidthKatakanaAt(s + i) : 0;
    if (c != 0) {
      // U+FF61 maps to index 0.
      int full = kHalfToFullKatakana[c - 0xFF61];
      size_t step = 3;
      // A mark can be merged only when a whole second 3-byte sequence follows.
      if (i + 6 <= size) {
        const int mark = HalfWidthKatakanaAt(s + i + 3);
        // A mark that the kana does not take is left for the next pass, where it is converted on
        // its own through the table.
        if (mark == 0xFF9E && TakesVoicedMark(c)) {
          full =
              c == 0xFF73
                  ? 0x30F4
                  : full + 1;  // ｳﾞ is ヴ; the others are the next code point.
          step = 6;
        } else if (mark == 0xFF9F && TakesSemiVoicedMark(c)) {
          // The semi-voiced form is taken as two code points after the table entry.
          full += 2;
          step = 6;
        }
      }
      // step is 6 when a mark was merged, so the mark is not emitted again.
      AppendCodepoint(full, out);
      i += step;
    } else if (s[i] == 0xEF) {
      // Only the bytes that remain: a sequence cut off at the end is never read
      // past.
      const size_t n = std::min<size_t>(3, size - i);
      out->append(text.data() + i, n);
      i += n;
    } else {
      // Bytes that do not start with 0xEF are copied one at a time, so other multibyte characters
      // pass through unchanged.
      out->push_back(text[i++]);
    }
  }
}
