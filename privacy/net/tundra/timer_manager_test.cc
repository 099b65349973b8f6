/*
 * Tests the timer manager on a manual timer, which counts and delivers due expiries on the calling
 * thread, can deliver an expiry directly and records starts and cancels. Captured log lines check
 * what is logged. The tests cover id numbering, single runs, expiries after a cancel, unknown
 * cancels, callbacks that re-enter the manager, destruction, handler replacement and concurrent
 * use.
 */
#include "privacy/net/tundra/timer_manager.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/engine/log_lines.h"
#include "testing/engine/manual_timer.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::tundra::fakes::ManualTimer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TimerManagerTest : public ::testing::Test {
 protected:
  ManualTimer timer_;
  // Declared after timer_, so it is built after it and destroyed before it, as the manager
  // requires.
  TimerManager manager_{&timer_};
  vt_testing::ScopedLogCapture logs_;
};

TEST_F(TimerManagerTest, HandsOutIdsFromZeroAndAFailedStartSpendsItsId) {
  EXPECT_EQ(manager_
                .StartTimer(
                    absl::Seconds(2), [] {}, "Reconnect")
                .value(),
            0);
  EXPECT_EQ(manager_
                .StartTimer(
                    absl::Milliseconds(500), [] {}, "DatapathReattempt")
                .value(),
            1);
  timer_.FailNextStart(absl::InternalError("unable to create timer source"));
  // This start fails at the platform but still uses id 2, so the next start gets id 3.
  EXPECT_EQ(manager_
                .StartTimer(
                    absl::Seconds(1), [] {}, "Snooze")
                .status(),
            absl::InternalError("unable to create timer source"));
  EXPECT_EQ(manager_
                .StartTimer(
                    absl::Seconds(1), [] {}, "Snooze")
                .value(),
            3);

  // Ordered by deadline: id 1 at 500ms, id 3 at 1s, id 0 at 2s.
  EXPECT_THAT(timer_.PendingIds(), ElementsAre(1, 3, 0));  // By deadline.
  EXPECT_EQ(timer_.PendingDuration(1), absl::Milliseconds(500));
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kInfo,
                         "Starting timer Reconnect of 2s with id: 0"));
  EXPECT_TRUE(
      HasLogLine(logs_, absl::LogSeverity::kInfo,
                 "Starting timer DatapathReattempt of 500ms with id: 1"));
  EXPECT_FALSE(logs_.Contains("with id: 2"));  // The failed start logs nothing.
}

TEST_F(TimerManagerTest, ExpiryRunsTheCallbackOnceOnThePlatformThread) {
  int runs = 0;
  const int id = manager_
                     .StartTimer(
                         absl::Seconds(2), [&] { ++runs; }, "Reconnect")
                     .value();
  // One second into the 2s timer nothing is due; the next second makes it due, and AdvanceBy
  // reports one expiry.
  EXPECT_EQ(timer_.AdvanceBy(absl::Seconds(1)), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(timer_.AdvanceBy(absl::Seconds(1)), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kInfo,
                         "Calling callback for timer Reconnect with id: 0"));

  // A second expiry of the same id (the platform reporting it twice) finds
  // nothing.
  timer_.DeliverExpiry(id);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kError,
                         "Timer expiry for timer_id: 0 that is not running"));
}

TEST_F(TimerManagerTest, ExpiryAfterCancelRunsNothing) {
  bool ran = false;
  const int id =
      manager_
          .StartTimer(
              absl::Seconds(30), [&] { ran = true; }, "SessionConnection")
          .value();
  manager_.CancelTimer(id);
  EXPECT_FALSE(timer_.IsPending(id));
  // The platform hears of the cancel even before the manager looks the id up.
  EXPECT_THAT(timer_.cancels(), ElementsAre(id));
  // The platform had already dequeued the expiry when the cancel came.
  timer_.DeliverExpiry(id);

  EXPECT_FALSE(ran);
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kInfo,
                         "Cancelling timer with id: 0"));
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kInfo,
                         "Cancelled timer SessionConnection with id: 0"));
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kError,
                         "Timer expiry for timer_id: 0 that is not running"));
}

TEST_F(TimerManagerTest, CancellingAnUnknownIdWarnsAndStillTellsThePlatform) {
  const int id = manager_
                     .StartTimer(
                         absl::Seconds(1), [] {}, "FetchCounters")
                     .value();
  timer_.AdvanceBy(absl::Seconds(1));
  // The expiry already removed the entry, so this warns just as for an id never issued; both ids
  // still reach the platform.
  manager_.CancelTimer(id);  // Already expired.
  manager_.CancelTimer(42);  // Never started.
  EXPECT_THAT(timer_.cancels(), ElementsAre(id, 42));
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kWarning,
                         "Cancelled unknown timer with id: 0"));
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kWarning,
                         "Cancelled unknown timer with id: 42"));
}

