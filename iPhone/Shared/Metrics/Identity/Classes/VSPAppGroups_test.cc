/*
 * Tests the group lookups against a temporary containers root that grants only the identifiers
 * each case lists, and tests the search list's set-once rule. Each instance test gets its own
 * VSPAppGroupsSearchList, so the process-wide list stays unread. Only the last test uses the
 * class-level names, and it depends on their not having been worked out earlier in the process.
 */
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAppGroups.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Metrics/Identity/Classes/VSPAppGroupsSearchList.h"
#include "platform/foundation/application_group_containers.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;

class VSPAppGroupsTest : public ::testing::Test {
 protected:
  std::shared_ptr<const platform::ApplicationGroupContainers> Containers(
      std::vector<std::string> ids) {
    // A containers object under the temporary root that answers only for `ids`.
    return std::make_shared<const platform::ApplicationGroupContainers>(
        root_.path(), std::move(ids));
  }

  vt_testing::ScopedTempDir root_;
};

// The third case grants the enterprise identifier first, yet the ordinary one is found: the search
// list's order decides, not the grant order. Granting only "group.other" behaves like granting
// nothing.
TEST_F(VSPAppGroupsTest, SearchOrderAndFallbackNames) {
  const struct {
    std::vector<std::string> usable;
    std::optional<std::string> found;
    std::string name;
  } kCases[] = {
      {{}, std::nullopt, "group.com.vantor.common"},
      {{"group.com.vantor.common.enterprise"},
       "group.com.vantor.common.enterprise",
       "group.com.vantor.common.enterprise"},
      {{"group.com.vantor.common.enterprise", "group.com.vantor.common"},
       "group.com.vantor.common",
       "group.com.vantor.common"},
      {{"group.other"}, std::nullopt, "group.com.vantor.common"},
  };
  for (const auto& c : kCases) {
    VSPAppGroups groups(Containers(c.usable),
                        std::make_shared<VSPAppGroupsSearchList>());
    platform::ErrorPtr error;
    EXPECT_EQ(groups.sharedAppGroupNameWithError(&error), c.found);
    if (c.found) {
      EXPECT_EQ(error, nullptr);
    } else {
      // With no usable group the error is code 1 in the helpers' domain, and the plain name falls
      // back to the list's first entry.
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain(), "com.vantor.shared.appgroups");
      EXPECT_EQ(error->code(), 1);
    }
    EXPECT_EQ(groups.sharedAppGroupName(), c.name);
  }

  VSPAppGroups deskline(Containers({"group.com.vantor.deskline.enterprise"}),
                        std::make_shared<VSPAppGroupsSearchList>());
  EXPECT_EQ(deskline.sharedDesklineAppGroupName(),
            "group.com.vantor.deskline.enterprise");
  // With nothing granted, the office-suite name falls back to its list's first entry, and the
  // error form gives none with code 1.
  VSPAppGroups nothing(Containers({}),
                       std::make_shared<VSPAppGroupsSearchList>());
  EXPECT_EQ(nothing.sharedDesklineAppGroupName(), "group.com.vantor.deskline");
  platform::ErrorPtr error;
  EXPECT_EQ(nothing.sharedDesklineAppGroupNameWithError(&error), std::nullopt);
  EXPECT_EQ(error->code(), 1);
}

