/*
 * Exercises the conversions of case_conversion.h. It covers the string forms on chosen characters,
 * long pseudorandom texts checked against ICU one character at a time, and buffer forms given too
 * little output room. It also covers offset-map records, the repair and logging of ill-formed
 * input, and the ASCII lowercase worker at every output alignment. Expected and actual strings are
 * compared through absl::CHexEscape, so a failure shows the differing bytes rather than
 * unprintable text.
 */
#include "util/utf8/case_conversion.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_format.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "util/utf8/internal/offset_map.h"
#include "util/utf8/internal/utf8_tables.h"
#include "util/utf8/utf8_test_util.h"

namespace {

using utf8_testing::Records;
using utf8_testing::Utf8;

// Each case runs its conversion when the array is built, so one loop checks them all. U+023A grows
// from 2 to 3 bytes when lowercased, and U+0130 shrinks from 2 bytes to 1. U+00DF stays as it is
// under the simple uppercase mapping but folds to "ss" under full folding. "title ASCII" gives
// "AB" because titlecase is applied to every character. The "a+voiced" case keeps the sound mark
// as a separate combining U+3099, because that kana has no precomposed voiced form.
TEST(CaseConversionTest, StringFormsOnTheNamedCharacters) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"lower ASCII", UniLib::ToLower("ABCdef"), "abcdef"},
      {"lower U+0130", UniLib::ToLower(Utf8(0x130)), "i"},
      {"lower U+023A grows", UniLib::ToLower(Utf8(0x23A)), Utf8(0x2C65)},
      {"lower U+1E9E", UniLib::ToLower(Utf8(0x1E9E)), Utf8(0xDF)},
      {"lower U+212A", UniLib::ToLower(Utf8(0x212A)), "k"},
      {"upper U+00DF unchanged", UniLib::ToUpper(Utf8(0xDF)), Utf8(0xDF)},
      {"upper U+1F80", UniLib::ToUpper(Utf8(0x1F80)), Utf8(0x1F88)},
      {"upper ASCII", UniLib::ToUpper("abc-XYZ"), "ABC-XYZ"},
      {"folded Strasse",
       UniLib::ToFolded("Stra\xC3\x9F"
                        "e"),
       "strasse"},
      {"folded U+0130", UniLib::ToFolded(Utf8(0x130)), "i" + Utf8(0x307)},
      {"folded U+1F80", UniLib::ToFolded(Utf8(0x1F80)),
       Utf8(0x1F00) + Utf8(0x3B9)},
      {"folded Cherokee", UniLib::ToFolded(Utf8(0xAB70)), Utf8(0x13A0)},
      {"title U+01C4", UniLib::ToTitle(Utf8(0x1C4).data(), 2), Utf8(0x1C5)},
      {"title U+01C6", UniLib::ToTitle(Utf8(0x1C6).data(), 2), Utf8(0x1C5)},
      {"title ASCII", UniLib::ToTitle("ab", 2), "AB"},
      {"hack ja U+FF21",
       UniLib::ToLowerHack(Utf8(0xFF21).data(), 3, true, nullptr), "a"},
      {"hack ja ka+voiced",
       UniLib::ToLowerHack("\xEF\xBD\xB6\xEF\xBE\x9E", 6, true, nullptr),
       "\xE3\x82\xAC"},
      {"hack ja ta+voiced",
       UniLib::ToLowerHack("\xEF\xBE\x80\xEF\xBE\x9E", 6, true, nullptr),
       "\xE3\x83\x80"},
      {"hack ja u+voiced",
       UniLib::ToLowerHack("\xEF\xBD\xB3\xEF\xBE\x9E", 6, true, nullptr),
       Utf8(0x30F4)},
      {"hack ja ha+semi-voiced",
       UniLib::ToLowerHack("\xEF\xBE\x8A\xEF\xBE\x9F", 6, true, nullptr),
       Utf8(0x30D1)},
      {"hack ja a+voiced",
       UniLib::ToLowerHack("\xEF\xBD\xB1\xEF\xBE\x9E", 6, true, nullptr),
       Utf8(0x30A2) + Utf8(0x3099)},
      {"hack without ja",
       UniLib::ToLowerHack("\xEF\xBD\xB6\xEF\xBE\x9E", 6, false, nullptr),
       "\xEF\xBD\xB6\xEF\xBE\x9E"},
      {"hack FF3A", UniLib::ToLowerHack(Utf8(0xFF3A).data(), 3, false, nullptr),
       "z"},
      {"fw markup",
       UniLib::FullwidthToHalfwidth("\xEF\xBC\x81\xEF\xBC\x82", 6, false),
       "!&quot;"},
      {"fw plain",
       UniLib::FullwidthToHalfwidth("\xEF\xBC\x81\xEF\xBC\x82", 6, true),
       "!\""},
      {"fw ideographic space",
       UniLib::FullwidthToHalfwidth("a\xE3\x80\x80"
                                    "b",
                                    5, true),
       "a b"},
      {"fw_an keeps case and punctuation",
       UniLib::FullwidthAlphanumToHalfwidth(
           "\xEF\xBC\xA1\xEF\xBD\x82\xEF\xBC\x81", 9),
       "Ab\xEF\xBC\x81"},
      {"hwk ga", UniLib::FullwidthKatakanaToHalfwidth("\xE3\x82\xAC", 3),
       "\xEF\xBD\xB6\xEF\xBE\x9E"},
      {"hwk keeps wi",
       UniLib::FullwidthKatakanaToHalfwidth(Utf8(0x30F0).data(), 3),
       Utf8(0x30F0)},
  };
  // The label names the failing case, because the escaped strings alone do not say which one it
  // is.
  for (const Case& c : cases)
    EXPECT_EQ(absl::CHexEscape(c.got), absl::CHexEscape(c.want)) << c.what;
}

