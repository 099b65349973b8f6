/*
 * Implements EncodingUtils over the rune library (charntorune, chartorune, runetochar) and
 * UniLib's checks. Bounded decoding goes through Decode, which tells a real U+FFFD from a decoding
 * error, and callers that meet an error move on by one byte so every byte is visited. Unbounded
 * stepping uses LeadLength, which reads only the lead byte, so ClipUTF8String repairs the text
 * before it steps. The named sets are built once, on first use, in function-local statics.
 */
#include "i18n/utf8/encodingutils.h"

#include <algorithm>
#include <cstring>

#include "absl/log/check.h"
#include "absl/strings/str_cat.h"
#include "strings/cord_reader.h"
#include "util/utf8/char_length.h"
#include "util/utf8/rune.h"
#include "util/utf8/unicode_property.h"
#include "util/utf8/unicodeprops.h"
#include "util/utf8/utf8_validity.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length by lead byte: 0-B give 1, C and D 2, E 3, F 4.
inline int LeadLength(char c) {
  static constexpr int kLength[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 2, 2, 3, 4};
  // The high nibble picks the entry: 0xE2 >> 4 is 0xE, giving 3. Continuation bytes 0x80-0xBF fall
  // in 8-B and step by 1, so a stray one is passed as a single byte.
  return kLength[static_cast<uint8_t>(c) >> 4];
}

inline bool IsScalar(int code) {
  // The unsigned cast turns a negative code into a value above 0x10FFFF, so -1 (0xFFFFFFFF) fails
  // the range test just as surrogates D800-DFFF do.
  const auto u = static_cast<uint32_t>(code);
  return u < 0xD800 || (u >= 0xE000 && u <= 0x10FFFF);
}

// Decodes with charntorune; *valid is false for an error (U+FFFD not from 3
// bytes, or nothing decoded).
inline int Decode(const char* text, int len, Rune* rune, bool* valid) {
  *rune = Runeerror;
  // The preset above leaves *rune at U+FFFD if charntorune stores nothing. A genuine U+FFFD always
  // takes 3 bytes (EF BF BD), so U+FFFD with any other count marks an error.
  const int n = charntorune(rune, text, len);
  *valid = n > 0 && (*rune != Runeerror || n == 3);
  return n;
}

// Whether the text is exactly one structurally valid character, which may then
// be tested against a set.
bool IsOneCharacter(const char* text, int len) {
  // The null and length tests come first so text[0] is read only when present; LeadLength(text[0])
  // == len then rejects extra bytes ("\xE2\x80\x9C" "A" has length 4, lead says 3) and cut-off
  // characters.
  return text != nullptr && len >= 1 && len <= 4 &&
         LeadLength(text[0]) == len && UniLib::IsStructurallyValid(text, len);
}

const EnumeratedUnicodeProperty& MakeSet(std::initializer_list<int> members) {
  const std::vector<int> v(members);
  // Allocated with new and not freed here, so the reference held by each static below stays usable
  // for the life of the process.
  return *new EnumeratedUnicodeProperty(v.data(), static_cast<int>(v.size()));
}

const EnumeratedUnicodeProperty& Quotes() {
  static const EnumeratedUnicodeProperty& set =
      MakeSet({0x0022, 0x02BA, 0x030E, 0x2018, 0x2019, 0x201A, 0x201B, 0x201C,
               0x201D, 0x201E, 0x201F, 0x2033, 0x2035, 0x275D, 0x275E, 0x301D,
               0x301E, 0x301F, 0xFF02});
  return set;
}
const EnumeratedUnicodeProperty& Hyphens() {
  static const EnumeratedUnicodeProperty& set =
      MakeSet({0x002D, 0x2010, 0x2011, 0x2012, 0x2013, 0x2014});
  return set;
}
const EnumeratedUnicodeProperty& SoftHyphens() {
  static const EnumeratedUnicodeProperty& set = MakeSet({0x00AD, 0x1806});
  return set;
}
const EnumeratedUnicodeProperty& Apostrophes() {
  static const EnumeratedUnicodeProperty& set = MakeSet({0x0027, 0x2019});
  return set;
}
const EnumeratedUnicodeProperty& Ignorables() {
  static const EnumeratedUnicodeProperty& set =
      MakeSet({0x00AD, 0x1806, 0x200C, 0x200D});
  return set;
}

