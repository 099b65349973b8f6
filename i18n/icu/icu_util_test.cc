/*
 * Checks FirstCodePoint and SubstringByCodePoints against tables that include ill-formed and
 * cut-off input, and checks that icu_util::ErrorCode logs a held failure once when destroyed and
 * ends the process from assertSuccess.
 */
#include "i18n/icu/icu_util.h"

#include <string>

#include "absl/strings/escaping.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

TEST(IcuUtilTest, FirstCodePoint) {
  const struct {
    std::string text;
    UChar32 want;
  } cases[] = {
      {"", 0xFFFD},
      {"a\xC3\xA9", 'a'},
      {"\xC3\xA9x", 0xE9},
      {"\xC3", 0xFFFD},
      {"\xE2\x82", 0xFFFD},
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xED\xA0\x80", 0xFFFD},
      {"\x80", 0xFFFD},
      {"\xEF\xBF\xBD", 0xFFFD},
  };
  for (const auto& c : cases) {
    std::string exact = c.text;
    // Shrinks the copy to its contents so that a read past the last byte is more likely to fall
    // outside the allocation, where the address sanitizer can see it.
    exact.shrink_to_fit();
    EXPECT_EQ(icu_util::FirstCodePoint(exact), c.want)
        << absl::CHexEscape(c.text);
  }
}

TEST(IcuUtilTest, SubstringByCodePoints) {
  const std::string text = "a\xC3\xA9\xE2\x82\xACx";  // aé€x
  const struct {
    std::string text;
    int start;
    int count;
    std::string want;
  } cases[] = {
      {text, 1, 2, "\xC3\xA9\xE2\x82\xAC"},
      {text, 3, 5, "x"},
      {text, 9, 1, ""},
      {text, 0, 0, ""},
      {text, 0, 4, text},
      {"a\xFF"
       "b",
       1, 1, "\xFF"},                   // An ill-formed byte is one step.
      {"a\xE2\x82", 1, 1, "\xE2\x82"},  // A cut-off character takes the rest.
      {"\xE2\x82\xAC\xF0\x9F", 1, 3, "\xF0\x9F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icu_util::SubstringByCodePoints(c.text, c.start, c.count), c.want)
        << absl::CHexEscape(c.text) << " " << c.start << " " << c.count;
  }
  // Comparing equal to an empty string is not enough here: the view must also point at the text's
  // end.
  EXPECT_EQ(icu_util::SubstringByCodePoints(text, 9, 1).data(),
            text.data() + text.size());
}

TEST(IcuUtilTest, ErrorCodeLogsFailureWhenDestroyed) {
  vt_testing::ScopedLogCapture logs;
  { icu_util::ErrorCode ok; }
  EXPECT_TRUE(logs.texts().empty());
  {
    icu_util::ErrorCode failed;
    failed.set(U_ILLEGAL_ARGUMENT_ERROR);
  }
  ASSERT_EQ(logs.texts().size(), 1u);
  // The logged text is exactly the ICU error name.
  EXPECT_EQ(logs.texts()[0], "U_ILLEGAL_ARGUMENT_ERROR");
  EXPECT_EQ(logs.entries()[0].severity, absl::LogSeverity::kError);
  logs.Clear();
  {
    icu_util::ErrorCode warning;
    warning.set(U_USING_DEFAULT_WARNING);  // A warning is not a failure.
  }
  EXPECT_TRUE(logs.texts().empty());
}

TEST(IcuUtilDeathTest, AssertSuccessOnFailureIsFatal) {
  // assertSuccess on a held failure must end the process, with the error name in its output.
  EXPECT_DEATH(
      {
        icu_util::ErrorCode code;
        code.set(U_BUFFER_OVERFLOW_ERROR);
        code.assertSuccess();
      },
      "U_BUFFER_OVERFLOW_ERROR");
}

}  // namespace
