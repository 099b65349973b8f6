/*
 * Tests the UTF-8 letter-case functions: lowercasing and uppercasing of strings and single
 * characters, first-character case checks, capitalization classes, case-insensitive comparison and
 * fingerprints, and full-width and half-width conversions. ScopedJaNormalize sets the ja_normalize
 * flag for one scope, and its FlagSaver restores the old value when the scope ends, so a single
 * test can run the lowercasing calls under both settings. Some tests copy input into exact-size
 * heap buffers so that the address sanitizer reports a read past the input. Others capture the log
 * to check what is reported for ill-formed or refused input.
 */
#include "i18n/utf8/letter_case.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>
#include <string>

#include "absl/flags/reflection.h"
#include "absl/strings/escaping.h"
#include "base/commandlineflags.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "util/utf8/rune.h"
#include "util/utf8/utf8_test_util.h"

namespace {

using utf8_testing::Utf8;

// Sets --ja_normalize through the flag library for the life of the object.
class ScopedJaNormalize {
 public:
  // SetCommandLineOption returns an empty string when it cannot set the flag, so this expectation
  // catches a wrong flag name or a rejected value.
  explicit ScopedJaNormalize(bool value) {
    EXPECT_FALSE(
        SetCommandLineOption("ja_normalize", value ? "true" : "false").empty());
  }

