// Values that queues, groups and semaphores carry for their users: queue-
// specific data, label bytes, the tracing slots; and what a signal reports.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/virtual_clock.h"

namespace platform {
namespace {

// Keys are compared by address, so these two distinct variables are two separate keys whatever
// they hold.
const char kKey = 0;
const char kOtherKey = 0;

// Counts its destructions, to see when a queue lets go of a value.
struct Counted {
  explicit Counted(std::atomic<int>& destroyed) : destroyed(destroyed) {}
  // Counts into an atomic outside the object, so the count can still be read after the queue
  // dropped the value.
  ~Counted() { ++destroyed; }
  std::atomic<int>& destroyed;
};

TEST(QueueSpecificTest, SetReplaceRemoveAndReleaseWithTheQueue) {
  std::atomic<int> destroyed{0};
  {
    auto queue = SerialQueue::Create("test.specific");
    EXPECT_EQ(queue->GetSpecific(&kKey), nullptr);
    queue->SetSpecific(&kKey, std::make_shared<int>(7));
    // Counted sits under the other key, so replacing and removing kKey below must leave it alive:
    // destroyed stays 0 until the queue itself goes.
    queue->SetSpecific(&kOtherKey, std::make_shared<Counted>(destroyed));
    EXPECT_EQ(*std::static_pointer_cast<int>(queue->GetSpecific(&kKey)), 7);

    queue->SetSpecific(&kKey, std::make_shared<int>(8));  // replaces
    EXPECT_EQ(*std::static_pointer_cast<int>(queue->GetSpecific(&kKey)), 8);
    queue->SetSpecific(&kKey, nullptr);  // removes
    EXPECT_EQ(queue->GetSpecific(&kKey), nullptr);
    EXPECT_NE(queue->GetSpecific(&kOtherKey), nullptr);
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);  // released with the queue
}

TEST(QueueSpecificTest, CurrentQueueLookupSeesTheRunningQueueOnly) {
  auto queue = ConcurrentQueue::Create("test.specific-current");
  queue->SetSpecific(&kKey, std::make_shared<std::string>("mine"));
  // The test thread runs on no queue, so the lookup gives null even though the queue holds a value
  // under kKey.
  EXPECT_EQ(Queue::GetSpecificOfCurrentQueue(&kKey), nullptr);
  std::shared_ptr<void> inside;
  queue->AsyncAndWait(
      [&] { inside = Queue::GetSpecificOfCurrentQueue(&kKey); });
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(*std::static_pointer_cast<std::string>(inside), "mine");
  // Starts non-null, so the check below shows that the lookup on the other queue really wrote
  // null: that queue has no value under kKey.
  std::shared_ptr<void> elsewhere = std::make_shared<int>(0);
  SerialQueue::Create("test.other")->Sync([&] {
    elsewhere = Queue::GetSpecificOfCurrentQueue(&kKey);
  });
  EXPECT_EQ(elsewhere, nullptr);
}

TEST(QueueLabelTest, LiteralLabelsAreKeptWhereTheyLie) {
  // A static const array lies in read-only data the way a literal does, so the queue keeps its
  // address instead of a copy.
  static const char kLiteral[] = "test.literal";
  const std::string dynamic = std::string("test.") + "dynamic";
  char writable[] = "test.writable";
  auto literal_queue = SerialQueue::Create(kLiteral);
  auto string_queue = SerialQueue::Create(dynamic);
  auto cstring_queue = ConcurrentQueue::Create(dynamic.c_str());
  auto stack_queue = ConcurrentQueue::Create(writable);
  EXPECT_EQ(literal_queue->label_bytes(), kLiteral);
  EXPECT_EQ(literal_queue->label(), "test.literal");
  // Each of these labels lies in writable or temporary memory, so the queue copies it: label_bytes
  // points into label() rather than into the caller's buffer.
  for (const auto* queue : {static_cast<Queue*>(string_queue.get()),
                            static_cast<Queue*>(cstring_queue.get()),
                            static_cast<Queue*>(stack_queue.get())}) {
    EXPECT_NE(queue->label_bytes(), dynamic.c_str());
    EXPECT_NE(queue->label_bytes(), static_cast<const char*>(writable));
    EXPECT_EQ(queue->label_bytes(), queue->label().c_str());
  }
  EXPECT_STREQ(Queue::Main()->label_bytes(), "platform.main");
}

TEST(SignalSlotsTest, GroupsAndSemaphoresCarryATrackerAndANameForAllCopies) {
  class Thing final : public Object {};
  Group group;
  Semaphore semaphore;
  // Copies made before any set still see the later sets, because every copy shares one state.
  const Group group_copy = group;
  const Semaphore semaphore_copy = semaphore;
  EXPECT_EQ(group.tracker(), nullptr);
  EXPECT_EQ(semaphore.name(), nullptr);
  auto tracker = std::make_shared<Thing>();
  auto name = std::make_shared<const Thing>();
  group.set_tracker(tracker);
  group.set_name(name);
  semaphore.set_tracker(tracker);
  semaphore.set_name(name);
  EXPECT_EQ(group_copy.tracker(), tracker);
  EXPECT_EQ(group_copy.name(), name);
  EXPECT_EQ(semaphore_copy.tracker(), tracker);
  EXPECT_EQ(semaphore_copy.name(), name);
  semaphore.set_tracker(nullptr);
  EXPECT_EQ(semaphore_copy.tracker(), nullptr);
}

TEST(SemaphoreSignalTest, ReportsWhetherAWaiterWasBlocked) {
  VirtualClock clock;
  Semaphore semaphore(0, clock);
  // With no waiter, Signal returns false but still raises the count to 1, which the zero-duration
  // Wait then takes without blocking.
  EXPECT_FALSE(semaphore.Signal());  // nobody waits
  EXPECT_TRUE(semaphore.Wait(absl::ZeroDuration()));
  std::atomic<bool> taken{false};
  std::thread waiter([&] { taken = semaphore.Wait(); });
  // Returns once the waiter is blocked on the clock, so the next Signal is bound to find it
  // counted in blocked_waiters.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  EXPECT_TRUE(semaphore.Signal());
  waiter.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace platform
