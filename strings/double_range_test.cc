/*
 * Tests ParseDoubleRange through a table of cases that Check runs twice: once NUL-terminated, and
 * once by length over a copy with a "9" appended. Reading past the length would then change the
 * result, since "5" would become 59. Option variants are built by With from the Lenient base.
 * Separate tests cover keep_unbounded_ends, a length shorter than the text or holding a NUL, and a
 * process locale with a comma decimal mark.
 */
#include "strings/double_range.h"

#include <cstring>
#include <limits>
#include <string>

#include "gtest/gtest.h"
#include "strings/comma_locale_test_util.h"

namespace {

using strings::DoubleRangeOptions;
using strings::ParseDoubleRange;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Separators "-" and ".", no terminators, one bound required, the end of the
// text accepted, everything allowed.
DoubleRangeOptions Lenient() {
  DoubleRangeOptions options;
  options.separators = "-.";
  // Empty, so only the end of the text, through end_of_text_accepted, ends a range validly.
  options.acceptable_terminators = "";
  options.required_bounds = 1;
  options.end_of_text_accepted = true;
  options.unbounded_marker_allowed = true;
  options.currency_allowed = true;
  options.comparators_allowed = true;
  return options;
}

// Takes a plain function pointer; the captureless lambdas passed in Forms convert to it.
DoubleRangeOptions With(void (*change)(DoubleRangeOptions&)) {
  DoubleRangeOptions options = Lenient();
  change(options);
  return options;
}

struct RangeCase {
  const char* text;
  DoubleRangeOptions options;
  bool ok;
  double from;
  double to;
  bool currency;
  int end;  // Offset of the reported end; -1 for the end of the text.
};

void Check(const RangeCase& c) {
  const int length = static_cast<int>(std::strlen(c.text));
  // Once NUL-terminated, once by length from a copy with something after it
  // that must not be read.
  const std::string padded = std::string(c.text) + "9";
  // Each pair is the text and the length passed; -1 selects the NUL-terminated reading.
  for (const auto& [text, given_length] :
       {std::pair<const char*, int>{c.text, -1}, {padded.c_str(), length}}) {
    const char* end = nullptr;
    // The outputs start at 7 rather than at any expected value, so a field the parser failed to
    // write cannot pass by chance.
    double from = 7;
    double to = 7;
    bool currency = false;
    const bool ok = ParseDoubleRange(text, given_length, &end, &from, &to,
                                     &currency, c.options);
    const std::string where =
        std::string("\"") + c.text + "\"" +
        (given_length < 0 ? " (terminated)" : " (length)");
    EXPECT_EQ(ok, c.ok) << where;
    // A failing call may already have written some outputs, so only the result is compared. The
    // from, to, currency and end of failing rows are never read.
    if (!c.ok) continue;
    EXPECT_EQ(from, c.from) << where;
    EXPECT_EQ(to, c.to) << where;
    EXPECT_EQ(currency, c.currency) << where;
    // An end of -1 means length, the same offset in both copies because the padding lies past it.
    EXPECT_EQ(end - text, c.end < 0 ? length : c.end) << where;
  }
}

TEST(ParseDoubleRangeTest, Forms) {
  const DoubleRangeOptions lenient = Lenient();
  const DoubleRangeOptions two_bounds =
      With([](DoubleRangeOptions& o) { o.required_bounds = 2; });
  const DoubleRangeOptions separator =
      With([](DoubleRangeOptions& o) { o.separator_required = true; });
  const DoubleRangeOptions x_ends =
      With([](DoubleRangeOptions& o) { o.acceptable_terminators = "x."; });
  const DoubleRangeOptions no_end =
      With([](DoubleRangeOptions& o) { o.end_of_text_accepted = false; });
  const DoubleRangeOptions none_required =
      With([](DoubleRangeOptions& o) { o.required_bounds = 0; });
  const DoubleRangeOptions plain = With([](DoubleRangeOptions& o) {
    o.unbounded_marker_allowed = false;
    o.currency_allowed = false;
    o.comparators_allowed = false;
  });
  // With two_bounds, required_bounds is 2, so a leading "-" is never held back and "-5-10" reads
  // -5 directly. With lenient it is held back, and "-5" alone becomes an upper bound. In "5...10",
  // strtod takes "5." and gives its dot back, and the remaining ".." forms the separator.
  const RangeCase kCases[] = {
      {"5-10", lenient, true, 5, 10, false, -1},
      {"5", lenient, true, 5, kInf, false, -1},
      {"-5", lenient, true, -kInf, 5, false,
       -1},  // A leading "-" marks an upper bound...
      {"-5-10", lenient, true, -5, 10, false,
       -1},  // ... unless a second bound follows: then it was a sign.
      {"5-", lenient, true, 5, kInf, false, -1},
      {"5..10", lenient, true, 5, 10, false, -1},
      {"5...10", lenient, true, 5, 10, false, -1},
      {"5.5-6.25", lenient, true, 5.5, 6.25, false, -1},
      {"5.", lenient, true, 5, kInf, false,
       -1},  // A dot at the end is the number's.
      {"5...", lenient, true, 5, kInf, false, -1},
      {"<10", lenient, true, -kInf, 10, false, -1},
      {"<=10", lenient, true, -kInf, 10, false, -1},
      {">=3", lenient, true, 3, kInf, false, -1},
      {">$3", lenient, true, 3, kInf, true, -1},
      {"<", lenient, false, 0, 0, false, 0},
      {"<x", lenient, false, 0, 0, false, 0},
      {"$5-$10", lenient, true, 5, 10, true, -1},
      {"$5-10", lenient, true, 5, 10, true, -1},
      {"$5", lenient, true, 5, kInf, true, -1},
      {"-$10", lenient, true, -kInf, 10, true, -1},
      {"?-10", lenient, true, -kInf, 10, false, -1},
      {"5-?", lenient, true, 5, kInf, false, -1},
      {"1e3-2e3", lenient, true, 1000, 2000, false, -1},
      {"5x", lenient, false, 0, 0, false, 0},
      {"", lenient, false, 0, 0, false, 0},
      {"x", lenient, false, 0, 0, false, 0},
      {"5", two_bounds, false, 0, 0, false, 0},
      {"5-", two_bounds, false, 0, 0, false, 0},
      {"5-10", two_bounds, true, 5, 10, false, -1},
      {"-5-10", two_bounds, true, -5, 10, false,
       -1},  // Read as the number -5, then "-10".
      {"5", separator, false, 0, 0, false, 0},
      {"-5", separator, true, -kInf, 5, false, -1},
      {"5x", x_ends, true, 5, kInf, false, 1},
      {"5-10x", x_ends, true, 5, 10, false, 4},
      {"5-10..", x_ends, true, 5, 10, false,
       4},  // At a ".", the character before it: the dot strtod took.
      {"5-10", no_end, false, 0, 0, false, 0},
      {"-", none_required, true, -kInf, kInf, false, -1},
      {"?-10", plain, false, 0, 0, false, 0},
      {"$5", plain, false, 0, 0, false, 0},
      {"<10", plain, false, 0, 0, false, 0},
  };
  for (const RangeCase& c : kCases) Check(c);
}

TEST(ParseDoubleRangeTest, KeepsUnboundedEndsWhenAsked) {
  DoubleRangeOptions keep = Lenient();
  keep.keep_unbounded_ends = true;
  const char* end = nullptr;
  double from = 1;
  double to = 100;
  // Without the reset, "-5" reads 5 into from; the lone-upper-bound path then moves it to to and
  // restores from's earlier 1.
  ASSERT_TRUE(ParseDoubleRange("-5", -1, &end, &from, &to, nullptr, keep));
  EXPECT_EQ(from, 1);  // Back to its value before the call.
  EXPECT_EQ(to, 5);
  from = 1;
  to = 100;
  // The "?" reads no number, so to keeps 100.
  ASSERT_TRUE(ParseDoubleRange("3-?", -1, &end, &from, &to, nullptr, keep));
  EXPECT_EQ(from, 3);
  EXPECT_EQ(to, 100);
}

TEST(ParseDoubleRangeTest, StopsAtTheGivenLength) {
  const char* end = nullptr;
  double from = 0;
  double to = 0;
  // Only "5-1" is the text: the "0" after it belongs to someone else.
  ASSERT_TRUE(
      ParseDoubleRange("5-10", 3, &end, &from, &to, nullptr, Lenient()));
  EXPECT_EQ(from, 5);
  EXPECT_EQ(to, 1);
  // A NUL inside the length ends the text as well.
  ASSERT_TRUE(
      ParseDoubleRange("5\0-10", 5, &end, &from, &to, nullptr, Lenient()));
  // The copy made for strtod keeps the NUL, so strtod stops after "5". At then returns that NUL,
  // which EndCheck treats as the end, so to keeps its reset value of infinity.
  EXPECT_EQ(to, kInf);
}

TEST(ParseDoubleRangeTest, IgnoresTheProcessLocale) {
  strings_testing::ScopedCommaLocale comma_locale;
  if (!comma_locale.active())
    GTEST_SKIP() << "localedef cannot build a comma locale here";
  // Plain strtod, following a comma decimal mark, would stop at "1" and leave ".5-2.5". The parser
  // reads numbers in the C locale, so the row must still give 1.5 and 2.5.
  Check({"1.5-2.5", Lenient(), true, 1.5, 2.5, false, -1});
}

}  // namespace
