/*
 * Table-driven checks for the line-ending, replacement, trimming and stream helpers. Each case
 * table runs through every form of its function: CleanStringLineEndings in place, into an empty
 * string and appended after existing text, and StringReplace both returning and appending. The
 * trim cases cover the edge results of the view-shrinking helpers, such as counts of removed
 * characters, an all-blank input, a missing delimiter and a start position at or past the end.
 */
#include <string>

#include "absl/strings/string_view.h"
#include "gtest/gtest.h"
#include "strings/line_endings.h"
#include "strings/ostringstream.h"
#include "strings/replace.h"
#include "strings/trim.h"

namespace strings {
namespace {

// A lone CR and a CRLF each become one LF, so "\r\r\n" gives two line feeds; with end_last_line a
// missing final LF is added, but empty input stays empty and an existing final LF is not doubled.
TEST(CleanStringLineEndingsTest, Cases) {
  const struct {
    std::string src;
    bool end_last_line;
    std::string expected;
  } cases[] = {
      {"\r\r\n", false, "\n\n"},
      {"a\r\nb\rc\n", false, "a\nb\nc\n"},
      {"abc", true, "abc\n"},
      {"", true, ""},
      {"abc\n", true, "abc\n"},
      {"0123456789abcdef\r\n0123456789abcdef\rxyz", false,
       "0123456789abcdef\n0123456789abcdef\nxyz"},
      {"long line without breaks, more than eight bytes", true,
       "long line without breaks, more than eight bytes\n"},
      {"\x80\x81\x82\x83\x84\x85\x86\x87\r\n", false,
       "\x80\x81\x82\x83\x84\x85\x86\x87\n"},
  };
  for (const auto& c : cases) {
    std::string in_place = c.src;
    CleanStringLineEndings(&in_place, c.end_last_line);
    EXPECT_EQ(in_place, c.expected) << c.src;
    // Both copying forms append: text already in the destination stays in front of the cleaned
    // text.
    std::string empty_dest;
    CleanStringLineEndings(c.src, &empty_dest, c.end_last_line);
    EXPECT_EQ(empty_dest, c.expected);
    std::string dest = "kept:";
    CleanStringLineEndings(c.src, &dest, c.end_last_line);
    EXPECT_EQ(dest, "kept:" + c.expected);
  }
}

// Matches don't overlap: "aaaa" with "aa" gives "bb", or "baa" when only the first is replaced; an
// empty old_text leaves the input unchanged.
TEST(StringReplaceTest, Cases) {
  const struct {
    std::string s, old_text, new_text;
    bool all;
    std::string expected;
  } cases[] = {
      {"aaaa", "aa", "b", true, "bb"},       {"aaaa", "aa", "b", false, "baa"},
      {"abc", "", "x", true, "abc"},         {"abc", "d", "x", true, "abc"},
      {"a.b.c", ".", "::", true, "a::b::c"}, {"", "a", "b", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringReplace(c.s, c.old_text, c.new_text, c.all), c.expected)
        << c.s;
    std::string appended = ">";
    StringReplace(c.s, c.old_text, c.new_text, c.all, &appended);
    EXPECT_EQ(appended, ">" + c.expected);
  }
  EXPECT_EQ(GlobalReplaceSubstrings("$who likes $what",
                                    {{"$who", "Bob"}, {"$what", "tea"}}),
            "Bob likes tea");
}

TEST(TrimTest, CommonPrefixAndSuffix) {
  EXPECT_EQ(FindLongestCommonPrefix("abcdef", "abcxyz"), "abc");
  EXPECT_EQ(FindLongestCommonPrefix("", "abc"), "");
  EXPECT_EQ(FindLongestCommonPrefix("abc", "abc"), "abc");
  EXPECT_EQ(FindLongestCommonSuffix("xyzdef", "abcdef"), "def");
  EXPECT_EQ(FindLongestCommonSuffix("abc", "x"), "");
  EXPECT_EQ(FindLongestCommonSuffix("c", "abc"), "c");
}

TEST(TrimTest, Whitespace) {
  absl::string_view text = " \t\n\v\f\rword \r\n";
  RemoveLeadingWhitespace(&text);
  EXPECT_EQ(text, "word \r\n");
  // The count is what went from the end: space, CR and LF make 3.
  EXPECT_EQ(RemoveTrailingWhitespace(&text), 3u);
  EXPECT_EQ(text, "word");
  absl::string_view both = "  mid dle  ";
  EXPECT_EQ(RemoveWhitespaceContext(&both), 4u);
  EXPECT_EQ(both, "mid dle");
  absl::string_view blank = "   ";
  EXPECT_EQ(RemoveWhitespaceContext(&blank), 3u);
  EXPECT_TRUE(blank.empty());
}

TEST(TrimTest, RemoveUntil) {
  absl::string_view text = "key=value=x";
  // The delimiter is consumed too, so "key=" counts 4; with no '#' the remaining 7 characters all
  // go.
  EXPECT_EQ(RemoveUntil(&text, '='), 4u);
  EXPECT_EQ(text, "value=x");
  EXPECT_EQ(RemoveUntil(&text, '#'), 7u);
  EXPECT_TRUE(text.empty());
}

// An empty needle matches at start even when start equals the size (5), but start 6 on "Hello"
// gives npos.
TEST(TrimTest, FindIgnoreCase) {
  const struct {
    std::string text, needle;
    size_t start, expected;
  } cases[] = {
      {"Hello World", "WORLD", 0, 6},
      {"Hello World", "o", 5, 7},
      {"Hello", "x", 0, std::string::npos},
      {"Hello", "", 5, 5},
      {"Hello", "", 6, std::string::npos},
      {"ab", "abc", 0, std::string::npos},
      {"aAa", "AA", 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindIgnoreCase(c.text, c.needle, c.start), c.expected) << c.text;
}

TEST(OStringStreamTest, AppendsEverythingToTheString) {
  std::string text = "start:";
  {
    OStringStream stream(&text);
    stream << 'c' << 42 << " words " << 1.5;
    EXPECT_EQ(text,
              "start:c42 words 1.5");  // Nothing is held back in a buffer.
    stream.write("\0z", 2);
    EXPECT_EQ(stream.str(), &text);
  }
  // The explicit length of 21 keeps the embedded NUL written by write() in the expected string.
  EXPECT_EQ(text, std::string("start:c42 words 1.5\0z", 21));
}

}  // namespace
}  // namespace strings