// Long mixed texts through the string forms, against ICU applied character by
// character: the ASCII fast path, the engine passes between them and the buffer
// growth must join up without losing or doubling a byte.
TEST(CaseConversionTest, LongMixedTextsMatchIcuPerCharacter) {
  // The alphabet mixes ASCII, Latin-1, and characters whose lowercase changes the byte length
  // (U+0130, U+023A, U+212A). It adds 4-byte characters (U+10400, U+1F600), characters whose full
  // fold expands to several code points (U+00DF, U+1F80, U+FB00), and the Cherokee U+AB70, which
  // folds to an uppercase form.
  const std::vector<int> alphabet = {'A',     'b',   'Z',    ' ',    '.',
                                     0xC9,    0xE9,  0x130,  0x23A,  0x1E9E,
                                     0x3A3,   0x410, 0x4E2D, 0x212A, 0x10400,
                                     0x1F600, 0xDF,  0x1F80, 0xFB00, 0xAB70};
  std::string text, lower, upper, folded;
  // A fixed seed for this linear congruential step makes the text the same on every run, so a
  // failure can be reproduced.
  uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245 + 12345;
    // Runs of ASCII of varying length between other characters.
    const int cp = (seed >> 16) % 3 == 0
                       ? alphabet[(seed >> 8) % alphabet.size()]
                       : "aBcDeFgH  xyzQ"[(seed >> 4) % 14];
    text += Utf8(cp);
    // u_tolower and u_toupper are ICU's simple one-to-one mappings, which match ToLower and
    // ToUpper because neither of those uses context.
    lower += Utf8(u_tolower(cp));
    upper += Utf8(u_toupper(cp));
    std::string f;
    // Folding one code point at a time with the default options gives full folding without
    // context, so U+00DF contributes "ss" to the expected text.
    icu::UnicodeString(static_cast<UChar32>(cp))
        .foldCase(U_FOLD_CASE_DEFAULT)
        .toUTF8String(f);
    folded += f;
  }
  EXPECT_EQ(UniLib::ToLower(text), lower);
  EXPECT_EQ(UniLib::ToUpper(text), upper);
  EXPECT_EQ(UniLib::ToFolded(text), folded);
  // Many growing characters: the string form has to retry with larger buffers.
  std::string grows, grown;
  // 500 copies of U+023A take 1000 bytes and lowercase to 1500, so the output is larger than the
  // input.
  for (int i = 0; i < 500; ++i) {
    grows += Utf8(0x23A);
    grown += Utf8(0x2C65);
  }
  EXPECT_EQ(UniLib::ToLower(grows), grown);
  std::string quotes, entities;
  // Each 3-byte full-width quote becomes the 6-byte "&quot;", so 900 input bytes need 1800 output
  // bytes.
  for (int i = 0; i < 300; ++i) {
    quotes += "\xEF\xBC\x82";
    entities += "&quot;";
  }
  EXPECT_EQ(UniLib::FullwidthToHalfwidth(
                quotes.data(), static_cast<int>(quotes.size()), false),
            entities);
  std::string kana, halfwidth;
  // Each 4-byte unit becomes 7 bytes, because the voiced kana splits into a half-width base plus a
  // half-width mark: 1200 bytes grow to 2100.
  for (int i = 0; i < 300; ++i) {
    kana += "a\xE3\x82\xAC";
    halfwidth += "a\xEF\xBD\xB6\xEF\xBE\x9E";
  }
  EXPECT_EQ(UniLib::FullwidthKatakanaToHalfwidth(kana.data(),
                                                 static_cast<int>(kana.size())),
            halfwidth);
}

