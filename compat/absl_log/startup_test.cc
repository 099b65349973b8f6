// Where messages go before and after absl::InitializeLog(), seen from a
// separate program.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/subprocess.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(StartupTest, EverythingGoesToStderrUntilInitializeLogThenOnlyErrors) {
  const vt_testing::ProgramResult result =
      vt_testing::RunProgram({STARTUP_PROGRAM});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string& out = result.out;
  const std::string& err = result.err;

  // Sinks receive everything, before initialisation too.
  EXPECT_EQ(out,
            "sink: before init info\n"
            "sink: after init info\n"
            "sink: after init warning\n"
            "sink: after init error\n"
            "sink: after second init error\n");
  EXPECT_THAT(err, StartsWith("WARNING: All log messages before "
                              "absl::InitializeLog() is called are written to "
                              "STDERR\nI"));
  EXPECT_THAT(err, testing::ContainsRegex(
                       "startup_program\\.cc:[0-9]+\\] before init info\n"));
  EXPECT_THAT(err, Not(HasSubstr("after init info")));
  EXPECT_THAT(err, Not(HasSubstr("after init warning")));
  EXPECT_THAT(err, HasSubstr("] after init error\n"));
  EXPECT_THAT(err, HasSubstr("] after second init error\n"));
}

}  // namespace

namespace {

TEST(StartupTest, RawPrefixIsInUtcUntilTheLocalZoneIsLoaded) {
  const vt_testing::ProgramResult result =
      vt_testing::RunProgram({RAW_PREFIX_PROGRAM});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "I0229 01:02:03.000000       7 a.cc:1] RAW: \n"
            "I1231 23:59:59.500000       7 a.cc:1] RAW: \n");
}

}  // namespace
