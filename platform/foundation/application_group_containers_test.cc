#include "platform/foundation/application_group_containers.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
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
  EXPECT_EQ(st.st_mode & 0777, 0700u);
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
  EXPECT_NE(ApplicationGroupContainers::Default(), mine);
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
