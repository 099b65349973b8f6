/*
 * Tests for RunProgram and RunInChild. They check exit codes, killing signals, captured output and
 * reports, changes to the child's environment, and a program that cannot start. They also check
 * that changes made in a forked child leave the parent untouched.
 */
#include "testing/subprocess.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vt_testing {
namespace {

TEST(RunProgramTest, CollectsOutputStatusAndSignalWithTheGivenEnvironment) {
  // Set in the parent so that removing it is observable: ${VAR-gone} expands to "gone" only when
  // the variable is unset.
  setenv("VT_SUBPROCESS_TEST_REMOVED", "present", 1);
  const ProgramResult exited =
      RunProgram({"/bin/sh", "-c",
                  "echo \"out $VT_SUBPROCESS_TEST_SET "
                  "${VT_SUBPROCESS_TEST_REMOVED-gone}\";"
                  " echo err >&2; exit 3"},
                 {{"VT_SUBPROCESS_TEST_SET", "value"},
                  {"VT_SUBPROCESS_TEST_REMOVED", std::nullopt}});
  unsetenv("VT_SUBPROCESS_TEST_REMOVED");
  EXPECT_EQ(exited.exit_code, 3);
  EXPECT_EQ(exited.signal, 0);
  EXPECT_EQ(exited.out, "out value gone\n");
  EXPECT_EQ(exited.err, "err\n");

  // The shell kills itself, so exit_code stays -1 and the signal is recorded.
  const ProgramResult killed = RunProgram({"/bin/sh", "-c", "kill -ABRT $$"});
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_EQ(killed.signal, SIGABRT);

  // posix_spawn fails on a missing path, which RunProgram reports as 127 with the path in err.
  const ProgramResult missing = RunProgram({"/nonexistent/program"});
  EXPECT_EQ(missing.exit_code, 127);
  EXPECT_THAT(missing.err, testing::HasSubstr("/nonexistent/program"));
}

TEST(RunInChildTest, ReportsExitCodeSignalAndReportAndKeepsChangesInTheChild) {
  setenv("VT_SUBPROCESS_TEST_CHILD", "parent", 1);
  const ChildResult exited = RunInChild([](int report) {
    setenv("VT_SUBPROCESS_TEST_CHILD", "child", 1);
    const std::string text(16 << 10, 'r');  // more than one pipe read
    return write(report, text.data(), text.size()) ==
                   static_cast<ssize_t>(text.size())
               ? 7
               : 1;
  });
  EXPECT_EQ(exited.exit_code, 7);
  EXPECT_EQ(exited.signal, 0);
  EXPECT_EQ(exited.report, std::string(16 << 10, 'r'));
  // The child's setenv changed only its own copy of the process.
  EXPECT_STREQ(std::getenv("VT_SUBPROCESS_TEST_CHILD"), "parent");
  unsetenv("VT_SUBPROCESS_TEST_CHILD");

  // raise(SIGKILL) never returns; the child dies with nothing reported.
  const ChildResult killed = RunInChild([](int) { return raise(SIGKILL); });
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.report, "");
}

}  // namespace
}  // namespace vt_testing
