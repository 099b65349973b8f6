// The logging set-up step, the counting sink and the stderr flags' update
// hooks, in this process. What depends on the environment at start-up is in
// logging_env_test.cc.

#include "base/logging_setup.h"

#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/flags/flag.h"
#include "absl/flags/parse.h"
#include "absl/flags/reflection.h"
#include "absl/log/globals.h"
#include "absl/log/log.h"
#include "base/logging_flags.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

using ::absl::LogSeverityAtLeast;
using ::vt_testing::CapturedLog;
using ::vt_testing::ScopedLogCapture;

// The suite name ends in DeathTest, so gtest runs it before the other suites, while the parsed
// mark is still unset in this process; once set it is never cleared.
TEST(LoggingSetupDeathTest, InitializeBeforeTheFlagsAreParsedIsFatal) {
  EXPECT_DEATH(base_logging::Initialize(),
               "RAW: Check logging_internal::LoggingFlagsParsed\\(\\) failed: "
               "base_logging::Initialize\\(\\) must be called after flag "
               "parsing");
}

TEST(LoggingSetupTest, CountsMessagesAndBytesPerSeverity) {
  // As the process start does: parse (an empty command line), then set up.
  const char* argv[] = {"prog"};
  absl::ParseCommandLine(1, const_cast<char**>(argv));
  base_logging::logging_internal::SetLoggingFlagsParsed();
  // A second call must also succeed and return null. If it attached the counting sink again, each
  // message would count twice and the deltas below would read 6 and 2 instead of 3 and 1.
  EXPECT_EQ(base_logging::Initialize(), nullptr);
  EXPECT_EQ(base_logging::Initialize(), nullptr);  // The sink is added once.

  // Counters only grow and include whatever this process logged earlier, so the checks use
  // differences from these baselines.
  const int64_t info_before = base_logging::LoggedMessages(0);
  const int64_t error_before = base_logging::LoggedMessages(2);
  const int64_t info_bytes_before = base_logging::LoggedBytes(0);
  const int64_t error_bytes_before = base_logging::LoggedBytes(2);
  std::vector<CapturedLog> logged;
  {
    // The capture supplies each entry's prefixed text, which the expected byte counts are built
    // from.
    ScopedLogCapture logs;
    LOG(INFO) << "one";
    LOG(INFO) << "two";
    LOG(INFO) << "three";
    LOG(ERROR) << "bad";
    logged = logs.entries();
  }
  int64_t info_bytes = 0;
  // Each entry's bytes are its prefixed text plus 1 for the newline, which matches what the sink
  // measures with text_message_with_prefix_and_newline.
  for (int i = 0; i < 3; ++i)
    info_bytes += logged[i].text_with_prefix.size() + 1;
  EXPECT_EQ(base_logging::LoggedMessages(0) - info_before, 3);
  EXPECT_EQ(base_logging::LoggedMessages(2) - error_before, 1);
  EXPECT_EQ(base_logging::LoggedBytes(0) - info_bytes_before, info_bytes);
  EXPECT_EQ(base_logging::LoggedBytes(2) - error_bytes_before,
            static_cast<int64_t>(logged[3].text_with_prefix.size() + 1));
  // Out-of-range severities read INFO's and ERROR's counters.
  EXPECT_EQ(base_logging::LoggedMessages(-5), base_logging::LoggedMessages(0));
  // A severity of 9 is above 3, so it reads index 2, ERROR's counter; -5 reads index 0.
  EXPECT_EQ(base_logging::LoggedMessages(9), base_logging::LoggedMessages(2));
  EXPECT_EQ(base_logging::LoggedBytes(-5), base_logging::LoggedBytes(0));
  EXPECT_EQ(base_logging::LoggedBytes(9), base_logging::LoggedBytes(2));
}

// Restores the stderr threshold, the switch and the flags after each case.
class StderrFlagHooksTest : public testing::Test {
 protected:
  ~StderrFlagHooksTest() override {
    base_logging::EnableLogToFiles(saved_log_to_files_);
  }
  // Declared first, so it is destroyed last, after saver_ has restored the flags and their hooks
  // have run; the threshold therefore ends as it was saved.
  absl::ScopedStderrThreshold threshold_{absl::StderrThreshold()};
  const bool saved_log_to_files_ = base_logging::LogToFiles();
  absl::FlagSaver saver_;
};

