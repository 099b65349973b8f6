/*
 * Tests TimerSource on a virtual clock and a serial queue: the fixture records each firing's
 * offset from the clock's start, and checks advance the clock then flush the queue with an empty
 * Sync. A mutex locked beforehand, taken by a queued task, holds the queue busy to reach firings
 * that are queued but not started.
 */
#include <atomic>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/virtual_clock.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

class TimerSourceTest : public ::testing::Test {
 protected:
  std::shared_ptr<TimerSource> MakeTimer(absl::Duration start,
                                         absl::Duration interval) {
    auto timer = TimerSource::Create(queue_, clock_);
    timer->SetTimer(start, interval, absl::Seconds(1));
    timer->SetEventHandler(
        [this] { fire_times_.push_back(clock_.Now() - start_); });
    return timer;
  }

  // Moves the clock and lets the queue run what came due.
  void AdvanceAndFlush(absl::Duration delta) {
    clock_.Advance(delta);
    // Returns only after every task queued earlier, including firings posted by alarms during
    // Advance, has run.
    queue_->Sync([] {});
  }

  VirtualClock clock_;
  const absl::Time start_ = clock_.Now();
  std::shared_ptr<SerialQueue> queue_ = SerialQueue::Create("test.timer");
  std::vector<absl::Duration> fire_times_;  // touched only on queue_
};

TEST_F(TimerSourceTest, OneShotFiresOnceAtItsDeadline) {
  auto timer = MakeTimer(absl::Seconds(10), absl::InfiniteDuration());
  timer->Resume();
  AdvanceAndFlush(absl::Seconds(9));
  EXPECT_TRUE(fire_times_.empty());
  AdvanceAndFlush(absl::Seconds(1));
  AdvanceAndFlush(absl::Hours(1));
  EXPECT_THAT(fire_times_, ElementsAre(absl::Seconds(10)));
  EXPECT_EQ(clock_.pending_alarms(), 0u);
}

TEST_F(TimerSourceTest, NothingFiresBeforeResume) {
  auto timer = MakeTimer(absl::Seconds(1), absl::InfiniteDuration());
  AdvanceAndFlush(absl::Seconds(5));
  EXPECT_TRUE(fire_times_.empty());
  timer->Resume();  // the deadline was fixed by SetTimer and has passed
  // Resume scheduled the alarm at the passed 1 s deadline; AdvanceTo fires every alarm not after
  // its target, so one nanosecond suffices.
  clock_.Advance(absl::Nanoseconds(1));
  queue_->Sync([] {});
  EXPECT_EQ(fire_times_.size(), 1u);
}

TEST_F(TimerSourceTest, CancelledTimerNeverFires) {
  auto timer = MakeTimer(absl::Seconds(10), absl::InfiniteDuration());
  timer->Resume();
  timer->Cancel();
  EXPECT_TRUE(timer->IsCancelled());
  AdvanceAndFlush(absl::Seconds(20));
  EXPECT_TRUE(fire_times_.empty());
}

TEST_F(TimerSourceTest, CancelAfterTheAlarmButBeforeTheHandlerRanStopsIt) {
  auto timer = MakeTimer(absl::Seconds(10), absl::InfiniteDuration());
  timer->Resume();
  std::mutex gate;
  gate.lock();
  queue_->Async(
      [&] { std::lock_guard<std::mutex> lock(gate); });  // hold the queue
  clock_.Advance(absl::Seconds(10));  // the firing is queued behind the gate
  // Fire is queued but not started; it finds cancelled_ set and skips the handler.
  timer->Cancel();
  gate.unlock();
  queue_->Sync([] {});
  EXPECT_TRUE(fire_times_.empty());
}

TEST_F(TimerSourceTest, RepeatingTimerKeepsItsPeriod) {
  auto timer = MakeTimer(absl::Seconds(300), absl::Seconds(300));
  timer->Resume();
  for (int i = 0; i < 3; ++i) AdvanceAndFlush(absl::Seconds(300));
  // Stops halfway to 1200 s, showing nothing fires between deadlines.
  AdvanceAndFlush(absl::Seconds(150));
  EXPECT_THAT(fire_times_, ElementsAre(absl::Seconds(300), absl::Seconds(600),
                                       absl::Seconds(900)));
  timer->Cancel();
  AdvanceAndFlush(absl::Seconds(600));
  EXPECT_EQ(fire_times_.size(), 3u);
}

