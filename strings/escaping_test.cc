/*
 * Table-driven tests pin down four escaping utilities by their results alone: EscapeStrForCSV, the
 * two MIME unescapers, the file-name escape pair and ShellEscape. The file-name rows are also fed
 * back through UnescapeFileName to prove the round trip.
 */
#include "strings/escaping.h"

#include <string>

#include "gtest/gtest.h"

namespace strings {
namespace {

// The size is the whole buffer, terminator included. A lone quote doubles to 2 characters, so it
// fits in 3 bytes but not in 2, and even an empty source needs 1 byte. A result of -1 means there
// was no room.
TEST(EscapeStrForCSVTest, DoublesQuotesAndNeedsRoomForTheNul) {
  const struct {
    std::string src;
    int size;
    int expected;
    std::string out;
  } cases[] = {
      {"\"", 3, 2, "\"\""}, {"\"", 2, -1, ""}, {"a\"b", 10, 4, "a\"\"b"},
      {"", 1, 0, ""},       {"", 0, -1, ""},   {"abc", 3, -1, ""},
      {"abc", 4, 3, "abc"},
  };
  for (const auto& c : cases) {
    char out[16];
    EXPECT_EQ(EscapeStrForCSV(c.src.c_str(), out, c.size), c.expected)
        << c.src << " in " << c.size;
    // The buffer is only compared on success.
    if (c.expected >= 0) {
      EXPECT_EQ(std::string(out), c.out);
    }
  }
}

// Q turns '_' into a space and keeps the LF of '=' LF, while quoted-printable drops '=' LF as a
// soft break. Both drop a bad or trailing '=' and stop at an embedded NUL.
TEST(MimeUnescapeTest, QuotedPrintableAndQ) {
  const struct {
    std::string src;
    std::string quoted_printable;
    std::string q;
  } cases[] = {
      {"=41=\nB", "AB", "A\nB"},    {"=41=\r\nB", "AB", "AB"},
      {"a=3db=3D", "a=b=", "a=b="}, {"x_y", "x_y", "x y"},
      {"=zz", "zz", "zz"},          {"end=", "end", "end"},
      {"end=4", "end4", "end4"},    {std::string("ab\0=41", 6), "ab", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuotedPrintableUnescape(c.src), c.quoted_printable) << c.src;
    EXPECT_EQ(QEncodingUnescape(c.src), c.q) << c.src;
  }
}

// Escaping maps '/' to '~' and keeps letters, digits, '-', '.' and '_'. Anything else, '~' and '%'
// included, becomes '%' and two lower-case hex digits.
TEST(FileNameEscapeTest, RoundTrip) {
  const struct {
    std::string name;
    std::string escaped;
  } cases[] = {
      {"/tmp/my file", "~tmp~my%20file"},
      {"a-b.c_d", "a-b.c_d"},
      {"~%", "%7e%25"},
      {"\xff\n", "%ff%0a"},
  };
  for (const auto& c : cases) {
    std::string escaped;
    EscapeFileName(c.name, &escaped);
    EXPECT_EQ(escaped, c.escaped);
    std::string back;
    UnescapeFileName(escaped, &back);
    EXPECT_EQ(back, c.name);
  }
  // Unescaping is lenient: an incomplete '%' stays as it is, and non-hex digits count as 0.
  const struct {
    std::string escaped;
    std::string name;
  } unescape_cases[] = {{"%4", "%4"},
                        {"%", "%"},
                        {"%zz1",
                         "\0"
                         "1"},
                        {"%4a", "J"},
                        {"%4A", "J"}};
  for (const auto& c : unescape_cases) {
    std::string back;
    UnescapeFileName(c.escaped, &back);
    // The table's name for "%zz1" comes from a literal that stops at its NUL and is empty, so the
    // two-byte expected value is spelled out here.
    EXPECT_EQ(back, c.escaped == "%zz1" ? std::string("\0"
                                                      "1",
                                                      2)
                                        : c.name)
        << c.escaped;
  }
}

// There are three forms. Empty text becomes '', text made only of the listed characters stays
// bare, and other text is single-quoted. Text holding a single quote is double-quoted, with '$',
// '"', '`' and '\' backslashed.
TEST(ShellEscapeTest, ThreeForms) {
  const struct {
    std::string src;
    std::string escaped;
  } cases[] = {
      {"", "''"},
      {"plain-word_1.2=/a:b,c@d+e", "plain-word_1.2=/a:b,c@d+e"},
      {"has space", "'has space'"},
      {"it's $HOME \"x\" `y` \\", "\"it's \\$HOME \\\"x\\\" \\`y\\` \\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellEscape(c.src), c.escaped) << c.src;
}

}  // namespace
}  // namespace strings
