// CHECK and its relatives, and how a fatal message ends the process.

#include "absl/log/check.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "absl/log/globals.h"
#include "absl/log/log.h"
#include "absl/log/log_sink.h"
#include "absl/log/log_sink_registry.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

// Shows on stderr (where the death-test regex looks) what reached it and that
// it was flushed.
class StderrEchoSink final : public absl::LogSink {
 public:
  // The severity is cast to int, so a FATAL entry prints as 3, which the regexes below expect.
  // text_message() leaves out the prefix and the newline, so only the streamed text follows the
  // colon.
  void Send(const absl::LogEntry& entry) override {
    std::fprintf(stderr, "sink saw severity %d: %s\n",
                 static_cast<int>(entry.log_severity()),
                 std::string(entry.text_message()).c_str());
  }
  // The marker lets a regex check that Flush() ran after Send() and before the process died.
  void Flush() override { std::fprintf(stderr, "sink flushed\n"); }
};

// Registers a sink for the rest of the (dying) process.
void AddEchoSink() { absl::AddLogSink(new StderrEchoSink); }

// The sink is added inside the death-test body, so only the dying child has it. The regex needs
// the sink's line right before "sink flushed", which shows that the message reached the sinks
// before they were flushed.
TEST(FatalDeathTest, LogFatalReachesSinksFlushesAndAborts) {
  EXPECT_DEATH(
      {
        AddEchoSink();
        LOG(FATAL) << "fatal " << 42;
      },
      "sink saw severity 3: fatal 42\nsink flushed");
}

// The failure text is "Check failed: " followed by the condition's source text, a space, and then
// whatever was streamed.
TEST(FatalDeathTest, FailedCheckNamesConditionThenMessage) {
  const int packets = 3;
  EXPECT_DEATH(
      {
        AddEchoSink();
        CHECK(packets > 5) << "too few";
      },
      "sink saw severity 3: Check failed: packets > 5 too few\nsink flushed");
}

// CHECK_EQ adds both operand values in "(1 vs. 2)" after the source text. The parentheses and dot
// are escaped because the pattern is a regex.
TEST(FatalDeathTest, CheckEqPrintsBothOperands) {
  const int want = 1;
  const int got = 2;
  EXPECT_DEATH(
      {
        AddEchoSink();
        CHECK_EQ(want, got) << "mismatch";
      },
      "sink saw severity 3: Check failed: want == got \\(1 vs\\. 2\\) "
      "mismatch\n");
}

// The first regex also pins the prefix: an F, four digits, then file:line. The status is printed
// as its code name and message. The second case shows that a StatusOr is accepted too and named by
// its variable.
TEST(FatalDeathTest, CheckOkPrintsTheStatus) {
  EXPECT_DEATH(CHECK_OK(absl::NotFoundError("no such key")) << "lookup",
               "F[0-9]{4} .* check_test\\.cc:[0-9]+\\] Check failed: "
               "absl::NotFoundError\\(\"no such key\"\\) is OK "
               "\\(NOT_FOUND: no such key\\) lookup");
  const absl::StatusOr<int> value = absl::InvalidArgumentError("bad");
  EXPECT_DEATH(CHECK_OK(value),
               "Check failed: value is OK \\(INVALID_ARGUMENT: bad\\)");
}

// The quiet variants end with exit code 1 rather than by a signal, so EXPECT_EXIT with
// ExitedWithCode is used instead of EXPECT_DEATH.
TEST(FatalDeathTest, QuietVariantsExitWithStatusOne) {
  EXPECT_EXIT(LOG(QFATAL) << "bad flag", testing::ExitedWithCode(1),
              "bad flag");
  EXPECT_EXIT(QCHECK(1 + 1 == 3) << "maths", testing::ExitedWithCode(1),
              "Check failed: 1 \\+ 1 == 3 maths");
  EXPECT_EXIT(QCHECK_LT(5, 4), testing::ExitedWithCode(1),
              "Check failed: 5 < 4 \\(5 vs\\. 4\\)");
}

TEST(FatalDeathTest, FatalAtRunTimeLevelDies) {
  EXPECT_DEATH(LOG(LEVEL(absl::LogSeverity::kFatal)) << "level fatal",
               "level fatal");
}

// kInfinity filters out every severity, yet the process still has to die. The empty regex accepts
// any output, including none.
TEST(FatalDeathTest, FatalDiesEvenBelowTheMinimumLevel) {
  EXPECT_DEATH(
      {
        absl::SetMinLogLevel(absl::LogSeverityAtLeast::kInfinity);
        LOG(FATAL) << "unseen";
      },
      "");
}

// A function that ends in LOG(FATAL) needs no return: this compiles without a
// -Wreturn-type warning.
int MustNotReachEnd(bool ok) {
  if (ok) return 1;
  LOG(FATAL) << "unreachable";
}

