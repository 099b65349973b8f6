/*
 * Checks EncodingUtils with tables of inputs and expected bytes, code points or counts for each
 * group of helpers, compares the Windows-1252 table with ICU's converter, and scans every code
 * point to pin the size of each named set. Cut-off text is passed in exact-size heap buffers so
 * that the address sanitizer can see any read past the end. The death tests pin the CHECK messages
 * for bad arguments.
 */
#include "i18n/utf8/encodingutils.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace {

// Four bytes hold any result, since every value, U+FFFD included, encodes to at most 4 bytes.
std::string Encode(int code) {
  char buf[4];
  return std::string(buf, EncodingUtils::EncodeAsUTF8Char(code, buf));
}

std::string Ucs2(uint16_t c) {
  char buf[4];
  return std::string(buf, EncodingUtils::UCS2CharToUTF8Char(c, buf));
}

TEST(EncodingUtilsTest, EncodesCodePointsWithReplacement) {
  const struct {
    int code;
    std::string want;
  } cases[] = {
      {0x41, "A"},
      {0xE9, "\xC3\xA9"},
      {0x20AC, "\xE2\x82\xAC"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {-1, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.code), c.want) << c.code;
  // The surrogate in the middle becomes U+FFFD while its neighbours encode normally.
  const int codes[] = {0x61, 0xD800, 0x20AC};
  EXPECT_EQ(EncodingUtils::EncodeAsUTF8(codes, 3), "a\xEF\xBF\xBD\xE2\x82\xAC");
  // 0x0B is not valid Latin-1 and becomes U+FFFD; 0xE9 becomes C3 A9.
  EXPECT_EQ(EncodingUtils::EncodeLatin1AsUTF8("\x41\x0B\xE9", 3),
            "A\xEF\xBF\xBD\xC3\xA9");
  EXPECT_EQ(EncodingUtils::EncodeLatin1AsUTF8(absl::string_view("\t")), "\t");
}

TEST(EncodingUtilsTest, Windows1252TableMatchesIcu) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU's windows-1252 converter is the reference for the table.
  UConverter* converter = ucnv_open("windows-1252", &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  for (int b = 0x80; b <= 0x9F; ++b) {
    const char in = static_cast<char>(b);
    UChar out[4];
    status = U_ZERO_ERROR;
    const int n = ucnv_toUChars(converter, out, 4, &in, 1, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    // Each byte decodes to exactly one UTF-16 unit, which the comparison below relies on.
    ASSERT_EQ(n, 1);
    const bool unassigned =
        b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    // ICU marks the unassigned bytes with a substitute; the table maps them to
    // themselves.
    EXPECT_EQ(EncodingUtils::kMicrosoft1252ToUcs2[b - 0x80],
              unassigned ? b : out[0])
        << std::hex << b;
  }
  ucnv_close(converter);
  EXPECT_EQ(Ucs2(0x80), "\xE2\x82\xAC");
  // 0x81 is unassigned and maps to itself, encoded as C2 81; 0x9F maps to U+0178, encoded as C5
  // B8.
  EXPECT_EQ(Ucs2(0x81), "\xC2\x81");
  EXPECT_EQ(Ucs2(0x9F), "\xC5\xB8");
  // A surrogate value cannot be encoded and gives U+FFFD.
  EXPECT_EQ(Ucs2(0xD812), "\xEF\xBF\xBD");
  EXPECT_EQ(Ucs2(0x41), "A");
}

TEST(EncodingUtilsTest, DecodesSingleCharacters) {
  char latin1 = 0;
  EXPECT_TRUE(EncodingUtils::UTF8ToLatin1("\xC3\xA9", 2, &latin1));
  EXPECT_EQ(latin1, '\xE9');
  EXPECT_FALSE(EncodingUtils::UTF8ToLatin1("\xC3\xA9x", 3,
                                           &latin1));  // Not one character.
  EXPECT_FALSE(
      EncodingUtils::UTF8ToLatin1("\xE2\x82\xAC", 3, &latin1));  // Above 255.
  EXPECT_FALSE(
      EncodingUtils::UTF8ToLatin1("\x0B", 1, &latin1));  // Not valid Latin-1.
  EXPECT_FALSE(EncodingUtils::UTF8ToLatin1("", 0, &latin1));

  uint16_t ucs2 = 7;
  EXPECT_EQ(EncodingUtils::UTF8CharToUCS2Char("\xE2\x82\xAC", 3, &ucs2), 3);
  EXPECT_EQ(ucs2, 0x20AC);
  EXPECT_EQ(EncodingUtils::UTF8CharToUCS2Char("\xEF\xBF\xBD", 3, &ucs2),
            3);  // A real U+FFFD.
  // Reset so that the failing calls below can show they leave *out untouched.
  ucs2 = 7;
  // U+1F600 needs more than 16 bits, so the call fails even though the bytes are well-formed.
  EXPECT_EQ(EncodingUtils::UTF8CharToUCS2Char("\xF0\x9F\x98\x80", 4, &ucs2), 0);
  EXPECT_EQ(EncodingUtils::UTF8CharToUCS2Char("\xFF", 1, &ucs2), 0);
  EXPECT_EQ(EncodingUtils::UTF8CharToUCS2Char("\xE2\x82", 2, &ucs2), 0);
  EXPECT_EQ(ucs2, 7);

  int len = -1;
  int code = -1;
  const char text[] = "\xE2\x82\xAC\xFF";
  EXPECT_TRUE(
      EncodingUtils::GetUnicodeForUTF8Char(text, text + 4, &len, &code));
  EXPECT_EQ(len, 3);
  EXPECT_EQ(code, 0x20AC);
  // text + 3 is the lone 0xFF: not valid, so len is 1 for a one-byte skip and code is reset to 0.
  EXPECT_FALSE(
      EncodingUtils::GetUnicodeForUTF8Char(text + 3, text + 4, &len, &code));
  EXPECT_EQ(len, 1);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(
      EncodingUtils::IsBeginWithUTF8Char(text, text + 2, &len));  // Cut off.
  EXPECT_EQ(len, 1);
  EXPECT_FALSE(EncodingUtils::IsBeginWithUTF8Char(text, text, &len));
  EXPECT_EQ(len, 0);
  EXPECT_EQ(EncodingUtils::DecodeUTF8Char("\xC3\xA9", &code), 2);
  EXPECT_EQ(code, 0xE9);
  // With only one of the two bytes, charntorune decodes nothing and returns 0.
  EXPECT_EQ(EncodingUtils::DecodeUTF8Char("\xC3\xA9", 1, &code), 0);
}

TEST(EncodingUtilsTest, DecodesArraysAndCounts) {
  const struct {
    std::string text;
    std::vector<int> codes;
    int str_len;      // UTF8StrLen(view): non-continuation bytes.
    int decoded_len;  // UTF8StrLen(pointer, length): characters before an
                      // error.
  } cases[] = {
      {"a\xE2\x82", {0x61, 0xFFFD, 0xFFFD}, 2, 1},
      {"a\xC3\xA9\xE2\x82\xAC", {0x61, 0xE9, 0x20AC}, 3, 3},
      {"\x80", {0xFFFD}, 0, 0},
      {"\xEF\xBF\xBD"
       "b",
       {0xFFFD, 0x62},
       2,
       2},
      {std::string("ab\0c", 4), {0x61, 0x62, 0, 0x63}, 4, 2},
      {"", {}, 0, 0},
  };
  // For "a\xE2\x82" DecodeUTF8 gives a, then U+FFFD for the cut-off E2 and for 82; the view count
  // is 2 (a and E2), the decoding count 1. For "ab\0c" the view form counts the NUL while the
  // pointer form stops there.
  for (const auto& c : cases) {
    SCOPED_TRACE(absl::CHexEscape(c.text));
    EXPECT_EQ(EncodingUtils::DecodeUTF8(c.text), c.codes);
    EXPECT_EQ(EncodingUtils::UTF8StrLen(absl::string_view(c.text)), c.str_len);
    EXPECT_EQ(EncodingUtils::UTF8StrLen(c.text.data(),
                                        static_cast<int>(c.text.size())),
              c.decoded_len);
    // A single-fragment Cord must agree with the view count.
    EXPECT_EQ(EncodingUtils::UTF8StrLen(absl::Cord(c.text)), c.str_len);
  }
  // The euro sign sits at offsets 300-302 and the fragments split it after each byte, so its lead
  // byte is counted in one fragment and its continuation bytes are seen apart from it: 300 + 1 +
  // 300 = 601.
  const std::string long_text =
      std::string(300, 'x') + "\xE2\x82\xAC" + std::string(300, 'y');
  EXPECT_EQ(EncodingUtils::UTF8StrLen(
                absl::MakeFragmentedCord<std::vector<std::string>>(
                    {long_text.substr(0, 301), long_text.substr(301, 1),
                     long_text.substr(302)})),
            601);
}

TEST(EncodingUtilsTest, ByteClassesAndTruncation) {
  // A null pointer is allowed when the length is 0.
  EXPECT_TRUE(EncodingUtils::IsASCII7BIT(nullptr, 0));
  EXPECT_TRUE(EncodingUtils::IsASCII7BIT("abc", 3));
  EXPECT_FALSE(EncodingUtils::IsASCII7BIT("ab\xC3\xA9", 4));
  EXPECT_FALSE(EncodingUtils::HasBothASCIIAndNonASCIIChars("", 0));
  EXPECT_FALSE(EncodingUtils::HasBothASCIIAndNonASCIIChars("\xC3\xA9", 2));
  EXPECT_TRUE(EncodingUtils::HasBothASCIIAndNonASCIIChars("a\xC3\xA9", 3));
  EXPECT_TRUE(EncodingUtils::IsUTF8String("a\xC3\xA9", 3));
  EXPECT_FALSE(EncodingUtils::IsUTF8String("a\xC3", 2));

  int missing = -1;
  const char cut[] = "a\xE2\x82";
  EXPECT_TRUE(EncodingUtils::IsTruncatedUTF8(cut, cut + 3, &missing));
  // The partial character E2 82 is 2 bytes long.
  EXPECT_EQ(missing, 2);
  EXPECT_FALSE(EncodingUtils::IsTruncatedUTF8(cut, cut + 1, &missing));
  EXPECT_EQ(missing, 0);

  const char text[] = "a\xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(EncodingUtils::AdvanceOneUTF8Character(text + 1), text + 3);
  // Two characters from the start: a (1 byte) and é (2 bytes) end at offset 3.
  EXPECT_EQ(EncodingUtils::AdvanceUTF8Characters(text, 2), text + 3);
  EXPECT_EQ(EncodingUtils::AdvanceUTF8Characters(text, 9),
            text + 6);  // Stops at the terminator.
  // Backing up from the end skips AC and 82 to the lead byte E2.
  EXPECT_EQ(EncodingUtils::BackUpOneUTF8Character(text, text + 6), text + 3);
  EXPECT_EQ(EncodingUtils::BackUpOneUTF8Character(text, text), text);

  // "ab" with n 5 is shorter than n and returns false at once; "a\xE2" with n 1 stops at offset 1,
  // inside the size, and cuts the cut-off E2.
  const struct {
    std::string in;
    int n;
    bool cut;
    std::string out;
  } truncations[] = {
      {"a\xC3\xA9\xE2\x82\xAC", 2, true, "a\xC3\xA9"},
      {"a\xC3\xA9\xE2\x82\xAC", 3, false, "a\xC3\xA9\xE2\x82\xAC"},
      {"ab", 5, false, "ab"},
      {"abc\xE2", 4, false,
       "abc\xE2"},  // A cut-off last character never steps past the size.
      {"a\xE2", 1, true, "a"},
  };
  for (const auto& t : truncations) {
    SCOPED_TRACE(absl::CHexEscape(t.in));
    // An exact-size heap copy, so that the address sanitizer sees a read past
    // the end.
    std::string s = t.in;
    s.shrink_to_fit();
    EXPECT_EQ(EncodingUtils::TruncateUTF8String(&s, t.n), t.cut);
    EXPECT_EQ(s, t.out);
  }
}

// For the alphabet with max_bytes 20, limit is 17 and the walk starts at 8 and finds no space, so
// 17 letters and "..." remain; of three euro signs with 8 bytes only one fits, since a second
// would end at 6, past limit 5.
TEST(EncodingUtilsTest, ClipsAtWordBreaksAndCharacterBoundaries) {
  const struct {
    std::string in;
    int max_bytes;
    std::string out;
  } cases[] = {
      {"hello world foo", 10, "hello..."},
      {"hello world foo", 15, "hello world foo"},
      {"hello world foo", 3, ""},
      {"abcdefghijklmnopqrstuvwxyz", 20, "abcdefghijklmnopq..."},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 8,
       "\xE2\x82\xAC..."},   // Only whole characters fit.
      {" abcdefgh", 5, ""},  // The walk ends at the start.
      {"ab\xFF"
       "cdefgh",
       7, "ab?c..."},  // Repaired first.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " " + std::to_string(c.max_bytes));
    std::string s = c.in;
    EncodingUtils::ClipUTF8String(&s, c.max_bytes);
    EXPECT_EQ(s, c.out);
  }
  char buf[] = "hello world foo";
  // The pointer form returns the new length: 5 kept bytes plus 3 for "...".
  EXPECT_EQ(EncodingUtils::ClipUTF8String(buf, 10), 8);
  EXPECT_STREQ(buf, "hello...");
}

TEST(EncodingUtilsTest, HtmlEntities) {
  // Prior contents are discarded, not appended to.
  std::string out = "old";
  EncodingUtils::ConvertToHtmlEntityDetectCopyASCII("a\xC3\xA9", 3, &out);
  EXPECT_EQ(out, "a&#233;");
  EncodingUtils::ConvertToHtmlEntityDetectCopyASCII("\xF0\x9F\x98\x80<\xFF", 6,
                                                    &out);
  // The emoji becomes its decimal code point 128512, < is copied as ASCII, and 0xFF is read as a
  // space.
  EXPECT_EQ(out, "&#128512;< ");
}

TEST(EncodingUtilsTest, NamedSets) {
  EXPECT_TRUE(EncodingUtils::IsUTF8Quote("\xE2\x80\x9C", 3));
  // A quote followed by A is two characters, so it is not a member.
  EXPECT_FALSE(
      EncodingUtils::IsUTF8Quote("\xE2\x80\x9C"
                                 "A",
                                 4));
  // A cut-off quote and empty text are never members.
  EXPECT_FALSE(EncodingUtils::IsUTF8Quote("\xE2\x80", 2));
  EXPECT_FALSE(EncodingUtils::IsUTF8Quote("", 0));
  EXPECT_TRUE(EncodingUtils::IsUTF8Quote("\"", 1));
  EXPECT_TRUE(EncodingUtils::IsUTF8Hyphen("-", 1));
  EXPECT_TRUE(EncodingUtils::IsUTF8SoftHyphen("\xC2\xAD", 2));
  EXPECT_TRUE(EncodingUtils::IsUTF8Apostrophe("'", 1));
  EXPECT_TRUE(EncodingUtils::IsUTF8Ignore("\xE2\x80\x8D", 3));
  EXPECT_TRUE(EncodingUtils::IsUTF8Whitespace("\xE3\x80\x80", 3));
  // Two spaces are two characters, not one whitespace character.
  EXPECT_FALSE(EncodingUtils::IsUTF8Whitespace("  ", 2));

  // Each predicate is run on every code point up to U+10FFFF, so the counts pin the exact size of
  // each set; -1 and a surrogate must also fall outside.
  const struct {
    bool (*is)(int);
    int count;
  } sets[] = {{EncodingUtils::IsQuote, 19},
              {EncodingUtils::IsHyphen, 6},
              {EncodingUtils::IsSoftHyphen, 2},
              {EncodingUtils::IsApostrophe, 2},
              {EncodingUtils::IsIgnore, 4}};
  for (const auto& s : sets) {
    int members = 0;
    for (int c = 0; c <= 0x10FFFF; ++c) members += s.is(c);
    EXPECT_EQ(members, s.count);
    EXPECT_FALSE(s.is(-1));
    EXPECT_FALSE(s.is(0xD800));
  }

  EXPECT_TRUE(EncodingUtils::HasCJKChars("ab\xE4\xB8\x80", 5));
  EXPECT_FALSE(EncodingUtils::HasCJKChars("abc", 3));
  EXPECT_TRUE(EncodingUtils::HasThaiChars("x\xE0\xB8\x81", 4));
  // Cut-off bytes do not count as a Thai letter.
  EXPECT_FALSE(EncodingUtils::HasThaiChars("x\xE2\x82", 3));
  EXPECT_TRUE(EncodingUtils::IsFirstLetterCJK("\xE4\xB8\x80x", 4));
  // The first character is cut off, so it fails validity.
  EXPECT_FALSE(EncodingUtils::IsFirstLetterCJK("\xE4\xB8", 2));
  EXPECT_FALSE(EncodingUtils::IsFirstLetterCJK("x\xE4\xB8\x80", 4));
  EXPECT_TRUE(EncodingUtils::IsLastLetterCJK("x\xE4\xB8\x80", 4));
  // Backing up over B8 and 80 reaches x, and "x\xB8\x80" as one character is ill-formed.
  EXPECT_FALSE(EncodingUtils::IsLastLetterCJK("x\xB8\x80", 3));
  EXPECT_FALSE(EncodingUtils::IsLastLetterCJK("", 0));
}

TEST(EncodingUtilsTest, CutOffTextIsNeverReadPastItsEnd) {
  for (const std::string bad :
       {"\xE2", "\xE2\x82", "\xF0\x9F\x98", "\xC3", "\x80", "\xFF"}) {
    SCOPED_TRACE(absl::CHexEscape(bad));
    const int n = static_cast<int>(bad.size());
    // A heap buffer of exactly n bytes with no terminator, so any read past the text lands outside
    // the allocation.
    std::unique_ptr<char[]> exact(new char[n]);
    memcpy(exact.get(), bad.data(), n);
    const char* p = exact.get();
    int len;
    int code;
    uint16_t ucs2;
    char latin1;
    std::string out;
    EncodingUtils::IsBeginWithUTF8Char(p, p + n, &len);
    EncodingUtils::GetUnicodeForUTF8Char(p, p + n, &len, &code);
    EncodingUtils::UTF8CharToUCS2Char(p, n, &ucs2);
    EncodingUtils::UTF8ToLatin1(p, n, &latin1);
    EncodingUtils::DecodeUTF8(absl::string_view(p, n));
    EncodingUtils::UTF8StrLen(p, n);
    EncodingUtils::IsTruncatedUTF8(p, p + n, &len);
    EncodingUtils::ConvertToHtmlEntityDetectCopyASCII(p, n, &out);
    // Besides reading only the given bytes, the set tests must reject every cut-off or ill-formed
    // input.
    EXPECT_FALSE(EncodingUtils::IsUTF8Quote(p, n));
    EXPECT_FALSE(EncodingUtils::IsUTF8Whitespace(p, n));
    EncodingUtils::HasCJKChars(p, n);
    EncodingUtils::HasThaiChars(p, n);
    EXPECT_FALSE(EncodingUtils::IsFirstLetterCJK(p, n));
    EXPECT_FALSE(EncodingUtils::IsLastLetterCJK(p, n));
  }
}

// The expected messages are the CHECK texts for a negative length and for a null pointer with a
// positive length.
TEST(EncodingUtilsDeathTest, ByteClassTestsCheckTheirArguments) {
  EXPECT_DEATH(EncodingUtils::IsASCII7BIT("a", -1),
               "Check failed: text_len >= 0");
  EXPECT_DEATH(EncodingUtils::IsASCII7BIT(nullptr, 1),
               "Check failed: text != nullptr");
  EXPECT_DEATH(EncodingUtils::HasBothASCIIAndNonASCIIChars("a", -1),
               "Check failed: len >= 0");
  EXPECT_DEATH(EncodingUtils::HasBothASCIIAndNonASCIIChars(nullptr, 2),
               "Check failed: text != nullptr");
}

}  // namespace
