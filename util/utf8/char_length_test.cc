/*
 * Checks lead-byte lengths, runs both end-boundary functions over the same inputs, and checks
 * trimming at both ends and the comparison of first characters. The cases include cut-off
 * characters, stray continuation bytes, surplus continuation bytes and empty input.
 */
#include "util/utf8/char_length.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(CharLengthTest, FirstLetterNumBytesUsesTheLeadByteOnly) {
  // A leading continuation byte counts as length 1, not as an error.
  EXPECT_EQ(UTF8FirstLetterNumBytes("\x80xxxx", 5), 1);
  EXPECT_EQ(UTF8FirstLetterNumBytes("\xE2", 1),
            3);  // The length is not checked beyond zero.
  EXPECT_EQ(UTF8FirstLetterNumBytes("\xF0", 1), 4);
  EXPECT_EQ(UTF8FirstLetterNumBytes("\xC3", 1), 2);
  EXPECT_EQ(UTF8FirstLetterNumBytes("abc", 0), 0);
  EXPECT_EQ(UTF8FirstLetterNumBytes("a"), 1);
  EXPECT_EQ(UTF8FirstLetterNumBytes(""), 0);
  EXPECT_EQ(UTF8FirstLetterNumBytes("\xE2\x82\xAC"), 3);
}

TEST(CharLengthTest, BoundariesFromTheEnd) {
  struct Case {
    std::string in;
    int previous;  // PreviousUTF8CharInBuffer
    int complete;  // UniLib::CompleteCharLength
  };
  const Case cases[] = {
      {"a\xE2\x82\xAC", 1, 4},
      {"a\xE2\x82", -1, 1},
      {"\x82\xAC", -1, 0},
      {"", -1, 0},
      {"ab", 1, 2},
      {"a\xC3", -1, 1},
      {"\xC3\xA9\x80", -1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        PreviousUTF8CharInBuffer(c.in.data(), static_cast<int>(c.in.size())),
        c.previous)
        << c.in;
    EXPECT_EQ(
        UniLib::CompleteCharLength(c.in.data(), static_cast<int>(c.in.size())),
        c.complete)
        << c.in;
  }
}

TEST(CharLengthTest, TrimToChars) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\x82"
       "a\xE2\x82",
       "a"},
      {"\xC3\xA9\x80", "\xC3\xA9"},
      {"\x80\x80\x80", ""},
      {"", ""},
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xA9"
       "abc",
       "abc"},
      {"a\xF0\x9F\x98", "a"},
  };
  for (const Case& c : cases) {
    absl::string_view v = c.in;
    UTF8TrimToChars(&v);
    EXPECT_EQ(v, c.out) << c.in;
    // Trimming only narrows the view, so a non-empty result always points inside the original
    // buffer.
    if (!v.empty()) {
      EXPECT_GE(v.data(), c.in.data());
      EXPECT_LE(v.data() + v.size(), c.in.data() + c.in.size());
    }
  }
}

TEST(CharLengthTest, CharEqualComparesTheFirstCharacter) {
  EXPECT_TRUE(UniLib::UTF8CharEqual("\xC3\xA9xyz",
                                    "\xC3\xA9"
                                    "abc"));
  EXPECT_FALSE(UniLib::UTF8CharEqual("\xC3\xA9", "\xC3\xA8"));
  // Only the first character is compared, so "ab" and "ac" are equal.
  EXPECT_TRUE(UniLib::UTF8CharEqual("ab", "ac"));
  // The NUL of an empty string counts as length 1, and strncmp finds the two NULs equal.
  EXPECT_TRUE(UniLib::UTF8CharEqual("", ""));
  EXPECT_FALSE(UniLib::UTF8CharEqual("\xE2\x82\xAC",
                                     "\xE2\x82"));  // Stops at b's terminator.
}

}  // namespace
