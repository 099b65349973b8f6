/*
 * Tests the escaping helpers. A table of inputs checks UnescapeCEscapeSequences' output,
 * terminator and exact log lines, then repeats each case in place and through
 * UnescapeCEscapeString. Further tests cover the cut at an embedded NUL, the null-destination
 * check, UTF-8 lengths at each range edge, the CEscape wrapper, and
 * CUnescapeForNullTerminatedString, which must match absl::CUnescape except that NUL-producing
 * escapes survive unescaped.
 */
#include "strings/c_escape.h"

#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace strings {
namespace {

using ::vt_testing::ScopedLogCapture;

struct UnescapeCase {
  std::string source;
  std::string expected;
  std::vector<std::string> errors;  // The logged lines, word for word.
};

std::vector<UnescapeCase> UnescapeCases() {
  // In "\101\7\08", \101 is 65 ('A'), \7 is the bell byte, and \0 stops at the non-octal '8',
  // giving a real NUL byte; hence the explicit length 4 in the expected string.
  return {
      {"plain", "plain", {}},
      {"a\\nb\\t\\\\\\\"\\'\\?", "a\nb\t\\\"'?", {}},
      {"\\a\\b\\f\\r\\v", "\a\b\f\r\v", {}},
      {"\\101\\7\\08",
       std::string("A\a\0"
                   "8",
                   4),
       {}},
      {"\\x41\\X4a\\x0000041", "AJA", {}},
      {"\\x100", "", {"Value of \\x100 exceeds 8 bits"}},
      {"\\x123456789abcdef0123",
       "",
       {"Value of \\x123456789abcdef0123 exceeds 8 bits"}},
      {"\\400z", "z", {"Value of \\400 exceeds 8 bits"}},
      {"ab\\", "ab", {"String cannot end with \\: ab\\"}},
      {"ab\\x", "ab", {"String cannot end with \\x"}},
      {"\\xg1", "g1", {"\\x cannot be followed by a non-hex digit: \\xg"}},
      {"\\u00e9", "\xc3\xa9", {}},
      {"\\u20AC", "\xe2\x82\xac", {}},
      {"\\uD800", "", {"surrogate character (0xD800-DFFF): \\uD800"}},
      {"\\u12x", "x", {"\\u must be followed by 4 hex digits: \\u12"}},
      {"\\U0001F600", "\xf0\x9f\x98\x80", {}},
      {"\\U00110000",
       "",
       {"Value of \\U00110000 exceeds Unicode limit (0x10FFFF)"}},
      {"\\U0000DFFF", "", {"surrogate character (0xD800-DFFF): \\U0000DFFF"}},
      {"\\U1", "", {"\\U must be followed by 8 hex digits: \\U1"}},
      {"\\q!", "!", {"Unknown escape sequence: \\q"}},
      {"\\q\\x100\\n",
       "\n",
       {"Unknown escape sequence: \\q", "Value of \\x100 exceeds 8 bits"}},
  };
}

TEST(UnescapeCEscapeSequencesTest, ResultsAndLogLines) {
  for (const UnescapeCase& c : UnescapeCases()) {
    SCOPED_TRACE(c.source);
    ScopedLogCapture logs;
    // Filled with '#' so that a terminator that was never written would show at dest[n].
    std::string dest(c.source.size() + 1, '#');
    const int n = UnescapeCEscapeSequences(c.source.c_str(), dest.data());
    EXPECT_EQ(std::string(dest.data(), n), c.expected);
    EXPECT_EQ(dest[n], '\0');
    EXPECT_EQ(logs.texts(), c.errors);

    // In place gives the same bytes.
    std::string in_place = c.source;
    // Passing the same pointer as source and destination takes the in-place path, where the bytes
    // before the first backslash stay where they are.
    const int m = UnescapeCEscapeSequences(in_place.data(), in_place.data());
    EXPECT_EQ(std::string(in_place.data(), m), c.expected);

    EXPECT_EQ(UnescapeCEscapeString(c.source), c.expected);
  }
}

TEST(UnescapeCEscapeSequencesTest, EmbeddedNulEndsTheInput) {
  // The \q after the NUL is never reached, so only the two bytes before it come back.
  const std::string source("ab\0\\q", 5);
  std::string dest;
  EXPECT_EQ(UnescapeCEscapeString(source, &dest), 2);
  EXPECT_EQ(dest, "ab");
}

TEST(UnescapeCEscapeSequencesDeathTest, NullDestinationStops) {
  // CHECK is active in every build mode, so this dies in release builds too.
  EXPECT_DEATH(UnescapeCEscapeString("x", nullptr), "Check failed: dest");
}

TEST(EncodeUTF8CharTest, Lengths) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {{0x41, "A"},
               {0x7f, "\x7f"},
               {0x80, "\xc2\x80"},
               {0x7ff, "\xdf\xbf"},
               {0x800, "\xe0\xa0\x80"},
               {0xffff, "\xef\xbf\xbf"},
               {0x10000, "\xf0\x90\x80\x80"},
               {0x10ffff, "\xf4\x8f\xbf\xbf"}};
  for (const auto& c : cases) {
    // Four bytes is the longest form EncodeUTF8Char writes.
    char out[4];
    EXPECT_EQ(
        std::string(out, strings_internal::EncodeUTF8Char(out, c.code_point)),
        c.bytes);
  }
}

