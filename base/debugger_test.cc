// Starting a debugger command: token expansion, the allow-list, and the
// fork/exec/wait of the command, in child processes with waits that report
// themselves instead of sleeping.

#include "base/debugger.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "base/failure_signal_handler.h"
#include "compat/absl_adapters/raw_logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// One row of the token table; the expected expanded text is checked only when ok is true.
struct ExpandCase {
  const char* name;
  const char* command;
  bool ok;
  const char* expanded;  // When ok.
};

// Names each case in gtest output by its name field alone.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.name; }

class ExpandTokensTest : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTokensTest, InPlace) {
  const ExpandCase& c = GetParam();
  char buffer[1024];
  std::snprintf(buffer, sizeof(buffer), "%s", c.command);
  // Pid "1234" and invoker "InitVantor" are fixed, so every expected string spells them out.
  EXPECT_EQ(ExpandTokens(buffer, "1234", "InitVantor"), c.ok);
  if (c.ok) {
    EXPECT_STREQ(buffer, c.expanded);
  }
}

// The "%%p" row checks that the percent written by "%%" is not read again as the start of a token;
// failing rows leave expanded empty and it is never checked.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpandTokensTest,
    testing::Values(ExpandCase{"Pid", "gdb -p %p", true, "gdb -p 1234"},
                    ExpandCase{"Executable", "%f", true, "/proc/1234/exe"},
                    ExpandCase{"Invoker", "x %w y", true, "x InitVantor y"},
                    ExpandCase{"PercentNotExpandedAgain", "%%p", true, "%p"},
                    ExpandCase{"Plain", "no tokens", true, "no tokens"},
                    ExpandCase{"Empty", "", true, ""},
                    ExpandCase{"UnknownToken", "run %q", false, ""},
                    ExpandCase{"TrailingPercent", "run %", false, ""}),
    [](const testing::TestParamInfo<ExpandCase>& info) {
      return std::string(info.param.name);
    });

