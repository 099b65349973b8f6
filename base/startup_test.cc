// What the runtime's flags do to a process from its start: abseil's deadlock
// detection, the address-space limit, the sources of time-zone data, and the
// version text. Each case is a process of its own (runtime_program.cc).

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/subprocess.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vt_testing::EnvChange;
using ::vt_testing::ProgramResult;
using ::vt_testing::RunProgram;

ProgramResult RunRuntimeProgram(const std::vector<std::string>& args,
                                const std::vector<EnvChange>& env = {}) {
  std::vector<std::string> argv = {RUNTIME_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, env);
}

TEST(RuntimeFlagsTest, ExistWithTheirDefaults) {
  const std::vector<std::pair<std::string, std::string>> flags = {
      {"chroot", "''"},
      {"silent_init", "'true'"},
      {"mlock_style", "''"},
      {"virtual_memory_limit_mb", "'0'"},
      {"synch_check_invariants", "'false'"},
      {"synch_deadlock_detection", "'2'"},
      {"cordz_mean_interval", "'50000'"},
      {"copy_sharing_threshold", "'512'"},
      {"cord_steals_from_rvalue_strings", "'false'"},
      {"cord_enable_ring_buffer", "'false'"},
      {"cord_shallow_subcords", "'false'"},
      {"hashtablez_sample_enabled", "'true'"},
      {"hashtablez_sample_parameter", "'1024'"},
      {"hashtablez_max_samples", "'1048576'"},
      {"pbarenaz_sample_enabled", "'true'"},
      {"pbarenaz_sample_parameter", "'1024'"},
      {"pbarenaz_max_samples", "'1048576'"},
      {"flagfile", "''"},
      {"fromenv", "''"},
      {"tryfromenv", "''"},
      {"undefok", "''"},
  };
  std::vector<std::string> args;
  std::string expected;
  for (const auto& [name, dflt] : flags) {
    args.push_back("flag:" + name);
    absl::StrAppend(&expected, "flag ", name, " default ", dflt, "\n");
  }
  // A retired name is accepted and means nothing.
  args.push_back("--cord_enable_btree");
  args.push_back("flag:cord_enable_btree");
  absl::StrAppend(&expected, "flag cord_enable_btree retired default ''\n");
  const ProgramResult result =
      RunRuntimeProgram(args, {{"VANTOR_SYNCH_DEADLOCK_DETECTION", std::nullopt}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, expected);
}

TEST(DeadlockDetectionTest, ModeComesFromTheEnvironmentThenTheFlag) {
  enum Outcome { kAbort, kReport, kIgnore };
  const struct {
    const char* name;
    std::optional<std::string> env;
    std::vector<std::string> args;
    Outcome outcome;
  } cases[] = {
      {"unset", std::nullopt, {}, kAbort},
      {"1", "1", {}, kReport},
      {"0", "0", {}, kIgnore},
      {"negative", "-3", {}, kIgnore},
      {"7", "7", {}, kAbort},
      {"not a number", "x", {}, kAbort},
      {"flag over the environment", "1", {"--synch_deadlock_detection=2"},
       kAbort},
      {"flag turning it off", std::nullopt, {"--synch_deadlock_detection=0"},
       kIgnore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("deadlock");
    const ProgramResult result = RunRuntimeProgram(
        args, {{"VANTOR_SYNCH_DEADLOCK_DETECTION", c.env}});
    switch (c.outcome) {
      case kAbort:
        EXPECT_EQ(result.signal, SIGABRT);
        EXPECT_THAT(result.err, HasSubstr("Potential Mutex deadlock"));
        break;
      case kReport:
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "survived\n");
        EXPECT_THAT(result.err, HasSubstr("Potential Mutex deadlock"));
        break;
      case kIgnore:
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, "survived\n");
        EXPECT_THAT(result.err, Not(HasSubstr("deadlock")));
        break;
    }
  }
}