TEST_F(TimerManagerTest, CallbackCanStartAndCancelTimers) {
  // A periodic timer: each expiry starts the next one, and the last cancels an
  // unrelated timer.
  std::vector<int> fired;
  // An hour never comes due within 900 seconds; if its callback ran, FAIL would end the test.
  const int unrelated = manager_
                            .StartTimer(
                                absl::Hours(1), [] { FAIL(); }, "Snooze")
                            .value();
  // tick re-arms itself by passing a copy of itself to StartTimer; callbacks run without the
  // manager's lock, so this does not deadlock.
  std::function<void()> tick = [&] {
    fired.push_back(static_cast<int>(fired.size()));
    if (fired.size() < 3) {
      ASSERT_TRUE(
          manager_.StartTimer(absl::Seconds(300), tick, "FetchCounters").ok());
    } else {
      manager_.CancelTimer(unrelated);
    }
  };
  ASSERT_TRUE(
      manager_.StartTimer(absl::Seconds(300), tick, "FetchCounters").ok());
  // Ids 1, 2 and 3 fire at 300, 600 and 900 seconds; the third tick cancels id 0 instead of
  // starting another.
  EXPECT_EQ(timer_.AdvanceBy(absl::Seconds(900)), 3);
  EXPECT_THAT(fired, ElementsAre(0, 1, 2));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  // Four starts: the Snooze timer and three FetchCounters timers.
  ASSERT_EQ(timer_.starts().size(), 4u);
  EXPECT_EQ(timer_.starts()[3].timer_id, 3);  // New ids for the restarts.
}

TEST(TimerManagerLifetimeTest,
     DestroyingDropsCallbacksWithoutCancellingAtThePlatform) {
  ManualTimer timer;
  auto captured = std::make_shared<int>(0);
  {
    TimerManager manager(&timer);
    ASSERT_TRUE(
        manager
            .StartTimer(
                absl::Seconds(1), [captured] { ++*captured; }, "Reconnect")
            .ok());
    // The stored callback holds the second reference.
    EXPECT_EQ(captured.use_count(), 2);
  }
  EXPECT_EQ(captured.use_count(), 1);       // The callback was destroyed...
  EXPECT_THAT(timer.cancels(), IsEmpty());  // ...but the platform was not told.
  EXPECT_TRUE(timer.IsPending(0));
  EXPECT_EQ(*captured, 0);
}

TEST(TimerManagerLifetimeTest, ConstructorReplacesTheExpiryHandler) {
  ManualTimer timer;
  bool old_handler_called = false;
  // Installed before the manager, which must overwrite it.
  timer.timer_expiry = [&](int) { old_handler_called = true; };
  TimerManager manager(&timer);
  bool ran = false;
  ASSERT_TRUE(manager
                  .StartTimer(
                      absl::Seconds(1), [&] { ran = true; }, "Reconnect")
                  .ok());
  timer.AdvanceBy(absl::Seconds(1));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(old_handler_called);
}

TEST(TimerManagerConcurrencyTest,
     StartsAndCancelsFromManyThreadsGetDistinctIds) {
  ManualTimer timer;
  TimerManager manager(&timer);
  std::atomic<int> expired{0};
  std::vector<std::thread> threads;
  // One vector per thread, so appending needs no lock.
  std::vector<std::vector<int>> ids(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Timers to be cancelled are long, so no expiry can beat the cancel.
        const bool cancel = i % 2 == 0;
        const absl::Duration duration =
            cancel ? absl::Hours(1) : absl::Seconds(1);
        const int id = manager
                           .StartTimer(
                               duration, [&] { ++expired; }, "Load")
                           .value();
        ids[t].push_back(id);
        if (cancel) manager.CancelTimer(id);
      }
    });
  }
  // Expiries run on this thread meanwhile, as the platform's timer thread
  // would.
  for (int i = 0; i < 20; ++i) timer.AdvanceBy(absl::Seconds(1));
  for (std::thread& thread : threads) thread.join();
  // Fires the short timers started during or after the last step.
  timer.AdvanceBy(absl::Seconds(1));

  std::vector<int> all;
  for (const std::vector<int>& list : ids)
    all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  // 4 threads times 50 starts give ids 0 to 199 with none repeated or skipped.
  for (int i = 0; i < static_cast<int>(all.size()); ++i) ASSERT_EQ(all[i], i);
  // 4 threads times 25 odd iterations give 100 expiries.
  EXPECT_EQ(expired.load(),
            100);  // Every timer that was not cancelled ran once.
}

}  // namespace
}  // namespace privacy::tundra
