// Verbose logging: the global level, per-module levels and the per-site cache.

#include <string>

#include "absl/log/globals.h"
#include "absl/log/internal/vlog_config.h"
#include "absl/log/log.h"
#include "absl/log/vlog_is_on.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vt_testing::CapturedLog;
using ::vt_testing::ScopedLogCapture;

// Restores the default verbose settings after each test.
class VLogTest : public testing::Test {
 protected:
  void TearDown() override {
    absl::log_internal::UpdateVModule("");
    absl::SetGlobalVLogLevel(0);
  }
};

// One VLOG statement, so its call site (and its cached level) is the same on
// every call.
void LogAtTwo(int n) { VLOG(2) << "site " << n; }

TEST_F(VLogTest, GlobalLevelEnablesLevelsUpToIt) {
  ScopedLogCapture logs;
  VLOG(1) << "hidden";
  EXPECT_FALSE(VLOG_IS_ON(1));
  EXPECT_TRUE(VLOG_IS_ON(0));

  EXPECT_EQ(absl::SetGlobalVLogLevel(2), 0);
  VLOG(1) << "one";
  VLOG(2) << "two";
  VLOG(3) << "three hidden";
  EXPECT_TRUE(VLOG_IS_ON(2));
  EXPECT_FALSE(VLOG_IS_ON(3));

  const std::vector<CapturedLog> entries = logs.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "one");
  EXPECT_EQ(entries[0].verbosity, 1);
  EXPECT_EQ(entries[0].severity, absl::LogSeverity::kInfo);
  EXPECT_EQ(entries[1].text, "two");
  EXPECT_EQ(entries[1].verbosity, 2);
}

TEST_F(VLogTest, SiteThatRanFollowsLaterChanges) {
  ScopedLogCapture logs;
  LogAtTwo(1);  // Caches level 0 for the site.
  absl::SetGlobalVLogLevel(2);
  LogAtTwo(2);
  absl::SetGlobalVLogLevel(1);
  LogAtTwo(3);
  absl::SetVLogLevel("vlog_test", 5);
  LogAtTwo(4);
  absl::log_internal::UpdateVModule("");
  LogAtTwo(5);
  EXPECT_THAT(logs.texts(), ElementsAre("site 2", "site 4"));
}

int evaluations = 0;
int Evaluate() { return ++evaluations; }

TEST_F(VLogTest, DisabledVLogEvaluatesNothingAndLevelOnce) {
  ScopedLogCapture logs;
  evaluations = 0;
  int level_evaluations = 0;
  VLOG(++level_evaluations + 2) << Evaluate();
  EXPECT_EQ(level_evaluations, 1);
  EXPECT_EQ(evaluations, 0);
  EXPECT_THAT(logs.texts(), IsEmpty());
}

// Which level applies to this file ("compat/absl_log/vlog_test.cc") under a
// --vmodule setting, with global level 1.
struct VModuleCase {
  const char* name;
  const char* vmodule;
  int expected;
};
void PrintTo(const VModuleCase& c, std::ostream* os) { *os << c.name; }

class VModuleTest : public VLogTest,
                    public testing::WithParamInterface<VModuleCase> {};

TEST_P(VModuleTest, MatchesBaseNameOrPath) {
  absl::SetGlobalVLogLevel(1);
  absl::log_internal::UpdateVModule(GetParam().vmodule);
  EXPECT_EQ(absl::log_internal::VLogLevel(__FILE__), GetParam().expected)
      << GetParam().vmodule;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, VModuleTest,
    testing::Values(
        VModuleCase{"global_level", "", 1},
        VModuleCase{"base_name", "vlog_test=3", 3},
        VModuleCase{"extension_is_not_in_name", "vlog_test.cc=3", 1},
        VModuleCase{"whole_name_not_prefix", "vlog=3", 1},
        VModuleCase{"star", "vlog_*=4", 4},
        VModuleCase{"question_mark", "vlog?test=4", 4},
        VModuleCase{"may_lower_global", "*=0", 0},
        VModuleCase{"slash_matches_path", "compat/absl_log/vlog_test=2", 2},
        VModuleCase{"path_glob", "*/absl_log/*=2", 2},
        VModuleCase{"path_must_match_whole", "absl_log/vlog_test=2", 1},
        VModuleCase{"first_match_wins", "other=5,vlog_test=2,vlog_*=3", 2},
        VModuleCase{"malformed_skipped", "vlog_test=x,broken,vlog_*=3", 3},
        VModuleCase{"repeated_keeps_first", "vlog_test=2,vlog_test=4", 2}));

TEST_F(VLogTest, SetVLogLevelTakesPrecedenceAndReturnsPreviousLevel) {
  absl::SetGlobalVLogLevel(1);
  absl::log_internal::UpdateVModule("vlog_*=3");
  EXPECT_EQ(absl::SetVLogLevel("vlog_test", 5),
            1);  // No level of its own yet: the global one.
  EXPECT_EQ(absl::log_internal::VLogLevel(__FILE__), 5);
  EXPECT_EQ(absl::SetVLogLevel("vlog_test", 2), 5);
  EXPECT_EQ(absl::log_internal::VLogLevel(__FILE__), 2);
  EXPECT_EQ(absl::log_internal::VLogLevel("a/b/other.cc"), 1);
  EXPECT_EQ(absl::log_internal::VLogLevel("a/b/vlog_x-inl.h"),
            3);  // "-inl" is not part of the name
}

}  // namespace
