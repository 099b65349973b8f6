/*
 * Exercises each function and alias of the adapter the way its callers use it, so that a change in
 * the abseil internals behind them fails here. Tests that change process-wide state either undo it
 * before returning, as the SIGABRT setting and the VLOG level are, or do it inside a death-test
 * child that exits, as the unwinder and stack-trace settings are. The message test sends to a
 * capture through ToSinkOnly() and checks each field of the entry the sink received.
 */
#include "compat/absl_log/log_internals_adapter.h"

#include <cstdlib>
#include <string>

#include "absl/debugging/stacktrace.h"
#include "absl/log/globals.h"
#include "absl/log/log.h"
#include "absl/log/log_sink.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

TEST(LogInternalsAdapterTest, LoggingIsInitialisedByTheTestMain) {
  EXPECT_TRUE(absl_adapters::LoggingIsInitialized());
}

// The exit inside the body keeps the child from returning into the test. The anchored regex shows
// that the line reaches stderr with nothing added to it.
TEST(LogInternalsAdapterTest, WritesLinesToStderrAsGiven) {
  EXPECT_EXIT(
      {
        absl_adapters::WriteLogLineToStderr("a finished line\n",
                                            absl::LogSeverity::kError);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^a finished line\n$");
}

// Setting true and then false returns true, which proves the first call took effect. Passing `old`
// back both restores the value and returns the false just set.
TEST(LogInternalsAdapterTest, SuppressSigabortTraceReturnsTheOldSetting) {
  const bool old = absl_adapters::SetSuppressSigabortTrace(true);
  EXPECT_TRUE(absl_adapters::SetSuppressSigabortTrace(false));
  EXPECT_FALSE(absl_adapters::SetSuppressSigabortTrace(old));
}

// An unwinder that reports three made-up frames, so that the trace's content is
// known.
int FakeUnwinder(void** pcs, int*, int max_depth, int, const void*,
                 int* min_dropped_frames) {
  // Reports the frames 0x100, 0x200 and 0x300, or fewer when max_depth is smaller.
  int depth = 0;
  for (; depth < max_depth && depth < 3; ++depth)
    pcs[depth] = reinterpret_cast<void*>(0x100 * (depth + 1));
  if (min_dropped_frames != nullptr) *min_dropped_frames = 0;
  return depth;
}

void DieWithATwoFrameBareTrace() {
  absl::SetStackUnwinder(FakeUnwinder);
  absl_adapters::EnableSymbolizeLogStackTrace(false);
  absl_adapters::SetMaxFramesInLogStackTrace(2);
  LOG(FATAL) << "dying";
}

// A FATAL message's stack trace follows the two settings: bare addresses, and
// no more frames than allowed.
TEST(LogInternalsAdapterTest, StackTraceSettingsShapeTheFatalTrace) {
  // The unwinder offers three frames, but only 0x100 and 0x200 may be printed. 0x300 being absent
  // shows that the limit of two held.
  EXPECT_DEATH(
      DieWithATwoFrameBareTrace(),
      AllOf(ContainsRegex(
                "dying\n\\*\\*\\* Check failure stack trace: \\*\\*\\*\n"
                "    @ +0x100\n    @ +0x200\n"),
            Not(HasSubstr("0x300"))));
}

// The thread id is padded with spaces, hence " +4321" in the regex.
TEST(LogInternalsAdapterTest, FormatsTheRawPrefixIntoWhatFits) {
  char buffer[128];
  const size_t written = absl_adapters::FormatRawLogPrefix(
      absl::LogSeverity::kWarning, absl::Now(), 4321, "file.cc", 42,
      absl::MakeSpan(buffer));
  EXPECT_THAT(std::string(buffer, written),
              MatchesRegex("W[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} "
                           "+4321 file\\.cc:42\\] RAW: "));
  // Six bytes cannot hold the whole prefix, so the result equals the buffer size, and the text
  // starts with E, the letter for ERROR.
  char small[6];
  EXPECT_EQ(
      absl_adapters::FormatRawLogPrefix(absl::LogSeverity::kError, absl::Now(),
                                        1, "f.cc", 1, absl::MakeSpan(small)),
      sizeof(small));
  EXPECT_EQ(small[0], 'E');
}

// A message built at run time carries the location and verbosity it is given,
// and goes only to the sink named.
TEST(LogInternalsAdapterTest, BuildsAMessageAtRunTime) {
  // Two captures are installed. Only the one passed to ToSinkOnly() may receive the message, and
  // the last check below verifies that the other does not.
  vt_testing::ScopedLogCapture everywhere;
  vt_testing::ScopedLogCapture only;
  absl_adapters::LogMessage(__FILE__, __LINE__, absl::LogSeverity::kWarning)
          .AtLocation("elsewhere/there.cc", 77)
          .WithVerbosity(2)
          .ToSinkOnly(&only)
      << "built " << 1;
  ASSERT_EQ(only.entries().size(), 1u);
  const vt_testing::CapturedLog entry = only.entries()[0];
  EXPECT_EQ(entry.text, "built 1");
  // AtLocation() replaces __FILE__ and __LINE__: the base name is taken from the part after the
  // last '/', and the line is 77.
  EXPECT_EQ(entry.source_basename, "there.cc");
  EXPECT_EQ(entry.source_line, 77);
  EXPECT_EQ(entry.verbosity, 2);
  EXPECT_EQ(entry.severity, absl::LogSeverity::kWarning);
  EXPECT_FALSE(everywhere.Contains("built 1"));
}

TEST(LogInternalsAdapterTest, VLogSiteFollowsTheFilesLevel) {
  // The site is static because a VLogSite has to live as long as the process once it is
  // registered.
  static absl_adapters::VLogSite site("adapter/vlog_site_file.cc");
  EXPECT_FALSE(site.IsEnabled(1));
  // The module pattern is the base name without ".cc". The previous level is kept and then
  // restored below, so other tests still see level 0.
  const int old = absl::SetVLogLevel("vlog_site_file", 2);
  EXPECT_TRUE(site.IsEnabled(2));
  EXPECT_FALSE(site.IsEnabled(3));
  absl::SetVLogLevel("vlog_site_file", old);
  EXPECT_FALSE(site.IsEnabled(1));
}

}  // namespace
