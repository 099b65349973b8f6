/*
 * Checks the name table against the enum and the case-insensitive lookup, and checks every ICU
 * code against ICU's own name for it. It also compares GetScriptNum with ICU over the whole code
 * space and confirms that a bad script number or a null name kills the process.
 */
#include "util/utf8/unicode_script.h"

#include <unicode/uscript.h>

#include <cstring>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "util/utf8/rune.h"
#include "util/utf8/utf8_test_util.h"

namespace {

using utf8_testing::Utf8;

TEST(UnicodeScriptTest, NamesAndLookupByName) {
  EXPECT_STREQ(UnicodeScriptName(UScript_Latin), "Latin");
  EXPECT_STREQ(UnicodeScriptName(static_cast<UnicodeScript>(162)),
               "Nag_Mundari");
  EXPECT_STREQ(UnicodeScriptName(UScript_Common), "Common");
  // Case is ignored, but short codes, the empty string and a trailing space all miss and give 163.
  const struct {
    const char* name;
    int want;
  } cases[] = {
      {"cyrillic", 3},      {"LATIN", 1},
      {"Latn", 163},        {"", 163},
      {"nag_mundari", 162}, {"CANADIAN_aboriginal", 27},
      {"SignWriting", 130}, {"Latin ", 163},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UnicodeScriptFromName(c.name), c.want) << c.name;
  // The round trip fails if the name table drifts from the enum order or if two names collide once
  // lowercased.
  for (int s = 0; s < UScript_NUM_SCRIPTS; ++s) {
    const auto script = static_cast<UnicodeScript>(s);
    EXPECT_EQ(UnicodeScriptFromName(UnicodeScriptName(script)), script);
  }
}

TEST(UnicodeScriptTest, IcuCodesMapToTheScriptOfTheSameName) {
  std::set<int> reached;
  for (int code = 0; code < kIcuScriptCodeLimit; ++code) {
    const int ours =
        UnicodeScriptFromIcuScriptCode(static_cast<UScriptCode>(code));
    EXPECT_EQ(ours, kFromIcu[code]);
    reached.insert(ours);
    if (ours != UScript_Common) {
      // Common is skipped because many ICU codes fold into it; every other result must carry
      // exactly ICU's name for the code.
      EXPECT_STREQ(UnicodeScriptName(static_cast<UnicodeScript>(ours)),
                   uscript_getName(static_cast<UScriptCode>(code)));
    }
  }
  EXPECT_EQ(reached.size(), 163u);  // Every script has its ICU code.
  EXPECT_EQ(kFromIcu[USCRIPT_INHERITED], UScript_Inherited);
  EXPECT_EQ(kFromIcu[USCRIPT_ARABIC], UScript_Arabic);
  EXPECT_EQ(kFromIcu[USCRIPT_CYRILLIC], UScript_Cyrillic);
  EXPECT_EQ(kFromIcu[USCRIPT_HAN], UScript_Han);
  EXPECT_EQ(kFromIcu[USCRIPT_NAG_MUNDARI], UScript_Nag_Mundari);
  EXPECT_EQ(kFromIcu[USCRIPT_UNKNOWN], UScript_Common);
  EXPECT_EQ(kFromIcu[USCRIPT_KATAKANA_OR_HIRAGANA], UScript_Common);
  EXPECT_EQ(UnicodeScriptFromIcuScriptCode(static_cast<UScriptCode>(200)),
            UScript_Common);
  EXPECT_EQ(UnicodeScriptFromIcuScriptCode(USCRIPT_INVALID_CODE),
            UScript_Common);
}

TEST(UnicodeScriptTest, EveryCodePointHasItsIcuScript) {
  for (int c = 0; c <= 0x10FFFF; ++c) {
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    UErrorCode status = U_ZERO_ERROR;
    // The expected value comes from ICU and kFromIcu directly; surrogates expect 0 because
    // GetScriptNum answers them before asking ICU.
    const int want = surrogate ? 0 : kFromIcu[uscript_getScript(c, &status)];
    ASSERT_EQ(UnicodeProps::GetScriptNum(c), want) << std::hex << c;
    // The UTF-8 path is sampled at one code point in 256, those with a zero low byte, and never at
    // surrogates, which have no well-formed encoding.
    if (!surrogate && (c & 0xFF) == 0) {
      ASSERT_EQ(UnicodeProps::GetUTF8ScriptNum(Utf8(c)), want) << std::hex << c;
    }
  }
  EXPECT_EQ(UnicodeProps::GetScriptNum(0x41), 1);
  // U+0300, a combining accent, is Inherited (40); U+0378 below is unassigned and gives Common.
  EXPECT_EQ(UnicodeProps::GetScriptNum(0x300), 40);
  EXPECT_EQ(UnicodeProps::GetScriptNum(0x4E00), 35);
  EXPECT_EQ(UnicodeProps::GetScriptNum(0xD800), 0);
  EXPECT_EQ(UnicodeProps::GetScriptNum(0x378), 0);
  EXPECT_EQ(UnicodeProps::GetScriptNum(-1), 0);
  EXPECT_EQ(UnicodeProps::GetScriptNum(0x110000), 0);
  EXPECT_EQ(UnicodeProps::GetUTF8ScriptNum(""), 0);
  // A lone lead byte is an incomplete character and classifies as Common.
  EXPECT_EQ(UnicodeProps::GetUTF8ScriptNum("\xC3"), 0);
  EXPECT_EQ(UnicodeProps::GetUTF8ScriptNum("\xD0\x96x"), UScript_Cyrillic);
}

TEST(UnicodeScriptDeathTest, BadArgumentsStopTheProcess) {
  // The messages are matched against the CHECK text, so rewording a condition in the .cc breaks
  // these expectations.
  EXPECT_DEATH(UnicodeScriptName(UScript_NUM_SCRIPTS),
               "Check failed: s >= 0 && s < UScript_NUM_SCRIPTS");
  EXPECT_DEATH(UnicodeScriptName(static_cast<UnicodeScript>(-1)),
               "Check failed: s >= 0 && s < UScript_NUM_SCRIPTS");
  EXPECT_DEATH(UnicodeScriptFromName(nullptr),
               "Check failed: script_name != nullptr");
}

}  // namespace
