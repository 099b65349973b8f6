/*
 * Runs the identity checks inside death tests, so each check's exit and every change to ids or
 * groups stay in a child process.
 */
#include "launchwarden/process_identity.h"

#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace launchwarden {
namespace {

TEST(ProcessIdentityTest, OnlyRootPassesTheRootCheck) {
  if (geteuid() == 0) {
    // As root the first check passes; dropping all three ids to 65534 must make the second one
    // exit 77, so reaching exit(0) means the check let a non-root user through.
    EXPECT_EXIT(
        {
          CheckRunsAsRoot();
          if (setresuid(65534, 65534, 65534) != 0) exit(1);
          CheckRunsAsRoot();
          exit(0);
        },
        ::testing::ExitedWithCode(77),
        "launchwarden: user 65534 is not superuser\n");
  } else {
    EXPECT_EXIT(CheckRunsAsRoot(), ::testing::ExitedWithCode(77),
                "launchwarden: user " + std::to_string(geteuid()) +
                    " is not superuser\n");
  }
}

// Exits 0 when JoinRootGroups replaced foreign groups with root's.
[[noreturn]] void JoinRootGroupsInPlaceOfForeignOnes() {
  // Groups root is not expected to hold, so that their absence afterwards shows the groups were
  // replaced, not added to.
  const gid_t foreign[] = {4242, 65534};
  if (setgroups(2, foreign) != 0) exit(1);
  if (JoinRootGroups() != 0) exit(2);
  int count = 64;
  gid_t expected[64];
  // Root's own list, with group 0 included, in room for 64 entries; a longer list makes the call
  // negative and exits 3.
  if (getgrouplist("root", 0, expected, &count) < 0) exit(3);
  gid_t groups[64];
  const int taken = getgroups(64, groups);
  // A matching count together with neither foreign group present is taken as proof that the groups
  // are root's.
  if (taken != count) exit(4);
  for (int i = 0; i < taken; ++i) {
    if (groups[i] == 4242 || groups[i] == 65534) exit(5);
  }
  exit(0);
}

TEST(ProcessIdentityTest, TakesRootsGroups) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change groups";
  EXPECT_EXIT(JoinRootGroupsInPlaceOfForeignOnes(),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace launchwarden
