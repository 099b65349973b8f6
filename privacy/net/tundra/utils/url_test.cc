/*
 * Tests URL assembly and percent-escaping. Assembly cases check ordering, duplicates, empty keys
 * and values, and the separator rule. Escaping is checked on samples and then on every byte value
 * against the unreserved set.
 */
#include "privacy/net/tundra/utils/url.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace privacy::tundra::utils {
namespace {

TEST(URLTest, AssemblesComponentsInOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> components;
    std::string expected;
  };
  // The base "B" keeps the expected strings short; empty values still get "=", and duplicate keys
  // are both kept.
  const Case cases[] = {
      {{}, "B"},
      {{{"a", "1"}, {"b", "2"}}, "B?a=1&b=2"},
      {{{"a", ""}}, "B?a="},
      {{{"", "1"}, {"b", "2"}},
       "B?&b=2"},  // A skipped first component still counts as first.
      {{{"", "1"}}, "B?"},
      {{{"a", "1"}, {"", "x"}, {"b", "2"}}, "B?a=1&b=2"},
      {{{"k", "1"}, {"k", "2"}}, "B?k=1&k=2"},
      {{{"grant type", "a b+c"}}, "B?grant%20type=a%20b%2Bc"},
  };
  for (const Case& c : cases) {
    URL url("B");
    for (const auto& [key, value] : c.components)
      url.AddQueryComponent(key, value);
    EXPECT_EQ(url.AssembleString(), c.expected);
  }
}

// The base is never inspected, so a query already in it is followed by a second "?".
TEST(URLTest, BaseWithQueryGetsASecondQuestionMark) {
  URL url("https://oauth.example/token?x=1");
  url.AddQueryComponent("a", "1");
  EXPECT_EQ(url.AssembleString(), "https://oauth.example/token?x=1?a=1");
}

TEST(URLTest, EscapesAllButUnreservedCharacters) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Multi-byte UTF-8 is escaped byte by byte, and "%" itself becomes "%25".
  const Case cases[] = {
      {"", ""},
      {"A-z_0.9~", "A-z_0.9~"},
      {"a b+c", "a%20b%2Bc"},
      {"\xC3\xBC", "%C3%BC"},
      {"/", "%2F"},
      {"?&=#%", "%3F%26%3D%23%25"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"abc/def", "abc%2Fdef"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URL::EscapeCharsIfNecessary(c.text), c.escaped) << c.text;
  }
  // Covers all 256 byte values, including those that are negative as a signed char.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool unreserved = (ch >= 'A' && ch <= 'Z') ||
                            (ch >= 'a' && ch <= 'z') ||
                            (ch >= '0' && ch <= '9') || ch == '-' ||
                            ch == '.' || ch == '_' || ch == '~';
    EXPECT_EQ(URL::ShouldEscape(ch), !unreserved) << c;
  }
}

}  // namespace
}  // namespace privacy::tundra::utils