 private:
  // As a member, the saver is constructed before the constructor body runs, so its snapshot holds
  // the value from before the change. Its destructor puts that value back.
  absl::FlagSaver saver_;
};

TEST(LetterCaseTest, LegacyLowercaseFollowsTheFlagOnEveryCall) {
  const std::string kana = "\xEF\xBD\xB6\xEF\xBE\x9E";  // ｶﾞ
  // Runs before either scope, so it sees the flag's default value.
  EXPECT_EQ(UTF8LowerString("\xEF\xBC\xA1"), "a");      // Full-width A.
  {
    ScopedJaNormalize on(true);
    // With the flag on, the two half-width code points (6 bytes) become one full-width code point
    // (3 bytes), so the output is shorter than the input.
    EXPECT_EQ(UTF8LowerString(kana), "\xE3\x82\xAC");  // ガ
    // The deprecated overload, called with a null second argument, follows the flag in the same
    // way.
    EXPECT_EQ(util_utf8_deprecated::UTF8LowerString(kana, nullptr),
              "\xE3\x82\xAC");
  }
  {
    ScopedJaNormalize off(false);
    // With the flag off, the kana come back unchanged through the string form, the
    // pointer-and-length form and the buffer form below.
    EXPECT_EQ(UTF8LowerString(kana), kana);
    EXPECT_EQ(UTF8ToLower(kana.data(), static_cast<int>(kana.size())), kana);
    // 16 bytes leaves room for the 6-byte input, so the buffer form is not cut short.
    char dst[16];
    int written = 0;
    UTF8ToLower(kana.data(), static_cast<int>(kana.size()), dst, sizeof(dst),
                &written);
    EXPECT_EQ(std::string(dst, written), kana);
  }
  // Mixed ASCII and two-byte letters. Lowering and then uppercasing in place gives back the
  // all-uppercase spelling, and the byte lengths stay the same.
  std::string s = "HeLLo \xC3\x89T\xC3\x89";
  UTF8LowerString(&s);
  EXPECT_EQ(s, "hello \xC3\xA9t\xC3\xA9");
  UTF8UpperString(&s);
  EXPECT_EQ(s, "HELLO \xC3\x89T\xC3\x89");
  EXPECT_EQ(UTF8ToUpper("abc", 3), "ABC");
}

TEST(LetterCaseTest, InPlaceLowercaseNeverOutgrowsItsBuffer) {
  char text[] = "ABC\xC3\x89";
  int new_len = 0;
  // Each character here keeps its byte length when lowered, so the new length stays 5 and the
  // change fits in place.
  util_utf8_deprecated::UTF8ToLower(text, 5, &new_len);
  EXPECT_EQ(new_len, 5);
  EXPECT_EQ(std::string(text, 5), "abc\xC3\xA9");

  // U+023A lowercases to the 3-byte U+2C65: refused, text unchanged.
  std::unique_ptr<char[]> grows(new char[2]{'\xC8', '\xBA'});
  // Captures the log so the refusal message can be checked below.
  vt_testing::ScopedLogCapture logs;
  util_utf8_deprecated::UTF8ToLower(
      reinterpret_cast<unsigned char*>(grows.get()), 2, &new_len);
  // A new length of -1 reports the refusal.
  EXPECT_EQ(new_len, -1);
  EXPECT_EQ(std::string(grows.get(), 2), "\xC8\xBA");
  EXPECT_TRUE(logs.Contains("does not fit in place"));
}

TEST(LetterCaseTest, SingleCharacters) {
  char dst[8];
  int consumed = -1;
  int written = -1;
  // Arguments are source, destination, source length and destination length. Only the first
  // character is converted, so 1 byte is consumed out of 2.
  UTF8CharToLower("AB", dst, 2, 4, &consumed, &written);
  EXPECT_EQ(std::string(dst, written), "a");
  EXPECT_EQ(consumed, 1);
  UTF8CharToUpper("\xC3\xA9x", dst, 3, 4, &consumed, &written);
  EXPECT_EQ(std::string(dst, written), "\xC3\x89");
  EXPECT_EQ(consumed, 2);
  // This overload takes no destination length. A source length of 0 converts nothing and reports 0
  // for both counts.
  UTF8CharToLower("x", dst, 0, &consumed, &written);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(written, 0);
  // A destination length of 0 leaves no room, so nothing is consumed even though one source byte
  // is available.
  UTF8CharConvertCase("x", dst, 1, 0, &consumed, &written, UPPERCASE);
  EXPECT_EQ(consumed, 0);
  const unsigned char upper_e[] = {0xC3, 0x89};
  unsigned char lower_e[4];
  // The unsigned char overload gives the same result as the char form: the two-byte uppercase
  // letter lowers to two bytes.
  UTF8CharToLower(upper_e, lower_e, 2, &consumed, &written);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lower_e), written), "\xC3\xA9");

  vt_testing::ScopedLogCapture logs;
  // A lone lead byte in an exact 1-byte heap buffer, so any read past it is caught. It is consumed
  // as one byte and written as one space, and exactly one log line shows it both raw and in hex.
  std::unique_ptr<char[]> cut(new char[1]{'\xC3'});
  UTF8CharToUpper(cut.get(), dst, 1, 4, &consumed, &written);
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(dst[0], ' ');
  ASSERT_EQ(logs.texts().size(), 1u);
  EXPECT_EQ(logs.texts()[0], "Invalid UTF-8: [\xC3]  Hex: [c3]");

  std::string s =
      "\xC3\xA9"
      "clair";
  // Only the first character is uppercased. Here it is two bytes long and keeps that length, and
  // the rest of the string is left alone.
  UTF8UpperFirstChar(&s);
  EXPECT_EQ(s,
            "\xC3\x89"
            "clair");
  std::string empty;
  // An empty string is accepted and stays empty.
  UTF8UpperFirstChar(&empty);
  EXPECT_EQ(empty, "");
}

TEST(LetterCaseTest, FirstCharacterTests) {
  EXPECT_TRUE(UTF8IsFirstCharUpper("Abc"));
  // The length argument bounds the read: with 2 the whole two-byte letter is seen, and with 1 it
  // is cut off and counts as not uppercase.
  EXPECT_TRUE(UTF8IsFirstCharUpper("\xC3\x89", 2));
  EXPECT_FALSE(UTF8IsFirstCharUpper("\xC3\x89", 1));  // Cut off.
  EXPECT_FALSE(UTF8IsFirstCharUpper(""));
  EXPECT_FALSE(UTF8IsFirstCharUpper("A", 0));
  EXPECT_TRUE(UTF8IsFirstCharLower("abc"));
  // An invalid first byte is neither lowercase nor uppercase, even though a lowercase letter
  // follows it.
  EXPECT_FALSE(
      UTF8IsFirstCharLower("\xFF"
                           "a"));
  // The titlecase check also needs the whole character; cut to 1 byte, it fails.
  EXPECT_TRUE(UTF8IsFirstCharTitlecase("\xC7\x85x"));  // U+01C5.
  EXPECT_FALSE(UTF8IsFirstCharTitlecase("\xC7\x85", 1));
  EXPECT_TRUE(UnicodeProps::IsUTF8Upper("\xC3\x89"));
  EXPECT_FALSE(UnicodeProps::IsUTF8Upper("\xC3"));
  EXPECT_TRUE(UnicodeProps::IsUTF8Lower("\xC3\xA9"));
  EXPECT_FALSE(UnicodeProps::IsUTF8Lower(""));
}

