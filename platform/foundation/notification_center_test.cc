#include "platform/foundation/notification_center.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

TEST(NotificationCenterTest, PostReachesTheObserversOfItsNameInOrder) {
  NotificationCenter center;
  std::vector<std::string> seen;
  center.addObserverForName("A",
                            [&](absl::string_view) { seen.push_back("a1"); });
  center.addObserverForName("B",
                            [&](absl::string_view) { seen.push_back("b"); });
  center.addObserverForName("A", [&](absl::string_view name) {
    seen.push_back(std::string(name) + "2");
  });
  center.postNotificationName("A");
  EXPECT_THAT(seen, ElementsAre("a1", "A2"));
}

TEST(NotificationCenterTest,
     RemovedObserversHearNothingAndMayRemoveThemselves) {
  NotificationCenter center;
  int calls = 0;
  NotificationCenter::ObserverToken token = 0;
  token = center.addObserverForName("A", [&](absl::string_view) {
    ++calls;
    center.removeObserver(token);
  });
  EXPECT_NE(token, 0u);
  center.postNotificationName("A");
  center.postNotificationName("A");
  EXPECT_EQ(calls, 1);
  center.removeObserver(12345);  // unknown: nothing
}

}  // namespace
}  // namespace platform
