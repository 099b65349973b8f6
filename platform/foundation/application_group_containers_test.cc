/*
 * Checks that the configured lookup answers listed groups only, makes their folders with mode 0700
 * and refuses unsafe or unknown ids. Also checks that a scope replaces the default and then
 * restores it, and that the default follows the file manager under a temporary home. Further
 * checks cover a folder that cannot be made yielding nothing, and a group suite's user defaults
 * being stored inside its container.
 */
#include "platform/foundation/application_group_containers.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/value.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

TEST(ApplicationGroupContainersTest, OnlyConfiguredGroupsHaveAContainer) {
  vt_testing::ScopedTempDir root;
  const ApplicationGroupContainers containers(root.path(),
                                              {"group.a", "group.b"});
  const std::optional<std::string> a =
      containers.containerURLForSecurityApplicationGroupIdentifier("group.a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, root.Child("group.a"));
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Only the permission bits are compared, since st_mode also carries the file type.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Each id is refused for a different reason: not listed, empty, one of the two dot names, or
  // holding a slash that would reach below the container.
  for (const char* id : {"group.c", "", ".", "..", "group.a/x"}) {
    EXPECT_FALSE(
        containers.containerURLForSecurityApplicationGroupIdentifier(id))
        << id;
  }
  EXPECT_FALSE(
      ApplicationGroupContainers()
          .containerURLForSecurityApplicationGroupIdentifier("group.a"));
}

TEST(ApplicationGroupContainersTest, ScopedContainersReplaceTheDefault) {
  vt_testing::ScopedTempDir root;
  auto mine = std::make_shared<const ApplicationGroupContainers>(
      root.path(), std::vector<std::string>{"group.x"});
  {
    ScopedApplicationGroupContainers scoped(mine);
    EXPECT_EQ(ApplicationGroupContainers::Default(), mine);
  }
  // Once the scope ends, the instance installed before it is back.
  EXPECT_NE(ApplicationGroupContainers::Default(), mine);
}

TEST(ApplicationGroupContainersTest, DefaultAnswersAsTheFileManager) {
  vt_testing::ScopedTempDir home;
  ScopedHomeDirectory scoped_home(home.path());
  const std::string groups = GroupContainersDirectory();
  ASSERT_FALSE(groups.empty());
  // With the home replaced, a folder made under GroupContainersDirectory() is what the default
  // answers with; a group with no folder gets nothing.
  ASSERT_EQ(FileManager::defaultManager().createDirectoryAtPath(
                groups + "/group.here", true),
            nullptr);
  auto containers = ApplicationGroupContainers::Default();
  EXPECT_EQ(containers->containerURLForSecurityApplicationGroupIdentifier(
                "group.here"),
            groups + "/group.here");
  EXPECT_EQ(containers->containerURLForSecurityApplicationGroupIdentifier(
                "group.not"),
            std::nullopt);
}

TEST(ApplicationGroupContainersTest, AFolderThatCannotBeMadeIsNoContainer) {
  vt_testing::ScopedTempDir root;
  // A file where the root should be.
  const std::string blocked = root.Child("file");
  FILE* f = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const ApplicationGroupContainers containers(blocked, {"group.a"});
  EXPECT_FALSE(
      containers.containerURLForSecurityApplicationGroupIdentifier("group.a"));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(ApplicationGroupContainersTest, GroupSuiteDefaultsLiveInTheContainer) {
  vt_testing::ScopedTempDir home;
  ScopedHomeDirectory scoped_home(home.path());
  vt_testing::ScopedTempDir root;
  ScopedApplicationGroupContainers scoped(
      std::make_shared<const ApplicationGroupContainers>(
          root.path(), std::vector<std::string>{"group.a"}));
  auto group = UserDefaults::initWithSuiteName("group.a");
  ASSERT_NE(group, nullptr);
  // The suite's file sits under the container at Library/Preferences/<suite>.json.
  EXPECT_EQ(group->path(),
            root.Child("group.a/Library/Preferences/group.a.json"));
  group->setObject(Value("v"), "k");
  EXPECT_TRUE(FileManager::defaultManager().fileExistsAtPath(group->path()));
  // A second instance reads the value back, so the write reached the file.
  EXPECT_EQ(UserDefaults::initWithSuiteName("group.a")->stringForKey("k"), "v");
  // A suite that is no group of the process stays in the Preferences folder.
  auto other = UserDefaults::initWithSuiteName("group.b");
  // rfind with position 0 is a prefix test: the path starts with the temporary home.
  EXPECT_EQ(other->path().rfind(home.path(), 0), 0u);
}

}  // namespace
}  // namespace platform