TEST(DeadlockDetectionTest, OnceOffItStaysOff) {
  const ProgramResult result = RunRuntimeProgram(
      {"--synch_deadlock_detection=1", "deadlock"},
      {{"VANTOR_SYNCH_DEADLOCK_DETECTION", "0"}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "survived\n");
  EXPECT_THAT(result.err,
              HasSubstr("--synch_deadlock_detection=1 ignored: deadlock "
                        "detection that was off cannot be turned on in a "
                        "running process"));
  EXPECT_THAT(result.err, Not(HasSubstr("Potential Mutex deadlock")));
}

TEST(ResourceLimitTest, VirtualMemoryLimitSetsTheAddressSpaceLimit) {
  const ProgramResult limited = RunRuntimeProgram(
      {"--virtual_memory_limit_mb=512", "--nosilent_init", "limit"});
  ASSERT_EQ(limited.exit_code, 0) << limited.err;
  EXPECT_EQ(limited.out, "rlimit_as 536870912 536870912\n");
  EXPECT_THAT(limited.err, HasSubstr("Virtual memory limit is 536870912 bytes"));

  // Silent by default.
  const ProgramResult silent =
      RunRuntimeProgram({"--virtual_memory_limit_mb=512", "limit"});
  EXPECT_EQ(silent.out, "rlimit_as 536870912 536870912\n");
  EXPECT_THAT(silent.err, Not(HasSubstr("Virtual memory limit")));

  // No positive limit: nothing changes.
  const ProgramResult before = RunRuntimeProgram({"limit"});
  const ProgramResult none =
      RunRuntimeProgram({"--virtual_memory_limit_mb=-1", "limit"});
  EXPECT_EQ(none.out, before.out);
}

// An empty directory, removed when it goes.
class EmptyDirectory {
 public:
  EmptyDirectory()
      : path_(absl::StrCat(testing::TempDir(), "/empty_zoneinfo.", getpid())) {
    mkdir(path_.c_str(), 0700);
  }
  ~EmptyDirectory() { rmdir(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ZoneInfoSourceTest, MissingSystemZonesFallBackToTheCriticalTable) {
  EmptyDirectory empty;
  const ProgramResult result = RunRuntimeProgram(
      {"zone:America/Los_Angeles", "zone:crit:America/Los_Angeles",
       "zone:mem:America/Los_Angeles", "zone:Europe/Paris"},
      {{"TZDIR", empty.path()}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "zone America/Los_Angeles -28800 -25200\n"
            "zone crit:America/Los_Angeles -28800 -25200\n"
            "zone mem:America/Los_Angeles missing\n"
            "zone Europe/Paris missing\n");
  // Once per load that used the table.
  const std::string line =
      "RAW: Falling back to critical America/Los_Angeles zoneinfo data\n";
  size_t count = 0;
  for (size_t at = result.err.find(line); at != std::string::npos;
       at = result.err.find(line, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << result.err;
}

TEST(ZoneInfoSourceTest, SystemZonesComeFirst) {
  if (access("/usr/share/zoneinfo/America/Los_Angeles", R_OK) != 0) {
    GTEST_SKIP() << "no system time-zone data";
  }
  const ProgramResult result = RunRuntimeProgram(
      {"zone:America/Los_Angeles"}, {{"TZDIR", std::nullopt}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "zone America/Los_Angeles -28800 -25200\n");
  EXPECT_THAT(result.err, Not(HasSubstr("Falling back")));
}

TEST(VersionTest, VersionFlagPrintsTheBuildAndEnds) {
  const ProgramResult result = RunRuntimeProgram(
      {"--version", "print"}, {{"RUNTIME_PROGRAM_HELP", "1"}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, testing::StartsWith("base_runtime_program\nBuilt on "));
  EXPECT_THAT(result.out, HasSubstr("\nBuilt as //:vantor_clients\n"));
  EXPECT_THAT(result.out, testing::EndsWith("\nNo Quillet version info\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("logtostderr=")));  // Ended before.

  // The process start's own parse leaves --version for later.
  const ProgramResult later = RunRuntimeProgram({"--version", "print"});
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_THAT(later.out, testing::StartsWith("logtostderr="));
}

}  // namespace