// Classes as the table shows them: 0 all lowercase, 1 all uppercase, 2 first letter uppercase and
// the rest lowercase, 3 mixed, 4 no letters. Leading non-letters are skipped ("1 hello" gives 0).
// A titlecase letter at the start counts as uppercase ("ǅello" gives 2, "ǅE" gives 1), but later
// in the text it leaves an all-lowercase string at 0. An invalid byte does not stop the scan: "a",
// an invalid byte, then "B" gives 3.
TEST(LetterCaseTest, CapitalizationClasses) {
  const struct {
    std::string text;
    int want;
  } cases[] = {
      {"Hello", 2},
      {"HELLO", 1},
      {"hello", 0},
      {"hELLO", 3},
      {"HeLLo", 3},
      {"Hello wORLd", 3},
      {"123", 4},
      {"", 4},
      {"h", 0},
      {"H", 1},
      {"1 hello", 0},
      {"hello w\xC7\x85", 0},
      {"\xC7\x85"
       "ello",
       2},
      {"\xC7\x85"
       "E",
       1},
      {"a\xFF"
       "B",
       3},
      {"HE\xC3\xA9", 3},
  };
  for (const auto& c : cases) {
    // The hex-escaped text labels a failing case, since several inputs are not printable.
    EXPECT_EQ(GetCapitalizationFromUTF8String(c.text.data(),
                                              static_cast<int>(c.text.size())),
              c.want)
        << absl::CHexEscape(c.text);
  }
}

TEST(LetterCaseTest, CapitalizationLogsIllFormedTextOncePerMinute) {
  vt_testing::ScopedLogCapture logs;
  // Three calls in quick succession, well within a minute, may log at most once. The check also
  // allows no log line at all.
  for (int i = 0; i < 3; ++i) GetCapitalizationFromUTF8String("a\xFF", 2);
  EXPECT_LE(
      logs.Count(
          "GetCapitalizationFromUTF8String: ill-formed UTF-8 encountered"),
      1);
}