TEST_F(VSPAppGroupsTest, SearchListIsSetOnceAndOnlyBeforeItIsRead) {
  {
    VSPAppGroupsSearchList list;
    EXPECT_THAT(list.sharedDesklineAppGroupSearchList(),
                ElementsAre("group.com.vantor.deskline",
                            "group.com.vantor.deskline.enterprise"));
    // Reading the office-suite list does not lock the maker-wide one.
    platform::ErrorPtr error;
    EXPECT_TRUE(list.setSharedAppGroupSearchList({"group.mine"}, &error));
    EXPECT_EQ(error, nullptr);
    // A second replacement is refused with code 3, because the list was written but not yet read.
    EXPECT_FALSE(list.setSharedAppGroupSearchList({"group.again"}, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 3);
    EXPECT_THAT(list.sharedAppGroupSearchList(), ElementsAre("group.mine"));
    // Read and written: the read mark wins.
    EXPECT_FALSE(list.setSharedAppGroupSearchList({"group.again"}, &error));
    EXPECT_EQ(error->code(), 2);
    // A null error pointer is accepted; the refusal shows only in the return value.
    EXPECT_FALSE(list.setSharedAppGroupSearchList({}, nullptr));
  }
  // Every reading path marks the list read.
  const std::vector<std::function<void(VSPAppGroupsSearchList&)>> kReads = {
      [](VSPAppGroupsSearchList& l) { l.sharedAppGroupSearchList(); },
      [](VSPAppGroupsSearchList& l) { l.sharedAppGroupFallbackName(); },
      [this](VSPAppGroupsSearchList& l) {
        // A name lookup through VSPAppGroups; the list lives in a shared_ptr
        // there, so alias it.
        std::shared_ptr<VSPAppGroupsSearchList> alias(
            std::shared_ptr<VSPAppGroupsSearchList>{}, &l);
        // The aliasing constructor yields a shared_ptr with no owner pointing at `l`, so nothing
        // deletes the stack object afterwards; the name lookup reads the list through it.
        VSPAppGroups(Containers({}), alias).sharedAppGroupName();
      },
  };
  for (const auto& read : kReads) {
    VSPAppGroupsSearchList list;
    read(list);
    platform::ErrorPtr error;
    // Each read path leaves the fresh list refused with code 2.
    EXPECT_FALSE(list.setSharedAppGroupSearchList({"group.mine"}, &error));
    EXPECT_EQ(error->code(), 2);
  }
}

TEST_F(VSPAppGroupsTest, EmptyListFallsBackToTheDefaultName) {
  VSPAppGroupsSearchList list;
  // An empty replacement is allowed; the fallback then uses the fixed default because there is no
  // first entry.
  ASSERT_TRUE(list.setSharedAppGroupSearchList({}, nullptr));
  EXPECT_EQ(list.sharedAppGroupFallbackName(), "group.com.vantor.common");
  // The first entry wins whenever there is one: {"a","b"} with default "d" gives "a".
  EXPECT_EQ(VSPAppGroupsSearchList::calculateFallbackAppGroupNameWithSearchList(
                {"a", "b"}, "d"),
            "a");
}

// The class-level names are worked out once per process, so one test covers
// them: nothing usable at first, and the name stays when a container appears.
TEST_F(VSPAppGroupsTest, ClassLevelNameIsFixedForTheProcess) {
  {
    platform::ScopedApplicationGroupContainers scoped(Containers({}));
    // The first call fixes the name for the process; with nothing granted, that name is the
    // fallback.
    EXPECT_EQ(VSPAppGroups::classSharedAppGroupName(),
              "group.com.vantor.common");
    EXPECT_EQ(vsp_vantorSharedAppGroupContainer(), std::nullopt);
    // The class-level lookup read the process-wide list.
    EXPECT_FALSE(
        VSPAppGroupsSearchList::sharedInstance()->setSharedAppGroupSearchList(
            {"x"}, nullptr));
  }
  platform::ScopedApplicationGroupContainers later(
      Containers({"group.com.vantor.common.enterprise",
                  "group.com.vantor.deskline.enterprise"}));
  // Still the fallback even though the enterprise identifier is now granted, because the first
  // call fixed the name.
  EXPECT_EQ(VSPAppGroups::classSharedAppGroupName(), "group.com.vantor.common");
  // The container follows the fixed name, which has no container, so the result is still none.
  EXPECT_EQ(vsp_vantorSharedAppGroupContainer(), std::nullopt);
  // The office-suite name is first asked for here, after the grant, so it picks up the enterprise
  // identifier.
  EXPECT_EQ(VSPAppGroups::classSharedDesklineAppGroupName(),
            "group.com.vantor.deskline.enterprise");
  EXPECT_EQ(vsp_vantorCommonDefaults()->domain(), "group.com.vantor.common");
  // The office-suite defaults live in the granted container, under Library/Preferences, as the
  // group name with a json suffix.
  EXPECT_EQ(
      vsp_desklineCommonDefaults()->path(),
      root_.Child("group.com.vantor.deskline.enterprise/Library/"
                  "Preferences/group.com.vantor.deskline.enterprise.json"));
  EXPECT_EQ(vsp_vantorSharedDesklineAppGroupContainer(),
            root_.Child("group.com.vantor.deskline.enterprise"));
}

}  // namespace
