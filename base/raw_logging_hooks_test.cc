// The raw-log hooks and the routing of abseil's internal log calls, as this
// program's start-up hooks install them. What happens before logging is
// initialised is in logging_env_test.cc.

#include "base/raw_logging_hooks.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/log_severity.h"
#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/log/flags.h"
#include "absl/log/globals.h"
#include "absl/log/internal/globals.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

using ::absl::LogSeverity;
using ::absl::LogSeverityAtLeast;
using ::testing::MatchesRegex;
using ::vt_testing::ScopedLogCapture;

// Holds the hook's return value, the bytes it wrote and *buf_size after the call.
struct RawPrefix {
  bool emitted;
  std::string prefix;
  int left;
};

// Runs the filter-and-prefix hook on a buffer of `size` bytes.
RawPrefix Prefix(LogSeverity severity, const char* file, int size = 200) {
  // The '#' filler keeps bytes the hook did not write apart from the prefix.
  std::string buffer(static_cast<size_t>(size), '#');
  char* position = buffer.data();
  int left = size;
  const bool emitted =
      RawLogFilterAndPrefixHook(severity, file, 42, &position, &left);
  // The copy stops at the advanced position, so the zero the hook wrote there is left out.
  return {emitted, std::string(buffer.data(), position), left};
}

TEST(RawLogFilterTest, AfterInitialisationDropsInfoAndWarningBelowThreshold) {
  // Logging was initialised by the test main.
  absl::ScopedStderrThreshold threshold(LogSeverityAtLeast::kError);
  // The test main initialised logging, so the threshold filter applies and drops INFO and WARNING
  // below ERROR.
  EXPECT_FALSE(Prefix(LogSeverity::kInfo, "a.cc").emitted);
  EXPECT_FALSE(Prefix(LogSeverity::kWarning, "a.cc").emitted);
  EXPECT_TRUE(Prefix(LogSeverity::kError, "a.cc").emitted);
  EXPECT_TRUE(Prefix(LogSeverity::kFatal, "a.cc").emitted);

  // Lowering the threshold lets WARNING through. A minimum level of ERROR then drops it anyway,
  // and both scoped objects restore their settings at the end of the test.
  absl::SetStderrThreshold(LogSeverityAtLeast::kInfo);
  EXPECT_TRUE(Prefix(LogSeverity::kWarning, "a.cc").emitted);
  absl::ScopedMinLogLevel min_level(LogSeverityAtLeast::kError);
  EXPECT_FALSE(Prefix(LogSeverity::kWarning, "a.cc").emitted);
}

TEST(RawLogFilterTest, WritesTheRawPrefixNamingOnlyTheFile) {
  absl::ScopedStderrThreshold threshold(LogSeverityAtLeast::kInfo);
  const RawPrefix unix_path = Prefix(LogSeverity::kWarning, "dir/sub/a.cc");
  ASSERT_TRUE(unix_path.emitted);
  EXPECT_THAT(unix_path.prefix,
              MatchesRegex("W[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} +" +
                           std::to_string(gettid()) + " a\\.cc:42\\] RAW: "));
  // What is left is the buffer size minus the prefix length.
  EXPECT_EQ(unix_path.left, 200 - static_cast<int>(unix_path.prefix.size()));

  // Windows, mixed and null paths are each reduced to the part after the last separator.
  EXPECT_THAT(Prefix(LogSeverity::kError, "C:\\dir\\b.cc").prefix,
              testing::EndsWith(" b.cc:42] RAW: "));
  EXPECT_THAT(Prefix(LogSeverity::kError, "dir/x\\c.cc").prefix,
              testing::EndsWith(" c.cc:42] RAW: "));
  EXPECT_THAT(Prefix(LogSeverity::kError, nullptr).prefix,
              testing::EndsWith(" :42] RAW: "));

  // A buffer too small for the prefix keeps room for the terminating zero.
  const RawPrefix small = Prefix(LogSeverity::kError, "a.cc", 10);
  // Only 9 of the 10 bytes take prefix text; the tenth holds the terminating zero.
  EXPECT_EQ(small.prefix.size(), 9u);
  EXPECT_EQ(small.left, 1);
}