TEST(CaseConversionTest, BufferFormsStopWhenTheOutputIsShort) {
  char dst[16];
  int consumed = -1, written = -1;
  // A dst of 5 is smaller than the 6-byte input, so the call does nothing at all and both counts
  // are set to 0 rather than left at -1.
  UniLib::ToLower("ABCDEF", 6, dst, 5, &consumed, &written);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(written, 0);
  UniLib::ToLower("ABCDEF", 6, dst, 6, &consumed, &written);
  EXPECT_EQ(std::string(dst, written), "abcdef");
  EXPECT_EQ(consumed, 6);
  // U+023A grows by one byte: with room for the input only, the buffer form
  // stops before it.
  const std::string in = "ab" + Utf8(0x23A) + "cd";
  // The input is 6 bytes, but the output would be 7 (2 + 3 + 2). Lowercasing therefore stops at a
  // character boundary, here after "ab", and consumed reports how far it got.
  UniLib::ToLower(in.data(), 6, dst, 6, &consumed, &written);
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(std::string(dst, written), "ab");
  // A dst of 1 is below the input length of 2, so the wide-compatibility form also does nothing
  // and reports zero counts.
  UniLib::FullwidthToHalfwidth("ab", 2, dst, 1, true, &consumed, &written);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(written, 0);
}

TEST(CaseConversionTest, OffsetMapRecordsLengthChanges) {
  struct Case {
    std::string in;
    std::string out;
    std::string records;
  };
  // The cases are: a shrinking character, a growing character, a shrinking character between
  // unchanged ASCII, and a half-width kana with its mark merging into one full-width character (6
  // bytes to 3) before an unchanged "!". The expected strings are as utf8_testing::Records renders
  // each map.
  const Case cases[] = {
      {Utf8(0x130), "i", "U1 R1>0"},
      {Utf8(0x23A), Utf8(0x2C65), "U2 R0>1"},
      {"AB" + Utf8(0x130) + "CD", "abicd", "U3 R1>0 U2"},
      {"\xEF\xBD\xB6\xEF\xBE\x9E!", "\xE3\x82\xAC!", "U3 R3>0 U1"},
  };
  for (const Case& c : cases) {
    OffsetMap map;
    char dst[32];
    int consumed, written;
    UniLib::ToLowerHack(c.in.data(), static_cast<int>(c.in.size()), true, dst,
                        sizeof(dst), &consumed, &written, &map);
    EXPECT_EQ(std::string(dst, written), c.out);
    EXPECT_EQ(Records(map), c.records) << absl::CHexEscape(c.in);
  }
  OffsetMap map;
  char dst[8];
  int consumed, written;
  // The buffer form of ToLower also fills a map when one is given, and a length change makes the
  // map non-identity.
  UniLib::ToLower(Utf8(0x130).data(), 2, dst, sizeof(dst), &consumed, &written,
                  &map);
  EXPECT_EQ(Records(map), "U1 R1>0");
  EXPECT_FALSE(map.IsIdentity());
}

