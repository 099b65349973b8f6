// The logging set-up as a process of the runtime sees it from its start: the
// environment's defaults of the stderr flags, the command line, raw logging
// before and after initialisation, and the registrations made before main.
// Each case is a process of its own (runtime_program.cc).

#include <cctype>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/subprocess.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vt_testing::EnvChange;
using ::vt_testing::ProgramResult;
using ::vt_testing::RunProgram;

// Runs the program with exactly the VANTOR_ variables given set.
ProgramResult RunLoggingProgram(const std::vector<std::string>& args,
                                std::vector<EnvChange> env) {
  // A variable the case does not mention gets an entry without a value. This keeps a value from
  // the test's own environment from reaching the program and shifting the expected defaults. A
  // variable the case names keeps the case's entry.
  for (const char* name : {"VANTOR_LOGTOSTDERR", "VANTOR_ALSOLOGTOSTDERR",
                           "VANTOR_STDERRTHRESHOLD"}) {
    bool given = false;
    for (const EnvChange& change : env) given |= change.name == name;
    if (!given) env.push_back({name, std::nullopt});
  }
  // The arguments after the program path are the flags and commands a case passes, for example
  // "print", "initialize", "print" to compare the state before and after initialising.
  std::vector<std::string> argv = {RUNTIME_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, env);
}

// A test name made of the letters and digits of `name`.
std::string CaseName(const std::string& name) {
  // Each run of other characters is dropped and starts a new capitalised word, so "both off, other
  // spellings" becomes "BothOffOtherSpellings". gtest parameter names allow only letters, digits
  // and underscores.
  std::string result;
  bool upper = true;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      result += upper ? static_cast<char>(std::toupper(c)) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  return result;
}

std::string Line(bool log, bool also, int flag_threshold, int threshold,
                 bool files) {
  // Bools go through std::to_string as 1 or 0, so Line(true, true, 0, 0, false) is "logtostderr=1
  // alsologtostderr=1 stderrthreshold=0 threshold=0 log_to_files=0\n". `flag_threshold` is the
  // stderrthreshold flag, and `threshold` is the separate threshold the program prints beside it.
  return "logtostderr=" + std::to_string(log) +
         " alsologtostderr=" + std::to_string(also) +
         " stderrthreshold=" + std::to_string(flag_threshold) +
         " threshold=" + std::to_string(threshold) +
         " log_to_files=" + std::to_string(files) + "\n";
}

// `expected` is the whole stdout in the defaults suite but only a stderr substring in the invalid
// suite.
struct EnvCase {
  const char* name;
  std::vector<EnvChange> env;
  std::string expected;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

// One program per case, so that each is a test of its own.
class LoggingEnvDefaultsTest : public testing::TestWithParam<EnvCase> {};

TEST_P(LoggingEnvDefaultsTest, DefaultsFromTheEnvironment) {
  // Only "print" runs, with no "initialize", so the line shows the state the environment produced
  // at start-up.
  const ProgramResult result = RunLoggingProgram({"print"}, GetParam().env);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, GetParam().expected);
}

// With both bool defaults true, the threshold is 0 and files are off. Turning off just logtostderr
// enables files but keeps the threshold at 0, because alsologtostderr is still true. Only with
// both off does the threshold default to 2, or to VANTOR_STDERRTHRESHOLD.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggingEnvDefaultsTest,
    testing::ValuesIn(std::vector<EnvCase>{
        {"nothing set", {}, Line(true, true, 0, 0, false)},
        {"logtostderr off",
         {{"VANTOR_LOGTOSTDERR", "false"}},
         Line(false, true, 0, 0, true)},
        {"alsologtostderr off",
         {{"VANTOR_ALSOLOGTOSTDERR", "false"}},
         Line(true, false, 0, 0, false)},
        {"both off",
         {{"VANTOR_LOGTOSTDERR", "false"}, {"VANTOR_ALSOLOGTOSTDERR", "false"}},
         Line(false, false, 2, 2, true)},
        {"both off, other spellings",
         {{"VANTOR_LOGTOSTDERR", "0"}, {"VANTOR_ALSOLOGTOSTDERR", "no"}},
         Line(false, false, 2, 2, true)},
        {"both off with a threshold",
         {{"VANTOR_LOGTOSTDERR", "false"},
          {"VANTOR_ALSOLOGTOSTDERR", "false"},
          {"VANTOR_STDERRTHRESHOLD", "1"}},
         Line(false, false, 1, 1, true)},
        {"both off with a FATAL threshold",
         {{"VANTOR_LOGTOSTDERR", "false"},
          {"VANTOR_ALSOLOGTOSTDERR", "false"},
          {"VANTOR_STDERRTHRESHOLD", "3"}},
         Line(false, false, 3, 3, true)},
        // The threshold variable counts only when neither default is true, and
        // is not even parsed otherwise.
        {"threshold beside logtostderr",
         {{"VANTOR_STDERRTHRESHOLD", "2"}},
         Line(true, true, 0, 0, false)},
        {"bad threshold beside logtostderr",
         {{"VANTOR_STDERRTHRESHOLD", "x"}},
         Line(true, true, 0, 0, false)},
    }),
    [](const testing::TestParamInfo<EnvCase>& info) {
      return CaseName(info.param.name);
    });

