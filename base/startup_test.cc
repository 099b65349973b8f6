// What the runtime's flags do to a process from its start: abseil's deadlock
// detection, the address-space limit, the sources of time-zone data, and the
// version text. Each case is a process of its own (runtime_program.cc).

#include <unistd.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/config.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vt_testing::EnvChange;
using ::vt_testing::ProgramResult;
using ::vt_testing::RunProgram;

// Puts the program path from the build's RUNTIME_PROGRAM before the arguments and passes the
// environment changes through unchanged.
ProgramResult RunRuntimeProgram(const std::vector<std::string>& args,
                                const std::vector<EnvChange>& env = {}) {
  std::vector<std::string> argv = {RUNTIME_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, env);
}

// Each "flag:NAME" argument makes the program print "flag NAME default 'VALUE'". The whole output
// is compared, so the lines' order and count must match this table; for example, chroot gives
// "flag chroot default ''".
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
  // The deadlock variable gets no value (nullopt, as the "Unset" row below also uses), so
  // synch_deadlock_detection reports its plain default '2'.
  const ProgramResult result = RunRuntimeProgram(
      args, {{"VANTOR_SYNCH_DEADLOCK_DETECTION", std::nullopt}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, expected);
}

// kAbort: killed by SIGABRT after the report. kReport: the report appears and the program goes on
// to print "survived". kIgnore: it survives with no report.
enum class DeadlockOutcome { kAbort, kReport, kIgnore };

// `env` is the value given to VANTOR_SYNCH_DEADLOCK_DETECTION, `args` come before the "deadlock"
// command, and `outcome` is the expected behaviour.
struct DeadlockCase {
  const char* name;
  std::optional<std::string> env;
  std::vector<std::string> args;
  DeadlockOutcome outcome;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const DeadlockCase& c, std::ostream* os) { *os << c.name; }

class DeadlockDetectionModeTest : public testing::TestWithParam<DeadlockCase> {
};

TEST_P(DeadlockDetectionModeTest, ComesFromTheEnvironmentThenTheFlag) {
  std::vector<std::string> args = GetParam().args;
  // The command goes last, after any flags from the row.
  args.push_back("deadlock");
  const ProgramResult result = RunRuntimeProgram(
      args, {{"VANTOR_SYNCH_DEADLOCK_DETECTION", GetParam().env}});
  switch (GetParam().outcome) {
    case DeadlockOutcome::kAbort:
      EXPECT_EQ(result.signal, SIGABRT);
      EXPECT_THAT(result.err, HasSubstr("Potential Mutex deadlock"));
      break;
    case DeadlockOutcome::kReport:
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.out, "survived\n");
      EXPECT_THAT(result.err, HasSubstr("Potential Mutex deadlock"));
      break;
    case DeadlockOutcome::kIgnore:
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.out, "survived\n");
      EXPECT_THAT(result.err, Not(HasSubstr("deadlock")));
      break;
  }
}

// Per the rows: 1 reports, 0 and -3 ignore, and the unset default, 7 and the non-number "x" abort.
// A flag given on the command line overrides the environment: with the environment at 1,
// --synch_deadlock_detection=2 aborts.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeadlockDetectionModeTest,
    testing::ValuesIn(std::vector<DeadlockCase>{
        {"Unset", std::nullopt, {}, DeadlockOutcome::kAbort},
        {"One", "1", {}, DeadlockOutcome::kReport},
        {"Zero", "0", {}, DeadlockOutcome::kIgnore},
        {"Negative", "-3", {}, DeadlockOutcome::kIgnore},
        {"Seven", "7", {}, DeadlockOutcome::kAbort},
        {"NotANumber", "x", {}, DeadlockOutcome::kAbort},
        {"FlagOverTheEnvironment",
         "1",
         {"--synch_deadlock_detection=2"},
         DeadlockOutcome::kAbort},
        {"FlagTurningItOff",
         std::nullopt,
         {"--synch_deadlock_detection=0"},
         DeadlockOutcome::kIgnore},
    }),
    [](const testing::TestParamInfo<DeadlockCase>& info) {
      return info.param.name;
    });