// next() returns 1 through 7 in turn, so each check holds only if its operand is evaluated exactly
// once: CHECK_GT sees 6 > 5, and CHECK_GE sees 7 >= 7. A second evaluation would raise the count
// past 7.
TEST(CheckTest, PassingChecksAreSilentAndEvaluateOperandsOnce) {
  int evaluations = 0;
  auto next = [&] { return ++evaluations; };
  CHECK(next() == 1);
  CHECK_EQ(next(), 2);
  CHECK_NE(next(), 0);
  CHECK_LT(next(), 5);
  CHECK_LE(next(), 5);
  CHECK_GT(next(), 5);
  CHECK_GE(next(), 7);
  EXPECT_EQ(evaluations, 7);
  CHECK_OK(absl::OkStatus());
  CHECK_OK(absl::StatusOr<int>(3));
  EXPECT_EQ(MustNotReachEnd(true), 1);
}

// This type has no operator<<, and its == always returns false, so a CHECK_EQ on it fails and
// prints UNPRINTABLE for both sides.
struct NotStreamable {
  bool operator==(const NotStreamable&) const { return false; }
};
// A scoped enum is printed as its underlying value, 3 and 4.
enum class Colour { kRed = 3, kBlue = 4 };

// A failed Check_*Impl returns a heap string with the failure text; a passing one returns null.
// The unique_ptr frees the string, and null maps to "(passed)".
std::string CheckEqText(std::string* text) {
  std::unique_ptr<std::string> owned(text);
  return owned ? *owned : "(passed)";
}

TEST(CheckOpTest, FailureTextPrintsBothOperands) {
  using absl::log_internal::Check_EQImpl;
  using absl::log_internal::Check_LTImpl;
  // A null const char* is printed as "(null)" instead of being dereferenced.
  const char* null_string = nullptr;
  const int* null_int = nullptr;
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {CheckEqText(Check_EQImpl(1, 2, "a == b")), "a == b (1 vs. 2)"},
      {CheckEqText(Check_EQImpl(std::string("x"), "y", "s == t")),
       "s == t (x vs. y)"},
      {CheckEqText(Check_EQImpl('a', 'b', "c == d")), "c == d ('a' vs. 'b')"},
      {CheckEqText(Check_EQImpl('\n', 'b', "c == d")),
       "c == d (char value 10 vs. 'b')"},
      {CheckEqText(Check_EQImpl(static_cast<unsigned char>(200),
                                static_cast<unsigned char>(1), "u == v")),
       "u == v (unsigned char value 200 vs. unsigned char value 1)"},
      {CheckEqText(Check_EQImpl(null_string, "z", "p == q")),
       "p == q ((null) vs. z)"},
      {CheckEqText(Check_EQImpl(&cases, nullptr, "p == nullptr")).substr(0, 16),
       "p == nullptr (0x"},
      {CheckEqText(Check_EQImpl(Colour::kRed, Colour::kBlue, "r == b")),
       "r == b (3 vs. 4)"},
      {CheckEqText(Check_EQImpl(NotStreamable{}, NotStreamable{}, "n == m")),
       "n == m (UNPRINTABLE vs. UNPRINTABLE)"},
      {CheckEqText(Check_EQImpl(null_int, nullptr, "p == nullptr")),
       "(passed)"},
      {CheckEqText(Check_EQImpl(true, false, "t == f")), "t == f (1 vs. 0)"},
      // Integers of different signedness compare by value: -1 is less than 0u,
      // and is not equal to UINT_MAX.
      {CheckEqText(Check_LTImpl(-1, 0u, "-1 < 0u")), "(passed)"},
      {CheckEqText(Check_EQImpl(-1, 4294967295u, "-1 == max")),
       "-1 == max (-1 vs. 4294967295)"},
      {CheckEqText(Check_EQImpl(std::vector<int>{1}.size(), 1, "size == 1")),
       "(passed)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Under NDEBUG the D-variants compile to nothing: their operands are never evaluated, and even
// DLOG(FATAL) returns. Otherwise they evaluate and die just as CHECK does.
TEST(DebugCheckTest, CompiledOutUnderNdebug) {
  int evaluations = 0;
  auto next = [&] { return ++evaluations; };
#ifdef NDEBUG
  DCHECK(next() == 100) << "not evaluated";
  DCHECK_EQ(next(), 100);
  DCHECK_OK(absl::InternalError("not evaluated"));
  EXPECT_EQ(evaluations, 0);
  DLOG(FATAL) << "not logged";
#else
  DCHECK(next() == 1);
  DCHECK_EQ(next(), 2);
  EXPECT_EQ(evaluations, 2);
  EXPECT_DEATH(DCHECK_GT(1, 2), "Check failed: 1 > 2 \\(1 vs\\. 2\\)");
  // LOG(DFATAL) kills the process only in builds without NDEBUG.
  EXPECT_DEATH(LOG(DFATAL) << "debug fatal", "debug fatal");
#endif
}

}  // namespace
