// Pieces of the process start that need no started process.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/init_vantor.h"
#include "base/initializer.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"

// Declared here so that the death test below can name the two flag-parsing module initializers.
DECLARE_MODULE_INITIALIZER(command_line_flags_parsing);
DECLARE_MODULE_INITIALIZER(command_line_flags_parsed);

namespace {

// Every listed valid style passes, while a change of case, a leading space, a trailing dash or a
// bare suffix fails.
TEST(InitVantorPartsTest, MlockStyles) {
  for (const char* valid : {"", "none", "startup", "all", "executable",
                            "executable-hot", "executable-all"}) {
    EXPECT_TRUE(base::internal::IsValidMlockStyle(valid)) << valid;
  }
  for (const char* invalid : {"All", "executable-", " none", "hot"}) {
    EXPECT_FALSE(base::internal::IsValidMlockStyle(invalid)) << invalid;
  }
}

TEST(InitVantorPartsTest, WorkingDirectoryLongerThanTheFirstBuffer) {
  vt_testing::ScopedTempDir dir;
  std::string deep = dir.path();
  // Each pass adds one 41-character level until the path is at least 600 characters long.
  while (deep.size() < 600) {
    deep += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  std::string cwd = "untouched";
  const bool ok = base::GetCurrentWorkingDirectory(&cwd);
  // The old directory comes back before the expectations, so a failed expectation does not leave
  // the process inside the temporary tree.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(cwd, deep);
}

TEST(InitVantorPartsTest, NotStartedYet) {
  EXPECT_FALSE(base::InitVantorState::IsDone());
  EXPECT_EQ(GetStartTime(), "");
}

// Each EXPECT_DEATH runs in its own child, so the two Set calls in the second block meet in one
// fresh process, and the second call dies.
TEST(InitVantorPartsDeathTest, PostInitialisationCallbackIsSetOnce) {
  EXPECT_DEATH(PhantomDetectionInit::Set(nullptr), "initializer != nullptr");
  EXPECT_DEATH(
      {
        PhantomDetectionInit::Set([] {});
        PhantomDetectionInit::Set([] {});
      },
      "previous_phantom_init == nullptr");
}

// Requiring either flag-parsing module by hand dies.
TEST(InitVantorPartsDeathTest, FlagParsingModulesBelongToTheStart) {
  EXPECT_DEATH(REQUIRE_MODULE_INITIALIZED(command_line_flags_parsing),
               "Can't call REQUIRE_MODULE_INITIALIZED\\(command_line_flags_"
               "parsing\\): InitVantor does it for you.");
  EXPECT_DEATH(REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed),
               "Can't call REQUIRE_MODULE_INITIALIZED\\(command_line_flags_"
               "parsed\\): InitVantor does it for you.");
}

}  // namespace
