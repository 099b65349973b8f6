// What a FATAL message does besides logging: the fatal-message hook, the stack
// trace it carries, and the switch that tells a SIGABRT handler the trace has
// been written.

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/debugging/stacktrace.h"
#include "absl/log/check.h"
#include "absl/log/internal/globals.h"
#include "absl/log/log.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/log/log_sink_registry.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

void WriteRaw(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

}  // namespace

// This test program's own fatal-message hook: it shows on stderr what it was
// given, so the death tests below can see when it ran and with what.
extern "C" void ABSL_INTERNAL_C_SYMBOL(AbslInternalOnFatalLogMessage)(
    const absl::LogEntry& entry) {
  WriteRaw("hook saw: ");
  WriteRaw(entry.text_message_with_prefix_and_newline_c_str());
}

namespace {

// A SIGABRT handler like a failure-signal handler's: it reports whether the
// logging library asked it not to print another stack trace, then dies.
void ReportSuppressionAndDie(int) {
  WriteRaw(absl::log_internal::SuppressSigabortTrace() ? "suppressed\n"
                                                       : "not suppressed\n");
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

// The distribution's abseil walks frame pointers, which this build omits; the
// process runtime installs an unwinder of its own. This test stands in for it
// with glibc's, so that the frames the library prints are real ones.
int BacktraceUnwinder(void** pcs, int* sizes, int max_depth, int skip_count,
                      const void*, int* min_dropped_frames) {
  void* frames[256];
  const int n = backtrace(frames, 256);
  const int start = std::min(n, skip_count + 1);
  const int depth = std::min(n - start, max_depth);
  for (int i = 0; i < depth; ++i) {
    pcs[i] = frames[start + i];
    if (sizes != nullptr) sizes[i] = 0;
  }
  if (min_dropped_frames != nullptr) *min_dropped_frames = n - start - depth;
  return depth;
}

[[gnu::noinline]] void DieInNamedFunction() {
  absl::SetStackUnwinder(BacktraceUnwinder);
  LOG(FATAL) << "dying in a named function";
}

TEST(FatalPathDeathTest, HookRunsBeforeTheMessageIsWrittenWithItsFullText) {
  EXPECT_DEATH(LOG(FATAL) << "first words",
               "hook saw: F[0-9]{4} [^\n]*fatal_test.cc:[0-9]+\\] first "
               "words\nF[0-9]{4} [^\n]*\\] first words\n");
}

TEST(FatalPathDeathTest, HookRunsForTheFirstFatalMessageOnly) {
  // A sink that dies again while the first fatal message is being sent.
  class DyingSink final : public absl::LogSink {
   public:
    void Send(const absl::LogEntry& entry) override {
      if (entry.log_severity() == absl::LogSeverity::kFatal) {
        LOG(FATAL) << "second";
      }
    }
  };
  EXPECT_DEATH(
      {
        absl::AddLogSink(new DyingSink);
        LOG(FATAL) << "first";
      },
      testing::AllOf(
          testing::ContainsRegex("hook saw: [^\n]*\\] first\n"),
          testing::ContainsRegex("\\] second\n"),
          testing::Not(testing::ContainsRegex("hook saw: [^\n]*\\] second"))));
}

TEST(FatalPathDeathTest, QuietFatalReachesTheHookToo) {
  EXPECT_EXIT(LOG(QFATAL) << "bad input", testing::ExitedWithCode(1),
              "hook saw: F[^\n]*\\] bad input\n");
}

TEST(FatalPathDeathTest, StackTraceFollowsTheMessage) {
  EXPECT_DEATH(DieInNamedFunction(),
               "\\] dying in a named function\n"
               "\\*\\*\\* Check failure stack trace: \\*\\*\\*\n"
               "(    @ [^\n]*\n)*    @ [^\n]*DieInNamedFunction");
}

TEST(FatalPathDeathTest, StackTraceHonoursFrameLimitAndSymbolization) {
  EXPECT_DEATH(
      {
        absl::log_internal::SetMaxFramesInLogStackTrace(2);
        absl::log_internal::EnableSymbolizeLogStackTrace(false);
        DieInNamedFunction();
      },
      "stack trace: \\*\\*\\*\n    @ +0x[0-9a-f]+\n    @ +0x[0-9a-f]+\n$");
}

TEST(FatalPathDeathTest, QuietFatalCarriesNoStackTrace) {
  EXPECT_EXIT(QCHECK(false) << "quiet", testing::ExitedWithCode(1),
              testing::Not(testing::HasSubstr("stack trace")));
}

TEST(FatalPathDeathTest, AbortIsMarkedAsAlreadyTraced) {
  EXPECT_FALSE(absl::log_internal::SuppressSigabortTrace());
  EXPECT_DEATH(
      {
        signal(SIGABRT, ReportSuppressionAndDie);
        LOG(FATAL) << "traced";
      },
      "stack trace: [^\n]*\n(.*\n)*suppressed\n");
  // A plain abort(), without a fatal message, is not.
  EXPECT_DEATH(
      {
        signal(SIGABRT, ReportSuppressionAndDie);
        std::abort();
      },
      "not suppressed\n");
}

TEST(SuppressSigabortTraceTest, SetterReturnsThePreviousValue) {
  EXPECT_FALSE(absl::log_internal::SetSuppressSigabortTrace(true));
  EXPECT_TRUE(absl::log_internal::SetSuppressSigabortTrace(false));
  EXPECT_FALSE(absl::log_internal::SuppressSigabortTrace());
}

}  // namespace