bool InSet(const UnicodeProperty& set, const char* text, int len) {
  return IsOneCharacter(text, len) &&
         set.HoldsFor(absl::string_view(text, len));
}

}  // namespace

// Indexed by byte - 0x80. Entries 0x81, 0x8D, 0x8F, 0x90 and 0x9D hold their own index value.
const uint16_t EncodingUtils::kMicrosoft1252ToUcs2[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

int EncodingUtils::EncodeAsUTF8Char(int code, char* out) {
  if (!IsScalar(code)) {
    memcpy(out, kReplacement, 3);
    return 3;
  }
  const Rune rune = code;
  return runetochar(out, &rune);
}

std::string EncodingUtils::EncodeAsUTF8(const int* codes, int n) {
  std::string out;
  // Each code point yields at least one byte, so n is a lower bound; max keeps a negative n out of
  // reserve.
  out.reserve(std::max(n, 0));
  char buf[UTFmax];
  for (int i = 0; i < n; ++i) out.append(buf, EncodeAsUTF8Char(codes[i], buf));
  return out;
}

int EncodingUtils::Latin1CharToUTF8Char(char c, char* out) {
  if (!UniLib::IsValidLatin1(&c, 1)) {
    memcpy(out, kReplacement, 3);
    return 3;
  }
  const Rune rune = static_cast<uint8_t>(c);
  return runetochar(out, &rune);
}

std::string EncodingUtils::EncodeLatin1AsUTF8(const char* text, int len) {
  std::string out;
  out.reserve(std::max(len, 0));
  char buf[UTFmax];
  for (int i = 0; i < len; ++i)
    out.append(buf, Latin1CharToUTF8Char(text[i], buf));
  return out;
}

std::string EncodingUtils::EncodeLatin1AsUTF8(absl::string_view text) {
  return EncodeLatin1AsUTF8(text.data(), static_cast<int>(text.size()));
}

bool EncodingUtils::UTF8ToLatin1(const char* utf8, int len, char* out) {
  Rune rune;
  bool valid;
  const int n = Decode(utf8, len, &rune, &valid);
  // n != len rejects trailing bytes: "\xC3\xA9x" decodes 2 of 3 bytes. Empty input decodes nothing
  // and so is not valid.
  if (!valid || rune >= 256 || n != len) return false;
  const char byte = static_cast<char>(rune);
  if (!UniLib::IsValidLatin1(&byte, 1)) return false;
  *out = byte;
  return true;
}

int EncodingUtils::UCS2CharToUTF8Char(uint16_t c, char* out) {
  // C1 values are read as Windows-1252: 0x80 becomes U+20AC (E2 82 AC), while 0x81 maps to itself
  // and encodes as C2 81.
  if (c >= 0x80 && c <= 0x9F) c = kMicrosoft1252ToUcs2[c - 0x80];
  return EncodeAsUTF8Char(c, out);
}

int EncodingUtils::UTF8CharToUCS2Char(const char* utf8, int len,
                                      uint16_t* out) {
  Rune rune;
  bool valid;
  const int n = Decode(utf8, len, &rune, &valid);
  if (!valid || rune > 0xFFFF) return 0;
  *out = static_cast<uint16_t>(rune);
  return n;
}

int EncodingUtils::DecodeUTF8Char(const char* text, int* out) {
  Rune rune;
  // chartorune is given no bound, so the text must hold the complete character.
  const int n = chartorune(&rune, text);
  *out = rune;
  return n;
}

int EncodingUtils::DecodeUTF8Char(const char* text, int len, int* out) {
  Rune rune = Runeerror;
  // Preset so that *out holds U+FFFD if charntorune stores nothing, as for one byte of a two-byte
  // character.
  const int n = charntorune(&rune, text, len);
  *out = rune;
  return n;
}

void EncodingUtils::DecodeUTF8(const char* text, int len,
                               std::vector<int>* out) {
  out->clear();
  out->reserve(std::max(len, 0));
  int i = 0;
  while (i < len) {
    Rune rune;
    bool valid;
    const int n = Decode(text + i, len - i, &rune, &valid);
    // Every error pushes U+FFFD, since Decode presets it. For "a\xE2\x82" this gives 0x61, then
    // U+FFFD for the cut-off E2 and U+FFFD for the lone 82.
    out->push_back(rune);
    // After an error (a cut-off character included, for which nothing was
    // consumed) move on by one byte.
    i += valid ? n : 1;
  }
}

void EncodingUtils::DecodeUTF8(absl::string_view text, std::vector<int>* out) {
  DecodeUTF8(text.data(), static_cast<int>(text.size()), out);
}

std::vector<int> EncodingUtils::DecodeUTF8(absl::string_view text) {
  std::vector<int> out;
  DecodeUTF8(text, &out);
  return out;
}

bool EncodingUtils::IsBeginWithUTF8Char(const char* begin, const char* end,
                                        int* len) {
  if (begin >= end) {
    *len = 0;
    return false;
  }
  Rune rune;
  bool valid;
  const int n = Decode(begin, static_cast<int>(end - begin), &rune, &valid);
  *len = valid ? n : 1;
  return valid;
}

bool EncodingUtils::GetUnicodeForUTF8Char(const char* begin, const char* end,
                                          int* len, int* code) {
  *code = 0;
  if (begin >= end) {
    *len = 0;
    return false;
  }
  Rune rune;
  bool valid;
  const int n = Decode(begin, static_cast<int>(end - begin), &rune, &valid);
  *len = valid ? n : 1;
  if (valid) *code = rune;
  return valid;
}

bool EncodingUtils::IsUTF8String(const char* text, int len) {
  return UniLib::IsStructurallyValid(text, len);
}

bool EncodingUtils::IsTruncatedUTF8(const char* begin, const char* end,
                                    int* missing) {
  const int len = static_cast<int>(end - begin);
  const int complete = UniLib::CompleteCharLength(begin, len);
  *missing = len - complete;
  return complete < len;
}

bool EncodingUtils::IsASCII7BIT(const char* text, int text_len) {
  CHECK_GE(text_len, 0);
  // The length is checked before the pointer, so (nullptr, 0) returns true.
  if (text_len == 0) return true;
  CHECK(text != nullptr);
  for (int i = 0; i < text_len; ++i) {
    if (static_cast<uint8_t>(text[i]) >= 0x80) return false;
  }
  return true;
}

bool EncodingUtils::HasBothASCIIAndNonASCIIChars(const char* text, int len) {
  CHECK_GE(len, 0);
  if (len == 0) return false;
  CHECK(text != nullptr);
  bool ascii = false;
  bool non_ascii = false;
  for (int i = 0; i < len; ++i) {
    (static_cast<uint8_t>(text[i]) < 0x80 ? ascii : non_ascii) = true;
    if (ascii && non_ascii) return true;
  }
  return false;
}

int EncodingUtils::UTF8StrLen(absl::string_view text) {
  int n = 0;
  // Each byte that is not a continuation byte counts once, whether or not it begins a well-formed
  // character: "a\xE2\x82" counts a and E2, giving 2, and a lone 0x80 gives 0.
  for (const char c : text) n += !UniLib::IsTrailByte(c);
  return n;
}

int EncodingUtils::UTF8StrLen(const absl::Cord& text) {
  if (const auto flat = text.TryFlat(); flat.has_value())
    return UTF8StrLen(*flat);
  // The per-byte count keeps no state between fragments, so a character split across fragments is
  // still counted once, by its lead byte.
  CordReader reader(text);
  absl::string_view fragment;
  int n = 0;
  while (reader.ReadFragment(&fragment)) n += UTF8StrLen(fragment);
  return n;
}

int EncodingUtils::UTF8StrLen(const char* text, int len) {
  int count = 0;
  int i = 0;
  while (i < len && text[i] != '\0') {
    Rune rune;
    bool valid;
    const int n = Decode(text + i, len - i, &rune, &valid);
    if (!valid) break;
    i += n;
    ++count;
  }
  return count;
}

const char* EncodingUtils::AdvanceOneUTF8Character(const char* p) {
  return p + LeadLength(*p);
}

const char* EncodingUtils::AdvanceUTF8Characters(const char* p, int n) {
  // The NUL test runs before each step, but a cut-off character just before the NUL can still step
  // past it.
  for (int i = 0; i < n && *p != '\0'; ++i) p = AdvanceOneUTF8Character(p);
  return p;
}

const char* EncodingUtils::BackUpOneUTF8Character(const char* start,
                                                  const char* p) {
  if (p <= start) return start;
  --p;
  while (p > start && UniLib::IsTrailByte(*p)) --p;
  return p;
}

bool EncodingUtils::TruncateUTF8String(std::string* s, int n) {
  // n characters need at least n bytes, so a shorter string has nothing to cut; the long long cast
  // keeps n from being converted to size_t.
  if (static_cast<long long>(s->size()) < n) return false;
  // Bounded by the size, so that a character cut off at the end never steps
  // past it.
  size_t pos = 0;
  for (int i = 0; i < n && pos < s->size() && (*s)[pos] != '\0'; ++i)
    pos += LeadLength((*s)[pos]);
  // Reaching or passing the size means the first n characters cover everything: "abc\xE2" with n 4
  // steps to 6 and is left whole.
  if (pos >= s->size()) return false;
  s->erase(pos);
  return true;
}

int EncodingUtils::ClipUTF8String(char* text, int max_bytes) {
  const int n = static_cast<int>(strlen(text));
  if (n <= max_bytes) return n;
  // With 3 bytes or fewer there is no room for "..." after even one byte, so the text is emptied.
  if (max_bytes <= 3) {
    text[0] = '\0';
    return 0;
  }
  // Ill-formed bytes become '?' in place, keeping the length, so the LeadLength steps below walk
  // well-formed text: "ab\xFF" "cdefgh" clipped to 7 becomes "ab?c...".
  UniLib::CoerceToInterchangeValid(text, n, '?', text, n);
  const int limit = max_bytes - 3;
  // The walk starts at most 12 bytes before max_bytes, backed up to a lead byte so that it steps
  // on character boundaries.
  int pos = std::max(0, max_bytes - 12);
  while (pos > 0 && UniLib::IsTrailByte(text[pos])) --pos;
  while (pos < limit) {
    const int len = LeadLength(text[pos]);
    if (pos + len > limit) break;
    // The walk stops before whitespace or before a character that would pass limit. For "hello
    // world foo" with max_bytes 10, limit is 7 and the walk stops at the space at 5, giving
    // "hello..." and returning 8.
    if (UnicodeProps::IsUTF8Whitespace(absl::string_view(text + pos, n - pos)))
      break;
    pos += len;
  }
  if (pos == 0) {
    text[0] = '\0';
    return 0;
  }
  // Copies the NUL as well; since pos <= max_bytes - 3 and n > max_bytes, the four bytes stay
  // inside the original n + 1.
  memcpy(text + pos, "...", 4);
  return pos + 3;
}

void EncodingUtils::ClipUTF8String(std::string* text, int max_bytes) {
  // The appended NUL terminates the buffer for strlen in the pointer form; resize then drops it
  // along with everything past the clip.
  text->push_back('\0');
  text->resize(ClipUTF8String(text->data(), max_bytes));
}

void EncodingUtils::ConvertToHtmlEntityDetectCopyASCII(const char* text,
                                                       int len,
                                                       std::string* out) {
  out->clear();
  std::string scratch;
  // The view may point into scratch, which must outlive it; ill-formed bytes come out as spaces.
  const absl::string_view valid = UniLib::MaybeCoerceToStructurallyValid(
      absl::string_view(text, std::max(len, 0)), &scratch, ' ');
  size_t i = 0;
  while (i < valid.size()) {
    if (static_cast<uint8_t>(valid[i]) < 0x80) {
      out->push_back(valid[i++]);
      continue;
    }
    Rune rune;
    const int n = charntorune(&rune, valid.data() + i,
                              static_cast<int>(valid.size() - i));
    absl::StrAppend(out, "&#", rune, ";");
    // max guarantees progress even if charntorune returned 0.
    i += std::max(n, 1);
  }
}

bool EncodingUtils::IsUTF8Quote(const char* text, int len) {
  return InSet(Quotes(), text, len);
}
bool EncodingUtils::IsUTF8Hyphen(const char* text, int len) {
  return InSet(Hyphens(), text, len);
}
bool EncodingUtils::IsUTF8SoftHyphen(const char* text, int len) {
  return InSet(SoftHyphens(), text, len);
}
bool EncodingUtils::IsUTF8Apostrophe(const char* text, int len) {
  return InSet(Apostrophes(), text, len);
}
bool EncodingUtils::IsUTF8Ignore(const char* text, int len) {
  return InSet(Ignorables(), text, len);
}
bool EncodingUtils::IsUTF8Whitespace(const char* text, int len) {
  return InSet(*UnicodeProps::Whitespace(), text, len);
}
bool EncodingUtils::IsQuote(int codepoint) {
  return Quotes().HoldsFor(codepoint);
}
bool EncodingUtils::IsHyphen(int codepoint) {
  return Hyphens().HoldsFor(codepoint);
}
bool EncodingUtils::IsSoftHyphen(int codepoint) {
  return SoftHyphens().HoldsFor(codepoint);
}
bool EncodingUtils::IsApostrophe(int codepoint) {
  return Apostrophes().HoldsFor(codepoint);
}
bool EncodingUtils::IsIgnore(int codepoint) {
  return Ignorables().HoldsFor(codepoint);
}

bool EncodingUtils::HasCJKChars(const char* text, int len) {
  // SpanNot gives the length of the prefix with no CJK letter; a shorter span means one was found.
  return UnicodeProps::CJKLetter()->SpanNot(text, len) != len;
}

bool EncodingUtils::HasThaiChars(const char* text, int len) {
  return UnicodeProps::ThaiLetter()->SpanNot(text, len) != len;
}

bool EncodingUtils::IsFirstLetterCJK(const char* text, int len) {
  if (len <= 0) return false;
  // Clamping to len makes a cut-off first character fail the validity test instead of being read
  // past the end.
  const int n = std::min(LeadLength(text[0]), len);
  return UniLib::IsStructurallyValid(text, n) &&
         UnicodeProps::IsUTF8CJKLetter(absl::string_view(text, n));
}

bool EncodingUtils::IsLastLetterCJK(const char* text, int len) {
  if (len <= 0) return false;
  // The last character starts at the nearest lead byte; for "x\xB8\x80" that is x, and the 3-byte
  // run then fails validity.
  const char* last = BackUpOneUTF8Character(text, text + len);
  const int n = static_cast<int>(text + len - last);
  return UniLib::IsStructurallyValid(last, n) &&
         UnicodeProps::IsUTF8CJKLetter(absl::string_view(last, n));
}
