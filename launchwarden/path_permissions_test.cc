/*
 * Checks the prefix walk on a deep daemon path and on the two shortest paths, then that a
 * world-writable /tmp is refused before anything beneath it is looked at.
 */
#include "launchwarden/path_permissions.h"

#include <sys/stat.h>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace launchwarden {
namespace {

using ::testing::ElementsAre;

TEST(PathPermissionsTest, ChecksEveryFolderOnTheWayFromTheRoot) {
  EXPECT_THAT(
      PathPrefixes("/Library/Vantor/VantorSoftwareUpdate/"
                   "VantorSoftwareUpdate.bundle/Contents/Helpers/"
                   "VantorSoftwareUpdateDaemon"),
      ElementsAre(
          "/", "/Library", "/Library/Vantor",
          "/Library/Vantor/VantorSoftwareUpdate",
          "/Library/Vantor/VantorSoftwareUpdate/VantorSoftwareUpdate.bundle",
          "/Library/Vantor/VantorSoftwareUpdate/VantorSoftwareUpdate.bundle/"
          "Contents",
          "/Library/Vantor/VantorSoftwareUpdate/VantorSoftwareUpdate.bundle/"
          "Contents/Helpers",
          "/Library/Vantor/VantorSoftwareUpdate/VantorSoftwareUpdate.bundle/"
          "Contents/Helpers/VantorSoftwareUpdateDaemon"));
  EXPECT_THAT(PathPrefixes("/"), ElementsAre("/"));
  EXPECT_THAT(PathPrefixes("/a"), ElementsAre("/", "/a"));
}

// A temporary folder is writable by all: nothing below it can be trusted.
TEST(PathPermissionsTest, RefusesAnythingBelowAFolderEveryoneMayWrite) {
  struct stat status;
  ASSERT_EQ(lstat("/tmp", &status), 0);
  // The expected message prints /tmp's mode in octal, so any host whose /tmp is not exactly 1777
  // skips the test.
  if ((status.st_mode & 07777) != 01777) GTEST_SKIP() << "/tmp is not 1777";
  // "/" is checked first and must pass; /tmp then fails the mode check with 72 before its owner or
  // access-control list is read.
  EXPECT_EXIT(CheckPathPermissions("/tmp/daemon", 0),
              ::testing::ExitedWithCode(72),
              "launchwarden: loose permissions \\(1777\\) on /tmp\n");
}

}  // namespace
}  // namespace launchwarden