class LoggingEnvInvalidTest : public testing::TestWithParam<EnvCase> {};

TEST_P(LoggingEnvInvalidTest, InvalidValuesStopTheProcessWithTheCheckText) {
  const ProgramResult result = RunLoggingProgram({"print"}, GetParam().env);
  // A bad value fails a raw check while the defaults are computed, which aborts the process before
  // anything is printed to stdout.
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr(GetParam().expected));
}

// Each expected text is the check's expression followed by its message. The threshold case turns
// both bools off first, since otherwise the variable is never read.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggingEnvInvalidTest,
    testing::ValuesIn(std::vector<EnvCase>{
        {"logtostderr",
         {{"VANTOR_LOGTOSTDERR", "maybe"}},
         "RAW: Check absl::ParseFlag(val, &dflt, &err) failed: \n"},
        {"alsologtostderr",
         {{"VANTOR_ALSOLOGTOSTDERR", "yes please"}},
         "RAW: Check absl::ParseFlag(val, &dflt, &err) failed: \n"},
        {"stderrthreshold",
         {{"VANTOR_LOGTOSTDERR", "false"},
          {"VANTOR_ALSOLOGTOSTDERR", "false"},
          {"VANTOR_STDERRTHRESHOLD", "1x"}},
         "RAW: Check absl::ParseFlag(env, &value, &err) failed: Invalid "
         "VANTOR_STDERRTHRESHOLD value: \n"},
    }),
    [](const testing::TestParamInfo<EnvCase>& info) {
      return CaseName(info.param.name);
    });

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  std::string expected;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class LoggingCommandLineTest : public testing::TestWithParam<CommandLineCase> {
};

TEST_P(LoggingCommandLineTest,
       ThresholdGivenBesideLogToStderrWinsAfterInitialize) {
  // No environment overrides are passed, so both stderr defaults are true and the threshold flag
  // defaults to 0.
  const ProgramResult result = RunLoggingProgram(GetParam().args, {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, GetParam().expected);
}

// In "both off", --nologtostderr is applied while alsologtostderr is still true, so it only
// enables files. --noalsologtostderr then finds both false and raises the threshold to 2 (ERROR),
// while the stderrthreshold flag keeps its default 0, even after initialising.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoggingCommandLineTest,
    testing::ValuesIn(std::vector<CommandLineCase>{
        // The later --logtostderr lowers the threshold; the set-up restores it.
        {"threshold then logtostderr",
         {"--stderrthreshold=1", "--logtostderr", "print", "initialize",
          "print"},
         Line(true, true, 1, 0, false) + Line(true, true, 1, 1, false)},
        {"threshold then alsologtostderr",
         {"--stderrthreshold=2", "--alsologtostderr", "print", "initialize",
          "print"},
         Line(true, true, 2, 0, false) + Line(true, true, 2, 2, false)},
        // Alone, the threshold needs no help.
        {"threshold alone",
         {"--stderrthreshold=1", "initialize", "print"},
         Line(true, true, 1, 1, false)},
        {"both off",
         {"--nologtostderr", "--noalsologtostderr", "initialize", "print"},
         Line(false, false, 0, 2, true)},
    }),
    [](const testing::TestParamInfo<CommandLineCase>& info) {
      return CaseName(info.param.name);
    });

TEST(LoggingEnvTest, RawWarningsAreDroppedOnlyOnceLoggingIsInitialised) {
  // Both defaults off sets the stderr threshold to ERROR (2) from the start.
  const ProgramResult result = RunLoggingProgram(
      {"raw", "initialize", "raw"},
      {{"VANTOR_LOGTOSTDERR", "false"}, {"VANTOR_ALSOLOGTOSTDERR", "false"}});
  // The exact order and the $ anchor require the second "raw" command to write only the error, so
  // the lines are W, E, then E last.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Before: both written; after: the warning is below the ERROR threshold.
  EXPECT_THAT(result.err,
              testing::ContainsRegex(
                  "W[0-9]{4} [^\n]*runtime_program\\.cc:[0-9]+\\] RAW: raw "
                  "warning\nE[0-9]{4} [^\n]*\\] RAW: raw error\n"
                  "E[0-9]{4} [^\n]*\\] RAW: raw error\n$"));
}

TEST(LoggingEnvTest, StartUpRegistrationsTookEffect) {
  const ProgramResult result = RunLoggingProgram({"registrations"}, {});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "flag minloglevel\nflag v\nflag vmodule\nflag logtostderr\n"
            "flag alsologtostderr\nflag stderrthreshold\n"
            "flag dump_all_maps_on_failure\nflag symbolize_stacktrace\n"
            "flag skip_address_map\nflag dump_stack_frames_limit\n"
            "stack capture\n");
  // abseil's internal log call became an ordinary log line.
  EXPECT_THAT(result.err,
              testing::ContainsRegex(
                  "W[0-9]{4} [^\n]*runtime_program\\.cc:[0-9]+\\] internal log "
                  "routed\n"));
  // The regex above already needs the text right after "] ", so this also rules out a second, raw
  // copy of the same line.
  EXPECT_THAT(result.err, Not(HasSubstr("RAW: internal log routed")));
}

}  // namespace
