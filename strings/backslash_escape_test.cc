#include "strings/backslash_escape.h"

#include <string>

#include "gtest/gtest.h"

namespace strings {
namespace {

TEST(BackslashEscapeTest, EscapeAndUnescape) {
  const struct {
    std::string plain;
    std::string escaped;
  } cases[] = {
      {"a,b,c", "a\\,b\\,c"},
      {"", ""},
      {"no commas \\q",
       "no commas \\q"},  // Other backslashes are copied as they are.
      {",", "\\,"},
  };
  for (const auto& c : cases) {
    std::string escaped = "prefix:";
    BackslashEscape(c.plain, ',', &escaped);
    EXPECT_EQ(escaped, "prefix:" + c.escaped);
    std::string back;
    BackslashUnescape(c.escaped, ',', &back);
    EXPECT_EQ(back, c.plain);
  }
  // A backslash before a character outside the set survives with it; one before
  // a backslash outside the set starts a new escape; a final backslash stays.
  const struct {
    std::string escaped;
    std::string plain;
  } unescape_cases[] = {
      {"\\q", "\\q"},
      {"\\\\,", "\\,"},
      {"a\\", "a\\"},
      {"\\,\\,", ",,"},
  };
  for (const auto& c : unescape_cases) {
    std::string out;
    BackslashUnescape(c.escaped, ',', &out);
    EXPECT_EQ(out, c.plain) << c.escaped;
  }
  std::string with_set;
  BackslashEscape("a;b,c", absl::CharSet(",;"), &with_set);
  EXPECT_EQ(with_set, "a\\;b\\,c");
}

TEST(BackslashEscapeTest, UnescapedFind) {
  const struct {
    std::string text;
    char sought;
    size_t expected;
  } cases[] = {
      {"a\\,b,c", ',', 4},
      {"a\\,b", ',', std::string::npos},
      {"\\\\,", ',',
       2},  // An escaped backslash does not escape the comma after it.
      {"a\\\\b\\c", '\\', 4},  // A pair of backslashes, then a single one.
      {"a\\\\b", '\\', std::string::npos},
      {"ab\\", '\\', 2},    // A backslash at the very end.
      {"\\\\\\", '\\', 2},  // An odd run at the end: its last backslash.
      {"", ',', std::string::npos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackslashUnescapedFind(c.text, c.sought), c.expected) << c.text;
  }
  // With the backslash in a larger set, it escapes only members of the set.
  const absl::CharSet set("\\,");
  EXPECT_EQ(BackslashUnescapedFind("a\\,b,", set), 4u);
  EXPECT_EQ(BackslashUnescapedFind("a\\qb", set), 1u);
}

}  // namespace
}  // namespace strings
