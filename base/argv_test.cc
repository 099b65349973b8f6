// The record of the process's own arguments.

#include "base/argv.h"

#include <cstdlib>

#include "compat/absl_adapters/flags.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;

TEST(ArgvTest, NothingIsRecordedBeforeTheFirstCall) {
  // In a fresh process: nothing else in this one records arguments first.
  EXPECT_EXIT(
      {
        const bool fresh =
            std::string(base::ProgramInvocationName()) == "UNKNOWN" &&
            std::string(base::ProgramInvocationShortName()) == "UNKNOWN" &&
            base::GetArgvs().empty() && base::GetArgv().empty() &&
            base::GetArgvSum() == 0;
        std::exit(fresh ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ArgvTest, RecordsArgumentsJoinedTextAndSignedByteSum) {
  const char* argv[] = {"/usr/bin/x", "-v", "\xc3\xa9"};  // "é" in UTF-8.
  base::ResetArgv(3, argv);
  EXPECT_STREQ(base::ProgramInvocationName(), "/usr/bin/x");
  EXPECT_STREQ(base::GetArgv0(), "/usr/bin/x");
  EXPECT_STREQ(base::ProgramInvocationShortName(), "x");
  EXPECT_THAT(base::GetArgvs(), ElementsAre("/usr/bin/x", "-v", "\xc3\xa9"));
  EXPECT_EQ(base::GetArgv(), "/usr/bin/x -v \xc3\xa9");
  int32_t sum = 0;
  for (char c : std::string("/usr/bin/x -v ")) sum += c;
  sum += static_cast<signed char>(0xc3) + static_cast<signed char>(0xa9);
  EXPECT_EQ(base::GetArgvSum(), sum);
  EXPECT_EQ(absl_adapters::ShortProgramInvocationName(), "x");

  // A program name without a slash is its own short name; a null one is "".
  const char* bare[] = {"tool"};
  base::ResetArgv(1, bare);
  EXPECT_STREQ(base::ProgramInvocationShortName(), "tool");
  const char* null_name[] = {nullptr, "arg"};
  base::ResetArgv(2, null_name);
  EXPECT_STREQ(base::ProgramInvocationName(), "");
  EXPECT_EQ(base::GetArgv(), " arg");
}

TEST(ArgvTest, SetArgvRecordsOnlyOnce) {
  EXPECT_EXIT(
      {
        const char* first[] = {"first"};
        const char* second[] = {"second"};
        base::SetArgv(1, first);
        base::SetArgv(1, second);
        const bool kept_first =
            std::string(base::ProgramInvocationName()) == "first";
        base::ResetArgv(1, second);  // An explicit reset always records.
        std::exit(kept_first &&
                          std::string(base::ProgramInvocationName()) == "second"
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