// The environment switches detection off at start; the later flag asking for 1 is refused with a
// message and no report follows.
TEST(DeadlockDetectionTest, OnceOffItStaysOff) {
  const ProgramResult result =
      RunRuntimeProgram({"--synch_deadlock_detection=1", "deadlock"},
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
  // Megabytes times 1048576 in 64 bits. A sanitizer's runtime reserves more
  // address space than 512 MB at start and could not go on below that.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"2147483647", "2251799812636672"}};
#if !defined(ABSL_HAVE_ADDRESS_SANITIZER) && \
    !defined(ABSL_HAVE_THREAD_SANITIZER)
  cases.push_back({"512", "536870912"});
#endif
  for (const auto& [megabytes, bytes] : cases) {
    SCOPED_TRACE(megabytes);
    // --nosilent_init makes the program log the limit it set; "limit" prints two numbers, and both
    // must equal the byte count.
    const ProgramResult limited = RunRuntimeProgram(
        {"--virtual_memory_limit_mb=" + megabytes, "--nosilent_init", "limit"});
    ASSERT_EQ(limited.exit_code, 0) << limited.err;
    EXPECT_EQ(limited.out, absl::StrCat("rlimit_as ", bytes, " ", bytes, "\n"));
    EXPECT_THAT(limited.err, HasSubstr(absl::StrCat("Virtual memory limit is ",
                                                    bytes, " bytes")));
    // Silent by default.
    const ProgramResult silent =
        RunRuntimeProgram({"--virtual_memory_limit_mb=" + megabytes, "limit"});
    EXPECT_EQ(silent.out, limited.out);
    EXPECT_THAT(silent.err, Not(HasSubstr("Virtual memory limit")));
  }

  // No positive limit: nothing changes.
  const ProgramResult before = RunRuntimeProgram({"limit"});
  const ProgramResult none =
      RunRuntimeProgram({"--virtual_memory_limit_mb=-1", "limit"});
  EXPECT_EQ(none.out, before.out);
}

// TZDIR points at an empty directory, so no system zone can be found. The critical table serves
// America/Los_Angeles, both plainly and through "crit:", while "mem:" and Europe/Paris come back
// missing.
TEST(ZoneInfoSourceTest, MissingSystemZonesFallBackToTheCriticalTable) {
  const vt_testing::ScopedTempDir empty;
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
  // Restarting the search at `at + 1` counts each occurrence once; the plain and "crit:" loads
  // give 2.
  for (size_t at = result.err.find(line); at != std::string::npos;
       at = result.err.find(line, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << result.err;
}

// Skipped where the system file is unreadable. With TZDIR removed, the system copy wins and no
// fallback line appears.
TEST(ZoneInfoSourceTest, SystemZonesComeFirst) {
  if (access("/usr/share/zoneinfo/America/Los_Angeles", R_OK) != 0) {
    GTEST_SKIP() << "no system time-zone data";
  }
  const ProgramResult result = RunRuntimeProgram({"zone:America/Los_Angeles"},
                                                 {{"TZDIR", std::nullopt}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "zone America/Los_Angeles -28800 -25200\n");
  EXPECT_THAT(result.err, Not(HasSubstr("Falling back")));
}

// With RUNTIME_PROGRAM_HELP set, --version prints the build lines and ends the process before
// "print" runs. Without it, the start's parse leaves --version for later, and "print" runs first.
TEST(VersionTest, VersionFlagPrintsTheBuildAndEnds) {
  const ProgramResult result = RunRuntimeProgram(
      {"--version", "print"}, {{"RUNTIME_PROGRAM_HELP", "1"}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out,
              testing::StartsWith("base_runtime_program\nBuilt on "));
  EXPECT_THAT(result.out, HasSubstr("\nBuilt as //:vantor_clients\n"));
  EXPECT_THAT(result.out, testing::EndsWith("\nNo Quillet version info\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("logtostderr=")));  // Ended before.

  // The process start's own parse leaves --version for later.
  const ProgramResult later = RunRuntimeProgram({"--version", "print"});
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_THAT(later.out, testing::StartsWith("logtostderr="));
}

}  // namespace
