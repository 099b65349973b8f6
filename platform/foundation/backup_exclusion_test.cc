/*
 * Checks that an existing temporary folder reads as not excluded and accepts the value, and that a
 * missing child fails with kFileNoSuchFileError for both calls. It also checks that an installed
 * failure comes back as the very same pointer only while its scope lives.
 */
#include "platform/foundation/backup_exclusion.h"

#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

TEST(BackupExclusionTest, ExistingItemsAcceptTheValueMissingOnesFail) {
  vt_testing::ScopedTempDir dir;
  // Starts true so that the read proves IsExcludedFromBackup writes false.
  bool excluded = true;
  EXPECT_EQ(IsExcludedFromBackup(dir.path(), &excluded), nullptr);
  EXPECT_FALSE(excluded);
  EXPECT_EQ(SetExcludedFromBackup(dir.path(), true), nullptr);
  EXPECT_TRUE(IsFileError(SetExcludedFromBackup(dir.Child("none"), true),
                          kFileNoSuchFileError));
  EXPECT_TRUE(IsFileError(IsExcludedFromBackup(dir.Child("none"), &excluded),
                          kFileNoSuchFileError));

  const ErrorPtr refused = Error::Create("test", 9);
  {
    ScopedBackupExclusionFailure failure(refused);
    EXPECT_EQ(SetExcludedFromBackup(dir.path(), true), refused);
  }
  EXPECT_EQ(SetExcludedFromBackup(dir.path(), true), nullptr);
}

}  // namespace
}  // namespace platform