TEST(CEscapeAndAppendTest, AppendsAbseilsEscaping) {
  std::string dest = "x=";
  CEscapeAndAppend("a\n\"\x01", &dest);
  EXPECT_EQ(dest, "x=" + absl::CEscape("a\n\"\x01"));
}

// Without NUL-producing escapes the result and the error text are abseil's own.
TEST(CUnescapeForNullTerminatedStringTest, AgreesWithAbseil) {
  const std::vector<std::string> inputs = {
      "plain",        "a\\nb", "\\101\\x41\\u00e9\\U0001F600",
      "\\x100",       "\\400", "end\\",
      "\\x",          "\\xq",  "\\u12",
      "\\U0011000",   "\\q",   "\\\\0",
      "\\1\\01\\001", "\\x01", "\\uD800",
      "\\U00110000",  "",
  };
  for (const std::string& input : inputs) {
    std::string ours, theirs, our_error, their_error;
    const bool ok = CUnescapeForNullTerminatedString(input, &ours, &our_error);
    EXPECT_EQ(ok, absl::CUnescape(input, &theirs, &their_error)) << input;
    if (ok) {
      EXPECT_EQ(ours, theirs) << input;
    } else {
      EXPECT_EQ(our_error, their_error) << input;
    }
  }
}

TEST(CUnescapeForNullTerminatedStringTest, NulEscapesStayEscaped) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"a\\0b", "a\\0b"},
      {"\\000\\x00\\x0\\u0000\\U00000000", "\\000\\x00\\x0\\u0000\\U00000000"},
      {"\\n\\0\\101", "\n\\0A"},
      {"\\0012",
       "\x01"
       "2"},  // Octal reads at most three digits: \001 is 1, then "2".
      {"\\\\0", "\\0"},  // An escaped backslash and a plain zero.
  };
  for (const auto& c : cases) {
    std::string out, error;
    ASSERT_TRUE(CUnescapeForNullTerminatedString(c.input, &out, &error))
        << c.input << ": " << error;
    EXPECT_EQ(out, c.expected) << c.input;
    // No byte of the output may be NUL, whatever the input escapes.
    EXPECT_EQ(out.find('\0'), std::string::npos) << c.input;
  }
  std::string out, error;
  // A NUL escape before a bad one: the first segment is empty, the second fails in abseil, and the
  // call returns false with abseil's message.
  EXPECT_FALSE(CUnescapeForNullTerminatedString("\\0\\x100", &out, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("x100"));
}

}  // namespace
}  // namespace strings