// Each case starts with both bool flags true, the switch on and the given threshold, applies its
// flag changes in order, and checks only the end state. For example, "alsologtostderr off after
// logtostderr off" starts at WARNING: logtostderr false leaves it (alsologtostderr is still true),
// threshold 1 sets WARNING, then alsologtostderr false with logtostderr false raises it to ERROR.
TEST_F(StderrFlagHooksTest, EachChangeSetsThresholdAndLogFiles) {
  enum Flag { kLogToStderr, kAlsoLogToStderr, kThreshold };
  struct Change {
    Flag flag;
    int value;
  };
  const struct {
    const char* name;
    LogSeverityAtLeast start;
    std::vector<Change> changes;
    LogSeverityAtLeast threshold;
    bool log_to_files;
  } cases[] = {
      {"logtostderr off while alsologtostderr on",
       LogSeverityAtLeast::kInfo,
       {{kLogToStderr, 0}},
       LogSeverityAtLeast::kInfo,
       true},
      {"both off",
       LogSeverityAtLeast::kInfo,
       {{kAlsoLogToStderr, 0}, {kLogToStderr, 0}},
       LogSeverityAtLeast::kError,
       true},
      {"both off keep a FATAL threshold",
       LogSeverityAtLeast::kFatal,
       {{kAlsoLogToStderr, 0}, {kLogToStderr, 0}},
       LogSeverityAtLeast::kFatal,
       true},
      {"logtostderr on",
       LogSeverityAtLeast::kError,
       {{kAlsoLogToStderr, 0}, {kLogToStderr, 0}, {kLogToStderr, 1}},
       LogSeverityAtLeast::kInfo,
       false},
      {"alsologtostderr on",
       LogSeverityAtLeast::kError,
       {{kLogToStderr, 0}, {kAlsoLogToStderr, 0}, {kAlsoLogToStderr, 1}},
       LogSeverityAtLeast::kInfo,
       true},
      {"alsologtostderr off while logtostderr on",
       LogSeverityAtLeast::kWarning,
       {{kAlsoLogToStderr, 0}},
       LogSeverityAtLeast::kWarning,
       true},
      {"alsologtostderr off after logtostderr off",
       LogSeverityAtLeast::kWarning,
       {{kLogToStderr, 0}, {kThreshold, 1}, {kAlsoLogToStderr, 0}},
       LogSeverityAtLeast::kError,
       true},
      {"threshold",
       LogSeverityAtLeast::kInfo,
       {{kThreshold, 1}},
       LogSeverityAtLeast::kWarning,
       true},
      {"threshold out of range",
       LogSeverityAtLeast::kInfo,
       {{kThreshold, -4}},
       LogSeverityAtLeast::kInfo,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the three flags at the end of every iteration, so cases do not leak into each
    // other.
    absl::FlagSaver saver;
    absl::SetFlag(&FLAGS_logtostderr, true);
    absl::SetFlag(&FLAGS_alsologtostderr, true);
    // The switch and threshold are set after the two flags, because setting those flags true runs
    // their hooks (threshold INFO, and for logtostderr no log files), which would otherwise
    // override the case's start.
    base_logging::EnableLogToFiles(true);
    absl::SetStderrThreshold(c.start);
    for (const Change& change : c.changes) {
      switch (change.flag) {
        case kLogToStderr:
          absl::SetFlag(&FLAGS_logtostderr, change.value != 0);
          break;
        case kAlsoLogToStderr:
          absl::SetFlag(&FLAGS_alsologtostderr, change.value != 0);
          break;
        case kThreshold:
          // Case "threshold out of range" passes -4 here and expects INFO.
          absl::SetFlag(&FLAGS_stderrthreshold, change.value);
          break;
      }
    }
    // In "both off keep a FATAL threshold", logtostderr false with alsologtostderr false would
    // raise the threshold to ERROR, but a FATAL start stays FATAL.
    EXPECT_EQ(absl::StderrThreshold(), c.threshold);
    EXPECT_EQ(base_logging::LogToFiles(), c.log_to_files);
  }
}

TEST(LoggingSetupTest, HooksOfThisProgramDoNothing) {
  // The weak definition in logging_setup.cc returns null; the status hook only has to accept a
  // message.
  EXPECT_EQ(InitializeRemoteDebugLogging(), nullptr);
  WorkQueueStatusMessage("ignored");
}

}  // namespace