// The messages are compared exactly on stderr, with the doubled %% of each format printed as a
// single '%'.
TEST(ExpandTokensTest, BadTokensSayWhy) {
  char unknown[1024] = "run %q";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ExpandTokens(unknown, "1", "x"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown token '%q'\n");
  char trailing[1024] = "run %";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ExpandTokens(trailing, "1", "x"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unexpected trailing '%'\n");
}

// 1020 'a' plus "/proc/1234/exe" (14 characters) would need 1035 bytes with the NUL, so expansion
// fails and the buffer must still hold the original 1022 characters.
TEST(ExpandTokensTest, ExpansionThatDoesNotFitFailsAndKeepsTheCommand) {
  char buffer[1024];
  std::string command(1020, 'a');
  command += "%f";
  std::snprintf(buffer, sizeof(buffer), "%s", command.c_str());
  EXPECT_FALSE(ExpandTokens(buffer, "1234", "x"));
  EXPECT_EQ(std::string(buffer), command);

  // 1019 + 4 = 1023 characters, which leaves exactly the last byte for the NUL.
  command = std::string(1019, 'a') + "%p";  // Exactly 1023 after expansion.
  std::snprintf(buffer, sizeof(buffer), "%s", command.c_str());
  EXPECT_TRUE(ExpandTokens(buffer, "1234", "x"));
  EXPECT_EQ(std::strlen(buffer), 1023u);
}

struct PatternCase {
  const char* name;
  const char* command;
  bool allowed;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class AllowedPatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(AllowedPatternTest, Judges) {
  EXPECT_EQ(
      base::internal::DebuggerCommandFollowsAllowedPattern(GetParam().command),
      GetParam().allowed);
}

// The quoted-blank row fails because the blank splits it into "--label=\"a" and "b\"", and the
// first value keeps an unmatched '"'.
INSTANTIATE_TEST_SUITE_P(
    Table, AllowedPatternTest,
    testing::Values(
        PatternCase{"Empty", "", true}, PatternCase{"AllBlank", "   ", true},
        PatternCase{
            "Tokens",
            "vantor_debug_agent --attach INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0",
            true},
        PatternCase{"Options", "vantor_debug_agent --pid=%p --log_dir=/tmp/x",
                    true},
        PatternCase{"QuotedValue", "vantor_debug_agent --label=\"a.b:c\"",
                    true},
        PatternCase{"EmptyValue", "--label=", true},
        PatternCase{"TwoEquals", "--label=a=b", false},
        PatternCase{"BadCharacter", "--label=a;rm", false},
        PatternCase{"QuotedBlankStillSplits", "--label=\"a b\"", false},
        PatternCase{"UnknownOption", "--evil=1", false},
        PatternCase{"UnknownToken", "gdb", false}),
    [](const testing::TestParamInfo<PatternCase>& info) {
      return std::string(info.param.name);
    });

// Writes through the signal-safe stderr writer so the markers reach stderr, where EXPECT_EXIT's
// matchers read them.
void Say(const char* text) { absl_adapters::WriteToStderrSignalSafe(text); }

// Stands in for SIGSTOP: it prints a marker instead of stopping, so the test process keeps
// running.
void NoStop() { Say("<stop>\n"); }
// Waiting for the debugger command, a real process: short real pauses.
void BriefPause(int) {
  timespec pause{0, 1000000};
  nanosleep(&pause, nullptr);
}
// Stands in for the 60-second re-attach sleep, printing a marker with the requested seconds.
void RecordSleep(int seconds) {
  char line[32];
  std::snprintf(line, sizeof(line), "<sleep %d>\n", seconds);
  Say(line);
}

// Called inside each death-test body, so only the child process that runs the body gets the test
// waits.
void UseTestWaits() {
  base::internal::SetDebuggerWaitsForTesting({NoStop, BriefPause, RecordSleep});
}

// With the flag empty and the variable unset, neither the start-up invoker nor the failure-handler
// invoker starts anything.
TEST(InvokeDebuggerTest, NothingToRunReturnsAtOnce) {
  EXPECT_EXIT(
      {
        unsetenv("VANTOR_DEBUG_ON_FAILURE");
        UseTestWaits();
        InvokeDebugger("InitVantor");
        InvokeDebugger(kFailureSignalHandlerName);
        Say("<returned>\n");
        _exit(0);
      },
      testing::ExitedWithCode(0),
      testing::AllOf(HasSubstr("<returned>"), Not(HasSubstr("Starting"))));
}

// The echo and the no-wait token run in the same shell. The parent returns without stopping, reaps
// the child and exits with its raw status, so exit code 0 shows the shell succeeded.
TEST(InvokeDebuggerTest, NoWaitCommandRunsWithTokensExpanded) {
  EXPECT_EXIT(
      {
        UseTestWaits();
        absl::SetFlag(&FLAGS_debugger_command,
                      std::string("echo \"<ran %w pid=%p exe=%f>\" >&2; "
                                  "INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0"));
        InvokeDebugger("InitVantor");
        Say("<returned>\n");
        int status = 0;
        wait(&status);
        _exit(status);
      },
      testing::ExitedWithCode(0),
      testing::AllOf(
          HasSubstr("Not waiting for debugger to attach"),
          testing::ContainsRegex("<ran InitVantor pid=[0-9]+ exe=/proc/"),
          Not(HasSubstr("<stop>"))));
}

// The unknown token fails in the child, which exits with code 1, a raw status of 256. The parent
// has already "stopped"; it prints the re-attach notice, "sleeps" 60 seconds and logs Debugger
// attached when the loop ends.
TEST(InvokeDebuggerTest, FailedCommandLeavesTimeToReattach) {
  EXPECT_EXIT(
      {
        UseTestWaits();
        absl::SetFlag(&FLAGS_debugger_command, std::string("run %q"));
        InvokeDebugger("InitVantor");
        _exit(0);
      },
      testing::ExitedWithCode(0),
      testing::AllOf(
          HasSubstr("Starting debugger with command: run %q"),
          HasSubstr("<stop>\n"), HasSubstr("Unknown token '%q'\n"),
          testing::ContainsRegex("Debugger \\(pid=[0-9]+\\) exited with "
                                 "status=256\nYou have 60 seconds to "
                                 "re-attach to pid=[0-9]+\n"),
          HasSubstr("<sleep 60>"), HasSubstr("Debugger attached")));
}

// Only the call passing the constant's own address runs the environment command. The echo prints
// the appended executable path and pid and succeeds, so no re-attach notice appears.
TEST(InvokeDebuggerTest, EnvironmentCommandOnlyForTheFailureHandler) {
  EXPECT_EXIT(
      {
        UseTestWaits();
        setenv("VANTOR_DEBUG_ON_FAILURE", "echo '<on failure>' >&2", 1);
        InvokeDebugger("InitVantor");
        Say("<after start-up>\n");
        // Another text that reads the same is not the failure handler.
        InvokeDebugger(std::string(kFailureSignalHandlerName).c_str());
        Say("<after copy>\n");
        InvokeDebugger(kFailureSignalHandlerName);
        _exit(0);
      },
      testing::ExitedWithCode(0),
      testing::AllOf(testing::ContainsRegex("<after copy>\n(.|\n)*<on failure> "
                                            "/proc/[0-9]+/exe [0-9]+\n"),
                     Not(HasSubstr("re-attach")),
                     HasSubstr("Debugger attached")));
}

TEST(InvokeDebuggerDeathTest, NullInvokerIsFatal) {
  EXPECT_DEATH(InvokeDebugger(nullptr), "invoker_name != nullptr");
}

// 1024 characters leave no room for the NUL in the 1024-byte buffer, so the update callback's
// CHECK ends the process.
TEST(InvokeDebuggerDeathTest, CommandOf1024CharactersIsFatal) {
  EXPECT_DEATH(absl::SetFlag(&FLAGS_debugger_command, std::string(1024, 'x')),
               "cmd.size\\(\\) < sizeof\\(debugger_command\\)");
}

TEST(InvokeDebuggerTest, CommandOf1023CharactersIsKept) {
  // FlagSaver restores the flag when the test ends, so the 1023-character command does not carry
  // over into other tests.
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_debugger_command, std::string(1023, 'x'));
  EXPECT_EQ(absl::GetFlag(FLAGS_debugger_command).size(), 1023u);
}

}  // namespace