TEST_F(TimerSourceTest, RepeatingTimerFiresOncePerPeriodWithinOneLongAdvance) {
  auto timer = MakeTimer(absl::Seconds(1), absl::Seconds(1));
  timer->Resume();
  std::mutex gate;
  gate.lock();
  queue_->Async([&] { std::lock_guard<std::mutex> lock(gate); });
  // The alarms at 1 to 5 s each run OnAlarm; the first queues Fire, the rest find fire_pending_
  // set and merge, so the one firing reads 5 s when it finally runs.
  clock_.Advance(absl::Seconds(
      5));  // five periods pass while the queue is held: merged into one firing
  gate.unlock();
  queue_->Sync([] {});
  ASSERT_EQ(fire_times_.size(), 1u);
  AdvanceAndFlush(absl::Seconds(1));
  EXPECT_THAT(fire_times_, ElementsAre(absl::Seconds(5), absl::Seconds(6)));
}

TEST_F(TimerSourceTest, DroppingTheLastReferenceStopsTheTimer) {
  // The temporary dies at the end of this statement; its destructor cancels the alarm.
  MakeTimer(absl::Seconds(1), absl::Seconds(1))->Resume();
  AdvanceAndFlush(absl::Seconds(5));
  EXPECT_TRUE(fire_times_.empty());
}

TEST_F(TimerSourceTest, HandlerMayCancelItsOwnTimer) {
  auto timer = TimerSource::Create(queue_, clock_);
  int fired = 0;
  timer->SetTimer(absl::Seconds(1), absl::Seconds(1), absl::ZeroDuration());
  timer->SetEventHandler([&] {
    ++fired;
    // Fire released mu_ before calling the handler, so Cancel can take it; the alarm already armed
    // for 2 s is cancelled.
    timer->Cancel();
  });
  timer->Resume();
  AdvanceAndFlush(absl::Seconds(10));
  EXPECT_EQ(fired, 1);
}

TEST_F(TimerSourceTest, LeewayIsKept) {
  auto timer = MakeTimer(absl::Seconds(300), absl::Seconds(300));
  EXPECT_EQ(timer->leeway(), absl::Seconds(1));
}

TEST_F(TimerSourceTest, CreationCanBeMadeToFail) {
  {
    ScopedTimerSourceCreationFailure failure;
    EXPECT_EQ(TimerSource::Create(queue_, clock_), nullptr);
  }
  EXPECT_NE(TimerSource::Create(queue_, clock_), nullptr);
}

TEST_F(TimerSourceTest, TimerOnTheMainQueueRunsWhenTheMainQueueDrains) {
  auto timer = TimerSource::Create(Queue::Main(), clock_);
  int fired = 0;
  timer->SetTimer(absl::Seconds(30), absl::InfiniteDuration(),
                  absl::ZeroDuration());
  timer->SetEventHandler([&] { ++fired; });
  timer->Resume();
  clock_.Advance(absl::Seconds(30));
  // Advance only queued the firing; it runs when this thread drains the main queue.
  EXPECT_EQ(fired, 0);
  Queue::Main()->Drain();
  EXPECT_EQ(fired, 1);
}

TEST(SteadyTimerTest, FiresOnTheRealClock) {
  auto queue = SerialQueue::Create("test.steady-timer");
  auto timer = TimerSource::Create(queue, SteadyClock());
  Semaphore fired;
  timer->SetTimer(absl::Milliseconds(1), absl::InfiniteDuration(),
                  absl::ZeroDuration());
  timer->SetEventHandler([fired] { fired.Signal(); });
  timer->Resume();
  // The 30 s bound is a failure limit; the timer is due after one millisecond.
  EXPECT_TRUE(fired.Wait(absl::Seconds(30)));
}

}  // namespace
}  // namespace platform
