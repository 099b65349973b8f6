/*
 * Tests UniLib::UTF8EscapeString: its two whole-string forms on valid text, the ERROR log and
 * space substitution for ill-formed text, and the rule by which the buffer form stops. The buffer
 * cases trace how many input bytes are consumed as the output room grows.
 */
#include "i18n/utf8/utf8_escape.h"

#include <string>

#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

TEST(UTF8EscapeStringTest, EscapesPairsAsciiAndCodePoints) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"\t\xC3\xA9\xF0\x9F\x98\x80", "\\t\\u00E9\\U0001F600"},
      {"a\"b'c\\d\n\r", "a\\\"b\\'c\\\\d\\n\\r"},
      {std::string("\x01\x7F\0", 3), "\\u0001\\u007F\\u0000"},
      {"\xEF\xBF\xBD", "\\uFFFD"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UniLib::UTF8EscapeString(c.in), c.want);
    EXPECT_EQ(
        UniLib::UTF8EscapeString(c.in.data(), static_cast<int>(c.in.size())),
        c.want);
  }
}

TEST(UTF8EscapeStringTest, IllFormedTextIsLoggedAndEscapedAsSpaces) {
  vt_testing::ScopedLogCapture logs;
  // Each bad byte becomes one space: one for 0xFF and two for the cut-off 0xE2 0x82, which gives
  // "a b  ".
  EXPECT_EQ(UniLib::UTF8EscapeString("a\xFF"
                                     "b\xE2\x82"),
            "a b  ");
  ASSERT_EQ(logs.texts().size(), 1u);
  EXPECT_EQ(logs.texts()[0], "Invalid UTF-8: a\\xff\\x62\\xe2\\x82");
  EXPECT_EQ(logs.entries()[0].severity, absl::LogSeverity::kError);
}

TEST(UTF8EscapeStringTest, BufferFormStopsBeforeAnEscapeThatDoesNotFit) {
  const std::string in = "ab\t\xC3\xA9\xF0\x9F\x98\x80";
  const struct {
    int dst_len;
    int consumed;
    std::string out;
  } cases[] = {
      {0, 0, ""},
      {1, 1, "a"},
      {3, 2, "ab"},
      {4, 3, "ab\\t"},
      {9, 3, "ab\\t"},
      {10, 5, "ab\\t\\u00E9"},
      {19, 5, "ab\\t\\u00E9"},
      {20, 9, "ab\\t\\u00E9\\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dst_len);
    char dst[32];
    int consumed = -1;
    int written = -1;
    UniLib::UTF8EscapeString(in.data(), static_cast<int>(in.size()), dst,
                             c.dst_len, &consumed, &written);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(std::string(dst, written), c.out);
  }
}

}  // namespace
