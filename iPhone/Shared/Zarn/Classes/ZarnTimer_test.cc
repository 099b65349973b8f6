/*
 * Drives ZarnTimer with a virtual clock and a real serial queue: a test moves the clock, then
 * waits for the queue to run the handlers that came due, and records the ids passed to the expiry
 * callback. A table of start, cancel and advance steps checks firing order, return codes, log
 * lines and the number of timers still running. Further tests cover restarting an id from its own
 * callback, a failed source creation, destruction with live timers, use through the engine's
 * TimerManager, and starts and cancels from several threads at once.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTimer.h"

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/dispatch/virtual_clock.h"
#include "privacy/net/tundra/timer_manager.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class ZarnTimerTest : public ::testing::Test {
 protected:
  ZarnTimerTest() {
    // The check that the callback runs on the timer queue applies only to tests that keep this
    // callback.
    timer_->timer_expiry = [this](int id) {
      EXPECT_TRUE(queue_->IsCurrent());
      absl::MutexLock lock(&mutex_);
      fired_.push_back(id);
    };
  }

  // Moves the clock and lets the timer queue run what came due.
  void AdvanceAndFlush(absl::Duration delta) {
    clock_.Advance(delta);
    // An empty synchronous block returns only after the queue has run everything queued before it,
    // including the handlers the clock move made due.
    queue_->Sync([] {});
  }

  // Returns a copy, taken under the lock, because the queue writes fired_.
  std::vector<int> fired() {
    absl::MutexLock lock(&mutex_);
    return fired_;
  }

  vt_testing::ScopedLogCapture logs_;
  platform::VirtualClock clock_;
  std::shared_ptr<platform::SerialQueue> queue_ =
      platform::SerialQueue::Create("com.vantor.zarn.tundra");
  std::unique_ptr<ZarnTimer> timer_ =
      std::make_unique<ZarnTimer>(queue_, clock_);
  absl::Mutex mutex_;
  std::vector<int> fired_ ABSL_GUARDED_BY(mutex_);
};

struct Step {
  enum Kind { kStart, kCancel, kAdvance };
  Kind kind;
  int id = 0;
  absl::Duration duration = absl::ZeroDuration();
  // For kStart: the expected result.
  absl::Status status = absl::OkStatus();
};

// Builders for table steps; a start expects success unless another status is given.
Step Start(int id, absl::Duration duration,
           absl::Status status = absl::OkStatus()) {
  return {Step::kStart, id, duration, std::move(status)};
}
Step Cancel(int id) { return {Step::kCancel, id}; }
// The id is unused for an advance, so it is left at 0.
Step Advance(absl::Duration d) { return {Step::kAdvance, 0, d}; }

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<int> fired;
  std::vector<std::string> log_lines;
  size_t running_at_end;
};

TEST_F(ZarnTimerTest, StartCancelAndExpiryTable) {
  // First case: 1999 ms is short of 2 s, the next millisecond fires it, and an hour more adds
  // nothing because the source fires once. Third case: at 5 s only ids 2 (1.5 s) and 1 (3 s) have
  // fired, in that order, and id 3 (10 s) is still running. Sixth case: the restarted id 5 has 3
  // s, so nothing fires after 2 s and it fires after the third.
  const std::vector<Case> cases = {
      {"a timer fires once, at its time",
       {Start(7, absl::Seconds(2)), Advance(absl::Milliseconds(1999)),
        Advance(absl::Milliseconds(1)), Advance(absl::Hours(1))},
       {7},
       {"Start timer_id: 7 with interval: 2s", "Got callback for timer_id 7",
        "Cancelling timer_id: 7", "Cancelled timer_id: 7"},
       0},
      {"a second start of a running id fails and leaves the first",
       {Start(7, absl::Seconds(2)),
        Start(7, absl::Seconds(1),
              absl::FailedPreconditionError("timer_id 7 already exists.")),
        Advance(absl::Seconds(1)), Advance(absl::Seconds(1)),
        Advance(absl::Seconds(10))},
       {7},
       {"Start timer_id: 7 with interval: 2s"},
       0},
      {"timers fire in the order of their times",
       {Start(1, absl::Seconds(3)), Start(2, absl::Milliseconds(1500)),
        Start(3, absl::Seconds(10)), Advance(absl::Seconds(5))},
       {2, 1},
       {"Start timer_id: 2 with interval: 1.5s"},
       1},
      {"a cancelled timer never fires; a second cancel is only logged",
       {Start(4, absl::Seconds(1)), Cancel(4), Cancel(4),
        Advance(absl::Seconds(5))},
       {},
       {"Cancelling timer_id: 4", "Cancelled timer_id: 4",
        "Failed to find timer_id to cancel: 4"},
       0},
      {"cancelling an id that fired already changes nothing",
       {Start(7, absl::Seconds(1)), Advance(absl::Seconds(1)), Cancel(7),
        Start(7, absl::Seconds(1)), Advance(absl::Seconds(1))},
       {7, 7},
       {"Failed to find timer_id to cancel: 7"},
       0},
      {"an id may be started again after a cancel",
       {Start(5, absl::Seconds(1)), Cancel(5), Start(5, absl::Seconds(3)),
        Advance(absl::Seconds(2)), Advance(absl::Seconds(1))},
       {5},
       {"Start timer_id: 5 with interval: 3s"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing the adapter destroys the previous one, which cancels its leftover timers; the
    // clock is not reset, so every duration is relative to where it stands.
    timer_ = std::make_unique<ZarnTimer>(queue_, clock_);
    timer_->timer_expiry = [this](int id) {
      absl::MutexLock lock(&mutex_);
      fired_.push_back(id);
    };
    {
      absl::MutexLock lock(&mutex_);
      fired_.clear();
    }
    // Old lines are cleared so each case's log checks see only its own steps.
    logs_.Clear();
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::kStart:
          EXPECT_EQ(timer_->StartTimer(step.id, step.duration), step.status);
          break;
        case Step::kCancel:
          timer_->CancelTimer(step.id);
          break;
        case Step::kAdvance:
          AdvanceAndFlush(step.duration);
          break;
      }
    }
    EXPECT_THAT(fired(), ElementsAreArray(c.fired));
    for (const std::string& line : c.log_lines) {
      EXPECT_TRUE(logs_.Contains(line)) << line;
    }
    // A timer that fired or was cancelled is gone from the map; only ones not yet due remain.
    EXPECT_EQ(timer_->TimerCount(), c.running_at_end);
  }
}

TEST_F(ZarnTimerTest,
       AFiredTimerIsGoneBeforeItsCallbackAndMayBeRestartedThere) {
  int calls = 0;
  size_t count_in_callback = 99;
  bool valid_in_callback = true;
  absl::Status restart;
  // Only the first call inspects and restarts, so the restarted timer fires once more without
  // starting yet another.
  timer_->timer_expiry = [&](int id) {
    if (++calls > 1) return;
    count_in_callback = timer_->TimerCount();
    valid_in_callback = timer_->IsTimerValid(id);
    // This works because TimerFired already removed id 7 and calls the callback without holding
    // the adapter's lock.
    restart = timer_->StartTimer(id, absl::Seconds(4));
  };
  ASSERT_TRUE(timer_->StartTimer(7, absl::Seconds(2)).ok());
  ASSERT_TRUE(timer_->StartTimer(8, absl::Seconds(60)).ok());
  EXPECT_TRUE(timer_->IsTimerValid(7));
  EXPECT_EQ(timer_->TimerCount(), 2u);

  AdvanceAndFlush(absl::Seconds(2));
  EXPECT_EQ(calls, 1);
  // Id 7 is gone before its callback, so only id 8 remains.
  EXPECT_EQ(count_in_callback, 1u);  // only 8
  EXPECT_FALSE(valid_in_callback);
  EXPECT_TRUE(restart.ok()) << restart;
  EXPECT_TRUE(timer_->IsTimerValid(7));

  // The restart asked for 4 s, so it fires now; after that second firing the id is gone.
  AdvanceAndFlush(absl::Seconds(4));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(timer_->IsTimerValid(7));
}

TEST_F(ZarnTimerTest, NoTimerSourceMeansAnInternalError) {
  // With source creation made to fail, StartTimer takes its internal-error path and stores
  // nothing.
  platform::ScopedTimerSourceCreationFailure failure;
  EXPECT_EQ(timer_->StartTimer(3, absl::Seconds(1)),
            absl::InternalError("unable to create timer source"));
  EXPECT_EQ(timer_->TimerCount(), 0u);
}

TEST_F(ZarnTimerTest, DestructionCancelsWhatIsStillRunning) {
  ASSERT_TRUE(timer_->StartTimer(1, absl::Seconds(1)).ok());
  ASSERT_TRUE(timer_->StartTimer(2, absl::Seconds(2)).ok());
  timer_.reset();
  AdvanceAndFlush(absl::Seconds(5));
  EXPECT_THAT(fired(), IsEmpty());
  // No alarms are left pending on the clock, so destruction cancelled both sources rather than
  // letting them run out.
  EXPECT_EQ(clock_.pending_alarms(), 0u);
}

TEST_F(ZarnTimerTest, ServesTheEngineTimerManager) {
  // The engine's manager uses the adapter through the timer interface and hands out its own ids.
  TimerManager manager(timer_.get());
  std::vector<std::string> ran;  // on the queue only
  absl::StatusOr<int> first = manager.StartTimer(
      absl::Seconds(10), [&] { ran.push_back("first"); }, "First");
  absl::StatusOr<int> second = manager.StartTimer(
      absl::Seconds(5), [&] { ran.push_back("second"); }, "Second");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // Cancelling the 5 s timer before any time passes keeps it from running even though it was due
  // first.
  manager.CancelTimer(*second);
  AdvanceAndFlush(absl::Seconds(10));
  EXPECT_THAT(ran, ElementsAre("first"));
  EXPECT_EQ(timer_->TimerCount(), 0u);
}

TEST_F(ZarnTimerTest, StartsAndCancelsFromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        // i stays below 100, so every thread's ids are distinct from the other threads'.
        const int id = t * 100 + i;
        // Durations cycle through 1, 2 and 3 seconds.
        EXPECT_TRUE(timer_->StartTimer(id, absl::Seconds(1 + i % 3)).ok());
        // Only even ids are cancelled; odd ones must all fire.
        if (i % 2 == 0) timer_->CancelTimer(id);
      }
    });
  }
  // Time moves while the threads work, so a timer may fire before its own
  // cancel reaches it: which of the cancelled ones fire is up to the race.
  for (int i = 0; i < 3; ++i) clock_.Advance(absl::Milliseconds(700));
  for (std::thread& thread : threads) thread.join();
  // Five more seconds puts every remaining timer past its time, and the flush runs all their
  // handlers.
  AdvanceAndFlush(absl::Seconds(5));
  const std::vector<int> ids = fired();
  const std::set<int> fired_once(ids.begin(), ids.end());
  // A duplicate id in the list would mean some timer fired twice.
  EXPECT_EQ(fired_once.size(), ids.size());  // none fired twice
  for (int t = 0; t < 4; ++t) {
    for (int i = 1; i < 50; i += 2) {
      // Odd ids were never cancelled, so each must be among those fired.
      EXPECT_TRUE(fired_once.contains(t * 100 + i)) << t * 100 + i;
    }
  }
  // Every timer has either fired or been cancelled, so the map is empty.
  EXPECT_EQ(timer_->TimerCount(), 0u);
}

}  // namespace
}  // namespace privacy::tundra
