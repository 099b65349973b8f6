#include "testing/subprocess.h"

#include <csignal>
#include <cstdlib>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vt_testing {
namespace {

TEST(RunProgramTest, CollectsOutputStatusAndSignalWithTheGivenEnvironment) {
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

  const ProgramResult killed = RunProgram({"/bin/sh", "-c", "kill -ABRT $$"});
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_EQ(killed.signal, SIGABRT);

  const ProgramResult missing = RunProgram({"/nonexistent/program"});
  EXPECT_EQ(missing.exit_code, 127);
  EXPECT_THAT(missing.err, testing::HasSubstr("/nonexistent/program"));
}

}  // namespace
}  // namespace vt_testing
