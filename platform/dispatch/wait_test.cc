// Group and semaphore waits, on a virtual clock: time-outs pass without
// sleeping.

#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/virtual_clock.h"

namespace platform {
namespace {

class WaitTest : public ::testing::Test {
 protected:
  // Runs `wait` on another thread and returns its result once the clock was
  // moved past `timeout`.
  template <typename F>
  bool WaitOnOtherThreadAndAdvance(F wait, absl::Duration advance) {
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = wait() ? 1 : 0; });
    EXPECT_TRUE(clock_.AwaitWaiters(
        1));  // the deadline is fixed before the clock moves
    clock_.Advance(advance);
    waiter.join();
    return result.load() == 1;
  }

  VirtualClock clock_;
};

TEST_F(WaitTest, GroupWaitTimesOutWhileATaskIsOutstanding) {
  Group group(clock_);
  group.Enter();
  EXPECT_FALSE(WaitOnOtherThreadAndAdvance(
      [&] { return group.Wait(absl::Seconds(60)); }, absl::Seconds(60)));
  group.Leave();
  EXPECT_TRUE(group.Wait(absl::ZeroDuration()));
}

TEST_F(WaitTest, GroupWaitDoesNotTimeOutEarly) {
  Group group(clock_);
  group.Enter();
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = group.Wait(absl::Seconds(60)) ? 1 : 0; });
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(absl::Seconds(59));
  group.Leave();  // completes before the deadline
  waiter.join();
  EXPECT_EQ(result.load(), 1);
}

TEST_F(WaitTest, GroupWaitReturnsWhenTheLastTaskFinishes) {
  Group group(clock_);
  auto queue = SerialQueue::Create("test.group");
  std::atomic<int> done{0};
  for (int i = 0; i < 10; ++i) queue->Async(group, [&] { ++done; });
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(done.load(), 10);
}

TEST_F(WaitTest, GroupOutlivesAWaiterThatGaveUp) {
  auto queue = SerialQueue::Create("test.group-late");
  std::mutex gate;
  gate.lock();
  std::atomic<bool> ran{false};
  {
    Group group(clock_);
    queue->Async(group, [&] {
      std::lock_guard<std::mutex> lock(gate);
      ran = true;
    });
    EXPECT_FALSE(group.Wait(absl::ZeroDuration()));
  }  // the waiter's handle is gone; the task still holds the group
  gate.unlock();
  queue->Sync([] {});
  EXPECT_TRUE(ran.load());
}

TEST_F(WaitTest, GroupNotifyRunsOnceEmptyNeverInline) {
  Group group(clock_);
  auto queue = SerialQueue::Create("test.notify");
  Semaphore gate;
  queue->Async([gate] { gate.Wait(); });  // keeps the queue busy
  std::atomic<int> notified{0};
  group.Enter();
  group.Notify(queue, [&] { ++notified; });
  group.Leave();
  EXPECT_EQ(notified.load(), 0);  // queued behind the gate, not run by Leave
  gate.Signal();
  queue->Sync([] {});
  EXPECT_EQ(notified.load(), 1);
}

TEST(GroupDeathTest, UnbalancedLeaveIsFatal) {
  EXPECT_DEATH(Group().Leave(), "Group::Leave without a matching Enter");
}

TEST_F(WaitTest, SemaphoreWaitTimesOutWithoutASignal) {
  Semaphore semaphore(0, clock_);
  EXPECT_FALSE(WaitOnOtherThreadAndAdvance(
      [&] { return semaphore.Wait(absl::Seconds(30)); }, absl::Seconds(30)));
}

TEST_F(WaitTest, SemaphoreSignalWakesAWaiterBeforeItsDeadline) {
  Semaphore semaphore(0, clock_);
  std::atomic<int> result{-1};
  std::thread waiter(
      [&] { result = semaphore.Wait(absl::Seconds(30)) ? 1 : 0; });
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  semaphore.Signal();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
}

TEST_F(WaitTest, SemaphoreCountsSignalsAndTakesOnePerWait) {
  Semaphore semaphore(2, clock_);
  semaphore.Signal();
  EXPECT_TRUE(semaphore.Wait(absl::ZeroDuration()));
  EXPECT_TRUE(semaphore.Wait(absl::ZeroDuration()));
  EXPECT_TRUE(semaphore.Wait(absl::ZeroDuration()));
  EXPECT_FALSE(semaphore.Wait(absl::ZeroDuration()));
}

TEST_F(WaitTest, LateSignalAfterATimedOutWaitIsHarmless) {
  Semaphore semaphore(0, clock_);
  Semaphore copy = semaphore;  // what a completion callback would keep
  EXPECT_FALSE(semaphore.Wait(absl::ZeroDuration()));
  copy.Signal();
  EXPECT_TRUE(semaphore.Wait(absl::ZeroDuration()));
}

TEST(SemaphoreDeathTest, NegativeValueIsFatal) {
  EXPECT_DEATH(Semaphore(-1), "negative value");
}

TEST(SteadyClockTest, ShortRealTimeOutsExpire) {
  // One real wait, kept tiny, to cover the production clock's deadline path.
  Semaphore semaphore(0, SteadyClock());
  EXPECT_FALSE(semaphore.Wait(absl::Milliseconds(1)));
}

TEST(OnceTest, RunsExactlyOnceAcrossThreads) {
  Once once;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { once.Run([&] { ++calls; }); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace platform