TEST(LetterCaseTest, IgnoreCaseComparison) {
  const struct {
    std::string a;
    std::string b;
    int sign;
  } cases[] = {
      {"ABC", "abc", 0},
      {"a", "\xC3\xA9", -1},  // 1 byte against 2.
      {"b", "a", 1},
      {"", "", 0},
      {"", "a", -1},
      {"ab", "a", 1},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", 0},
      {"a\xE2", "A\xE2", 0},  // A cut-off last character compares by its bytes.
      {"a\xE2\x82", "a\xE2", 1},
      {"\xFF", "\xFE", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(absl::CHexEscape(c.a) + " " + absl::CHexEscape(c.b));
    // Exact-size heap copies, so that the address sanitizer sees a read past
    // the end.
    std::unique_ptr<char[]> a(new char[c.a.size() + 1]);
    // The extra byte also keeps the allocation non-empty for the empty-string cases.
    std::unique_ptr<char[]> b(new char[c.b.size() + 1]);
    memcpy(a.get(), c.a.data(), c.a.size());
    memcpy(b.get(), c.b.data(), c.b.size());
    const int got =
        UTF8CompareIgnoreCase(absl::string_view(a.get(), c.a.size()),
                              absl::string_view(b.get(), c.b.size()));
    // Only the sign of the result is specified, so it is reduced to -1, 0 or 1 before the
    // comparison.
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
  }
  // Fingerprints fold case, two-byte letters included, so both spellings give the same value. The
  // overload that takes a length agrees with the string form.
  EXPECT_EQ(UTF8FingerprintIgnoreCase("HeLLo \xC3\x89"),
            UTF8FingerprintIgnoreCase("hello \xC3\xA9"));
  EXPECT_NE(UTF8FingerprintIgnoreCase("hello"),
            UTF8FingerprintIgnoreCase("hellp"));
  EXPECT_EQ(UTF8FingerprintIgnoreCase("ABC", 3u),
            UTF8FingerprintIgnoreCase("abc"));
}

TEST(LetterCaseTest, WidthFrontEnds) {
  std::string out;
  const std::string wide = "\xEF\xBC\xA1\xEF\xBC\x86\xEF\xBC\x91";  // Ａ＆１
  // With the second argument true, the converted ampersand is written as "&amp;". With false, it
  // stays a plain ampersand.
  UTF8FullWidthASCIIToHalfWidth(wide, true, &out);
  EXPECT_EQ(out, "A&amp;1");
  UTF8FullWidthASCIIToHalfWidth(wide, false, &out);
  EXPECT_EQ(out, "A&1");
  std::string s = wide;
  // Only letters and digits are narrowed, so the full-width ampersand keeps its 3 bytes.
  UTF8FullWidthAlphaNumToHalfWidth(&s);
  EXPECT_EQ(s,
            "A\xEF\xBC\x86"
            "1");
  // The reverse direction splits one full-width kana into a half-width letter followed by a
  // separate half-width voicing mark.
  UTF8FullWidthKatakanaToHalfWidth("\xE3\x82\xAC", &out);  // ガ
  EXPECT_EQ(out, "\xEF\xBD\xB6\xEF\xBE\x9E");
}

TEST(LetterCaseTest, HalfWidthKatakanaToFullWidth) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"\xEF\xBE\x8A\xEF\xBE\x9F", "\xE3\x83\x91"},  // ﾊﾟ → パ
      {"\xEF\xBE\x80\xEF\xBE\x9E", "\xE3\x83\x80"},  // ﾀﾞ → ダ
      {"\xEF\xBD\xB1\xEF\xBE\x9E",
       "\xE3\x82\xA2\xE3\x82\x9B"},                  // ｱﾞ → ア U+309B
      {"\xEF\xBD\xB3\xEF\xBE\x9E", "\xE3\x83\xB4"},  // ｳﾞ → ヴ
      {"\xEF\xBE\x9C\xEF\xBE\x9E",
       "\xE3\x83\xAF\xE3\x82\x9B"},  // ﾜﾞ is not composed.
      {"\xEF\xBD\xB6\xEF\xBE\x9F",
       "\xE3\x82\xAB\xE3\x82\x9C"},          // ｶﾟ is not composed.
      {"ab\xEF\xBE\x8A", "ab\xE3\x83\x8F"},  // Ending in ﾊ.
      {"\xEF\xBD\xA1\xEF\xBD\xA4\xEF\xBD\xB0",
       "\xE3\x80\x82\xE3\x80\x81\xE3\x83\xBC"},
      {"\xEF\xBC\xA1x", "\xEF\xBC\xA1x"},  // Other EF sequences are copied.
      {"a\xEF\xBD", "a\xEF\xBD"},          // Cut off: only the remaining bytes.
      {"\xEF", "\xEF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(absl::CHexEscape(c.in));
    std::string in = c.in;
    // Shrinking the string and copying it into an exact heap buffer lets the sanitizer catch any
    // lookahead past the end while the function checks for a following mark.
    in.shrink_to_fit();
    std::unique_ptr<char[]> exact(new char[in.size() + 1]);
    memcpy(exact.get(), in.data(), in.size());
    // The "old" content must be gone afterwards, which shows the function replaces the output
    // rather than appending to it.
    std::string out = "old";
    UTF8HalfWidthKatakanaToFullWidth(absl::string_view(exact.get(), in.size()),
                                     &out);
    EXPECT_EQ(out, c.want);
  }

  // Every letter and mark on its own is the inverse of its narrow decomposition
  // (the marks become spacing).
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  // Covers each half-width punctuation mark, letter and sound mark from U+FF61 to U+FF9D on its
  // own, each compared with its NFKC form.
  for (int c = 0xFF61; c <= 0xFF9D; ++c) {
    std::string want;
    nfkc->normalize(icu::UnicodeString(static_cast<UChar32>(c)), status)
        .toUTF8String(want);
    std::string out;
    UTF8HalfWidthKatakanaToFullWidth(Utf8(c), &out);
    EXPECT_EQ(out, want) << std::hex << c;
  }
}

}  // namespace
