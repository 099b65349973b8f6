// The logging flags: their defaults at start-up and the effect of a change.

#include "absl/log/flags.h"

#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/log/globals.h"
#include "absl/log/log.h"
#include "absl/log/vlog_is_on.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

using ::testing::ElementsAre;
using ::vt_testing::ScopedLogCapture;

// With these defaults every severity is logged and no VLOG level is enabled.
TEST(LogFlagsTest, DefaultsLeaveEverythingLoggedAndNoVerboseLogging) {
  EXPECT_EQ(absl::GetFlag(FLAGS_minloglevel), 0);
  EXPECT_EQ(absl::GetFlag(FLAGS_v), 0);
  EXPECT_EQ(absl::GetFlag(FLAGS_vmodule), "");
  EXPECT_EQ(absl::MinLogLevel(), absl::LogSeverityAtLeast::kInfo);
  EXPECT_FALSE(VLOG_IS_ON(1));
}

TEST(LogFlagsTest, ChangesTakeEffectAtOnce) {
  absl::FlagSaver saver;
  ScopedLogCapture logs;

  // A minloglevel of 2 is kError, so the WARNING line just below is dropped while the ERROR line
  // is kept.
  absl::SetFlag(&FLAGS_minloglevel, 2);
  EXPECT_EQ(absl::MinLogLevel(), absl::LogSeverityAtLeast::kError);
  LOG(WARNING) << "dropped";
  LOG(ERROR) << "kept";
  absl::SetFlag(&FLAGS_minloglevel, 0);

  absl::SetFlag(&FLAGS_v, 2);
  VLOG(2) << "verbose two";
  VLOG(3) << "verbose three";

  // A per-module level wins over --v for the files it matches.
  absl::SetFlag(&FLAGS_vmodule, std::string("flags_test=0"));
  VLOG(1) << "hidden by vmodule";
  // '?' matches any single character, so this still selects the file, now at level 3.
  absl::SetFlag(&FLAGS_vmodule, std::string("flags_te?t=3"));
  VLOG(3) << "shown by vmodule";

  EXPECT_THAT(logs.texts(),
              ElementsAre("kept", "verbose two", "shown by vmodule"));
}

// When the FlagSaver leaves scope it restores the flags, and VLOG_IS_ON and MinLogLevel follow the
// restored values.
TEST(LogFlagsTest, FlagSaverRestoresTheLibrarySettings) {
  {
    absl::FlagSaver saver;
    absl::SetFlag(&FLAGS_v, 4);
    absl::SetFlag(&FLAGS_minloglevel, 1);
    EXPECT_TRUE(VLOG_IS_ON(4));
  }
  EXPECT_FALSE(VLOG_IS_ON(1));
  EXPECT_EQ(absl::MinLogLevel(), absl::LogSeverityAtLeast::kInfo);
}

}  // namespace
