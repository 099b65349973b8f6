// Where messages go before and after absl::InitializeLog(), seen from a
// separate program.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/file_contents.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(StartupTest, EverythingGoesToStderrUntilInitializeLogThenOnlyErrors) {
  // Unique per process: several build trees may run this test at once.
  const std::string stderr_path = absl::StrCat(
      testing::TempDir(), "/startup_program.", getpid(), ".stderr");
  FILE* program = popen(
      absl::StrCat("'", STARTUP_PROGRAM, "' 2>'", stderr_path, "'").c_str(),
      "r");
  ASSERT_NE(program, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), program) != nullptr) out += buffer;
  ASSERT_EQ(pclose(program), 0);
  const std::string err = vt_testing::ReadFile(stderr_path);
  std::remove(stderr_path.c_str());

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
  FILE* program = popen(RAW_PREFIX_PROGRAM, "r");
  ASSERT_NE(program, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), program) != nullptr) out += buffer;
  ASSERT_EQ(pclose(program), 0);
  EXPECT_EQ(out,
            "I0229 01:02:03.000000       7 a.cc:1] RAW: \n"
            "I1231 23:59:59.500000       7 a.cc:1] RAW: \n");
}

}  // namespace
