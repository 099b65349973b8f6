#include "util/utf8/rune.h"

#include <string>

#include "gtest/gtest.h"

namespace {

// The decoders on one table: charntorune over the given length, chartorune on
// the same bytes followed by a NUL, isvalidcharntorune's answer and consumed
// count.
TEST(RuneTest, DecodersFollowTheRulesInOrder) {
  struct Case {
    std::string in;
    int length;  // Passed to the length-taking decoders.
    Rune rune;   // Stored by charntorune.
    int n;       // Returned by charntorune.
    int chartorune_n;
    bool valid;  // isvalidcharntorune
    int consumed;
  };
  const Case cases[] = {
      {"", 0, Runeerror, 0, 1, false, 0},
      {"a", 1, 'a', 1, 1, true, 1},
      {"\xC3\xA9", 2, 0xE9, 2, 2, true, 2},
      {"\xC3", 1, Runeerror, 0, 1, false,
       0},  // cut off: may continue beyond the input
      {"\xC3"
       "A",
       2, Runeerror, 1, 1, false, 1},  // second byte not a continuation byte
      {"\xE2\x82", 2, Runeerror, 0, 1, false, 0},
      {"\xE2"
       "A",
       2, Runeerror, 1, 1, false, 1},
      {"\xE2\x82\xAC", 3, 0x20AC, 3, 3, true, 3},
      {"\xE2\x82"
       "A",
       3, Runeerror, 1, 1, false, 1},
      {"\xED\xA0\x80", 3, 0xD800, 3, 3, true, 3},  // encoded surrogates decode
      {"\xEF\xBF\xBD", 3, 0xFFFD, 3, 3, true, 3},  // a real U+FFFD is valid
      {"\xE0\x80\x80", 3, Runeerror, 1, 1, false, 1},  // overlong
      {"\xC0\x80", 2, Runeerror, 1, 1, false, 1},      // overlong NUL
      {"\xC1\xBF", 2, Runeerror, 1, 1, false, 1},
      {"\x80\x80", 2, Runeerror, 1, 1, false, 1},  // stray continuation byte
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4, 4, true, 4},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4, 4, true, 4},
      {"\xF4\x90\x80\x80", 4, Runeerror, 1, 1, false, 1},  // above U+10FFFF
      {"\xF0\x8F\xBF\xBF", 4, Runeerror, 1, 1, false, 1},  // overlong
      {"\xF0\x9F\x98", 3, Runeerror, 0, 1, false, 0},
      {"\xF0\x9F"
       "A\x80",
       4, Runeerror, 1, 1, false,
       1},  // third byte checked for 4-byte characters too
      {"\xF0\x9F"
       "A",
       3, Runeerror, 1, 1, false, 1},
      {"\xF0\x9F\x98"
       "A",
       4, Runeerror, 1, 1, false, 1},
      {"\xF8\x88\x80\x80", 4, Runeerror, 1, 1, false, 1},
      {"\xFF", 1, Runeerror, 0, 1, false,
       1},  // never a lead byte: 1 consumed even at length 1
      {"\xFF\x80", 2, Runeerror, 0, 1, false,
       1},  // charntorune: may be cut off; never valid
      {"\x80", 1, Runeerror, 0, 1, false, 1},
      {"\xC0", 1, Runeerror, 0, 1, false, 1},
      {"\xF5\x80\x80\x80", 4, Runeerror, 1, 1, false, 1},
      {"\xC3\xA9xyz", 5, 0xE9, 2, 2, true,
       2},  // bytes after the character are not looked at
  };
  for (const Case& c : cases) {
    Rune r = 0;
    EXPECT_EQ(charntorune(&r, c.in.data(), c.length), c.n) << c.in;
    EXPECT_EQ(r, c.rune) << c.in;
    if (!c.in.empty()) {
      Rune r2 = 0;
      EXPECT_EQ(chartorune(&r2, c.in.c_str()), c.chartorune_n) << c.in;
      EXPECT_EQ(r2, c.chartorune_n > 1 || c.rune < 0x80 ? c.rune : Runeerror)
          << c.in;
    }
    Rune r3 = 0;
    int consumed = -1;
    EXPECT_EQ(isvalidcharntorune(c.in.data(), c.length, &r3, &consumed) != 0,
              c.valid)
        << c.in;
    EXPECT_EQ(consumed, c.consumed) << c.in;
  }
  Rune r;
  EXPECT_EQ(charntorune(&r, "abc", -1), 0);
  EXPECT_EQ(r, Runeerror);
}

TEST(RuneTest, EncodersAndLengths) {
  struct Case {
    Rune rune;
    std::string out;
  };
  const Case cases[] = {
      {0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD"},
      {-1, "\xEF\xBF\xBD"},
      {0x7FFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    char buf[UTFmax];
    const int n = runetochar(buf, &c.rune);
    EXPECT_EQ(std::string(buf, n), c.out) << c.rune;
    EXPECT_EQ(runelen(c.rune), n) << c.rune;
  }
  const Rune runes[] = {'a', 0xE9, 0x20AC, 0x1F600, -1};
  EXPECT_EQ(runenlen(runes, 5), 1 + 2 + 3 + 4 + 3);
  EXPECT_EQ(runenlen(runes, 0), 0);
  EXPECT_EQ(runenlen(runes, -2), 0);
}

TEST(RuneTest, FullruneByLeadByte) {
  struct Case {
    std::string in;
    int n;
    int full;
  };
  const Case cases[] = {
      {"a", 0, 0},
      {"a", 1, 1},
      {"\xC3\xA9", 1, 0},
      {"\xC3\xA9", 2, 1},
      {"\xE2\x82\xAC", 2, 0},
      {"\xE2\x82\xAC", 3, 1},
      {"\xF0\x9F\x98\x80", 3, 0},
      {"\xF0\x9F\x98\x80", 4, 1},
      {"\x80", 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fullrune(c.in.data(), c.n), c.full) << c.in << " " << c.n;
}

}  // namespace
