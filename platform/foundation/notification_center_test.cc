/*
 * Checks delivery order and sender filtering, and that a block can remove its own registration
 * during a post.
 */
#include "platform/foundation/notification_center.h"

#include <memory>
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
  int owner = 0;
  int sender = 0;
  auto a1 = center.addObserverForName(
      "A", nullptr, [&](const Notification&) { seen.push_back("a1"); });
  center.addObserver(&owner, "B", nullptr,
                     [&](const Notification&) { seen.push_back("b"); });
  auto a2 = center.addObserverForName("A", nullptr, [&](const Notification& n) {
    seen.push_back(n.name + "2");
  });
  center.addObserver(&owner, "A", &sender,
                     [&](const Notification&) { seen.push_back("from"); });
  // With no sender, the "from" block stays silent because its registration wants &sender, and "b"
  // is registered for another name; a2's block appends the notification name, giving "A2".
  center.postNotificationName("A");
  EXPECT_THAT(seen, ElementsAre("a1", "A2"));
  seen.clear();
  center.postNotificationName("A", &sender);
  // Posting from &sender also reaches the sender-filtered registration, which comes after a1 and
  // a2 in registration order.
  EXPECT_THAT(seen, ElementsAre("a1", "A2", "from"));
}

TEST(NotificationCenterTest,
     RemovedObserversHearNothingAndMayRemoveThemselves) {
  NotificationCenter center;
  int calls = 0;
  std::shared_ptr<const void> token;
  token = center.addObserverForName("A", nullptr, [&](const Notification&) {
    ++calls;
    center.removeObserver(token.get());
  });
  ASSERT_NE(token, nullptr);
  center.postNotificationName("A");
  center.postNotificationName("A");
  // The block removed itself during the first post, so the second post finds no registration to
  // call.
  EXPECT_EQ(calls, 1);
  // Dropping the observer object does not end a registration.
  int kept = 0;
  // The returned token is discarded, but the registration keeps its own reference to it, so the
  // block still runs.
  center.addObserverForName("K", nullptr, [&](const Notification&) { ++kept; });
  center.postNotificationName("K");
  EXPECT_EQ(kept, 1);
  center.removeObserver(&kept);  // never registered: nothing
}

}  // namespace
}  // namespace platform