// This raw line goes through the hooks that the program's start-up hooks installed.
TEST(RawLogTest, RawLinesCarryTheStandardPrefix) {
  absl::ScopedStderrThreshold threshold(LogSeverityAtLeast::kInfo);
  testing::internal::CaptureStderr();
  ABSL_RAW_LOG(WARNING, "raw line %d", 5);
  // This must stay directly below the logging line, since it takes that line's number.
  const int line = __LINE__ - 1;
  EXPECT_THAT(
      testing::internal::GetCapturedStderr(),
      MatchesRegex("W[0-9]{4} [0-9:.]+ +[0-9]+ raw_logging_hooks_test\\.cc:" +
                   std::to_string(line) + "\\] RAW: raw line 5\n"));
}

// Writes whether the abort hook marked the coming SIGABRT as already traced, using write because
// it is async-signal-safe. It then restores the default action and raises again, so the child
// still dies by the signal, which EXPECT_DEATH needs.
void ReportSuppressionAndDie(int) {
  const char* text = absl::log_internal::SuppressSigabortTrace()
                         ? "abort after a traced fatal\n"
                         : "untraced abort\n";
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

volatile int g_after_fatal = 0;

// noinline keeps this function in a frame of its own, so its name can appear in the trace.
[[gnu::noinline]] void RawFatalInNamedFunction() {
  ABSL_RAW_LOG(FATAL, "raw boom");
  g_after_fatal = 1;  // Not a tail call: this frame stays on the stack.
}

// The expected output is the RAW line, then stack lines starting "    @ ", one of which names
// RawFatalInNamedFunction, and finally the SIGABRT handler's report.
TEST(RawLogDeathTest, FatalWritesTheStackAndMarksTheAbortAsTraced) {
  EXPECT_DEATH(
      {
        signal(SIGABRT, ReportSuppressionAndDie);
        RawFatalInNamedFunction();
      },
      "RAW: raw boom\n(    @ [^\n]*\n)*    @ [^\n]*RawFatalInNamedFunction"
      "[^\n]*\n(.*\n)*abort after a traced fatal\n");
}

TEST(AbseilInternalLogTest, BecomesAnOrdinaryMessageFromTheCaller) {
  ScopedLogCapture logs;
  ABSL_INTERNAL_LOG(WARNING, "internal warning");
  const int line = __LINE__ - 1;
  // -2 is clamped to INFO and 7 to ERROR; both keep the file's basename and the line given.
  AbseilInternalLogHook(static_cast<LogSeverity>(-2), "x/low.cc", 3, "low");
  AbseilInternalLogHook(static_cast<LogSeverity>(7), "x/high.cc", 4, "high");
  // abseil reports the restore of its own flags this way.
  {
    // When the saver's scope ends it restores v, and abseil reports that through its internal log
    // from flag.cc, which becomes the fourth entry.
    absl::FlagSaver saver;
    absl::SetFlag(&FLAGS_v, 3);
  }
  const std::vector<vt_testing::CapturedLog> entries = logs.entries();
  // At least four entries are needed, since other messages may follow the ones checked.
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].text, "internal warning");
  EXPECT_EQ(entries[0].severity, LogSeverity::kWarning);
  EXPECT_EQ(entries[0].source_basename, "raw_logging_hooks_test.cc");
  EXPECT_EQ(entries[0].source_line, line);
  EXPECT_EQ(entries[1].severity, LogSeverity::kInfo);
  EXPECT_EQ(entries[1].source_basename, "low.cc");
  EXPECT_EQ(entries[1].source_line, 3);
  EXPECT_EQ(entries[2].severity, LogSeverity::kError);
  EXPECT_EQ(entries[2].text, "high");
  EXPECT_EQ(entries[3].text, "Restore saved value of v to: 0");
  EXPECT_EQ(entries[3].source_basename, "flag.cc");
}

TEST(AbseilInternalLogDeathTest, FatalEndsTheProcessAsLogFatalDoes) {
  // A FATAL from abseil writes its F-line and then the check-failure stack trace, as LOG(FATAL)
  // does.
  EXPECT_DEATH(AbseilInternalLogHook(LogSeverity::kFatal, "x/dead.cc", 9,
                                     "internal fatal"),
               "F[0-9]{4} [^\n]* dead\\.cc:9\\] internal fatal\n\\*\\*\\* "
               "Check failure stack trace");
}

}  // namespace