TEST(CaseConversionTest, IllFormedInputIsLoggedOnceAndConvertedAsSpaces) {
  vt_testing::ScopedLogCapture logs;
  // The literal is split so that "B" is not read as more hex digits of the \xFF escape.
  EXPECT_EQ(UniLib::ToLower("A\xFF"
                            "B"),
            "a b");
  // The message carries the whole input in hex escapes and appears once for the call, even though
  // only one byte is bad.
  EXPECT_EQ(logs.Count("Invalid UTF-8: A\\xff\\x42"), 1);
  logs.Clear();
  char dst[8];
  int consumed, written;
  // A lead byte cut off at the end is repaired to a space, and consumed still counts both of the
  // caller's bytes.
  UniLib::ToUpper("a\xC3", 2, dst, sizeof(dst), &consumed, &written);
  EXPECT_EQ(std::string(dst, written), "A ");
  EXPECT_EQ(consumed, 2);
  EXPECT_EQ(logs.Count("Invalid UTF-8: "), 1);
  // The map describes the conversion of the repaired text.
  OffsetMap map;
  // The map is built against the repaired text " Aİ", so the space that stands in for \xFF counts
  // as an unchanged byte.
  const std::string s = UniLib::ToLowerHack(
      "\xFF"
      "A"
      "\xC4\xB0",
      4, false, &map);
  EXPECT_EQ(s, " ai");
  EXPECT_EQ(Records(map), "U3 R1>0");
  // The trailing lone lead byte becomes a space after the kana conversion, so the valid prefix
  // still converts normally.
  EXPECT_EQ(UniLib::FullwidthKatakanaToHalfwidth("\xE3\x82\xAC\xE3", 4),
            "\xEF\xBD\xB6\xEF\xBE\x9E ");
}

TEST(AsciiToLowerTest, WordsAndCodes) {
  struct Case {
    std::string in;
    int consumed;
    int changed;
    int code;
  };
  // Case 2 sits [, @, ` and { beside the letter range to show that only A to Z change (26 of 30).
  // Case 3 stops at the first non-ASCII byte with 5 bytes left, which is at least 4, so it returns
  // kExitDoAgain. Case 4 converts "ABc" and then has 2 bytes left, fewer than 4, so it returns
  // kExitOK with changed at 2.
  const Case cases[] = {
      {"", 0, 0, kExitOK},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ[@`{", 30, 26, kExitOK},
      {"abcd\xC3\xA9xyz", 4, 0, kExitDoAgain},  // 5 bytes left unhandled
      {"ABc\xC3\xA9", 3, 2, kExitOK},           // fewer than 4 left
  };
  for (const Case& c : cases) {
    // Every output alignment, so that the prelude handles 0 to 3 bytes.
    for (int shift = 0; shift < 4; ++shift) {
      // alignas(8) fixes the base address, so the shift alone decides how the output is aligned.
      alignas(8) unsigned char dst[64];
      int consumed, written, changed;
      const int e = UTF8AsciiToLowerInternal(
          reinterpret_cast<const unsigned char*>(c.in.data()),
          static_cast<int>(c.in.size()), dst + shift, 60, &consumed, &written,
          &changed);
      EXPECT_EQ(e, c.code) << c.in;
      EXPECT_EQ(consumed, c.consumed) << c.in;
      // Lowercasing ASCII keeps each byte's length, so the bytes written always equal the bytes
      // consumed.
      EXPECT_EQ(written, c.consumed);
      EXPECT_EQ(changed, c.changed) << c.in << " shift " << shift;
      std::string want = c.in.substr(0, c.consumed);
      for (char& ch : want)
        ch = static_cast<char>(u_tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(dst + shift), written),
                want);
    }
  }
  unsigned char dst[2];
  int consumed, written, changed;
  // The 2-byte dst is below the 3-byte input, so the worker reports kExitDstSpaceFull before
  // converting anything.
  EXPECT_EQ(
      UTF8AsciiToLowerInternal(reinterpret_cast<const unsigned char*>("abc"), 3,
                               dst, 2, &consumed, &written, &changed),
      kExitDstSpaceFull);
}

}  // namespace
