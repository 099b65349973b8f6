// The timers both data paths share: the connecting deadline's one retry and
// the health check's probes. (Which expiries reach their owner at all is the
// engine's TimerSlot's, tested with it.)

#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/datapath/connecting_deadline.h"
#include "privacy/net/tundra/datapath/health_check_scheduler.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/timer_slot.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/engine/manual_timer.h"
#include "testing/log_capture.h"

namespace privacy::tundra::datapath {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shares a manual timer, a timer manager over it and a mutex standing for the owner's lock; the
// tests hold that mutex around each Start, Claim, ResetCount and Cancel, as an owner would.
class DatapathTimersTest : public ::testing::Test {
 protected:
  // The single running timer's id, or -1.
  int Pending() {
    std::vector<int> ids = timer_.PendingIds();
    // Zero or several pending timers both give -1, so a stray extra timer turns the next
    // PendingDuration or Fire into a call on an invalid id rather than on the wrong timer.
    return ids.size() == 1 ? ids[0] : -1;
  }

  fakes::ManualTimer timer_;
  TimerManager manager_{&timer_};
  absl::Mutex mutex_;  // the owner's
};

TEST_F(DatapathTimersTest, TheFirstConnectingDeadlineRetriesLaterOnesFail) {
  std::vector<std::string> events;
  ConnectingDeadline deadline(&manager_);
  // Each call arms a fresh deadline under the owner's lock; the expiry callback takes that lock
  // again before Claim, as an owner's handler would, and records which verdict Claim gave.
  auto start = [&] {
    absl::MutexLock lock(&mutex_);
    deadline.Start([&](TimerSlot::Expiry expiry) {
      absl::MutexLock lock(&mutex_);
      switch (deadline.Claim(expiry, /*keep_id=*/false)) {
        case ConnectingDeadline::Expired::kStale:
          events.push_back("stale");
          break;
        case ConnectingDeadline::Expired::kRetry:
          events.push_back("retry");
          break;
        case ConnectingDeadline::Expired::kFail:
          events.push_back("fail");
          break;
      }
    });
  };

  vt_testing::ScopedLogCapture logs;
  start();
  EXPECT_TRUE(logs.Contains("Starting DatapathConnecting timer."));
  EXPECT_EQ(timer_.PendingDuration(Pending()), absl::Seconds(10));
  // Traced: the first deadline since construction fires and claims as "retry"; the second start
  // fires and claims as "fail", since only the first gets a second chance.
  const int first = Pending();
  ASSERT_TRUE(timer_.Fire(first));
  start();
  ASSERT_TRUE(timer_.Fire(Pending()));
  EXPECT_THAT(events, ElementsAre("retry", "fail"));

  // A refused deadline is logged and does not count: after a reset, the next
  // one is still the first.
  {
    absl::MutexLock lock(&mutex_);
    deadline.ResetCount();
  }
  // That start's timer is refused: it is logged, leaves nothing pending and is not counted, so the
  // start after it is still the first since the reset and claims as "retry".
  timer_.FailNextStart(absl::InternalError("no timer"));
  start();
  EXPECT_TRUE(logs.Contains("Cannot StartTimer for connecting datapath"));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  start();
  ASSERT_TRUE(timer_.Fire(Pending()));
  EXPECT_EQ(events.back(), "retry");
}

// 7.9 seconds, so that truncation shows: the scheduler arms a 7-second timer.
TundraConfig HealthCheckConfig() {
  TundraConfig config;
  config.set_periodic_health_check_enabled(true);
  config.mutable_periodic_health_check_duration()->set_seconds(7);
  config.mutable_periodic_health_check_duration()->set_nanos(900000000);
  return config;
}

// Hooks whose probe returns `result_`; with `hold_` it first waits for
// `release_`.
class HealthCheckSchedulerTest : public DatapathTimersTest {
 protected:
  // The probe records which looper it ran on; with hold_ it signals probing_ and blocks on
  // release_, so a test can act while a probe is in flight. Both result hooks assert that the
  // owner's mutex is held, then record the message or "passed".
  HealthCheckScheduler::Hooks Hooks() {
    return {.check_connection =
                [this] {
                  looper_name_ =
                      utils::LooperThread::GetCurrentLooper()->name();
                  if (hold_) {
                    probing_.Notify();
                    release_.WaitForNotification();
                  }
                  return result_;
                },
            .on_failure_locked =
                [this](const absl::Status& status) {
                  mutex_.AssertHeld();
                  outcome_ = std::string(status.message());
                },
            .on_success_locked =
                [this] {
                  mutex_.AssertHeld();
                  outcome_ = "passed";
                }};
  }

  std::string outcome() {
    absl::MutexLock lock(&mutex_);
    return outcome_;
  }

  void Start(HealthCheckScheduler& scheduler) {
    absl::MutexLock lock(&mutex_);
    scheduler.Start(
        [&scheduler](TimerSlot::Expiry expiry) { scheduler.Expired(expiry); });
  }

  absl::Status result_;
  bool hold_ = false;
  absl::Notification probing_;
  absl::Notification release_;
  std::string looper_name_;
  std::string outcome_ ABSL_GUARDED_BY(mutex_);
};

TEST_F(HealthCheckSchedulerTest, AProbeRunsOnItsLooperAndReportsItsResult) {
  // A default TundraConfig leaves the periodic check disabled.
  EXPECT_FALSE(HealthCheckScheduler(TundraConfig(), &manager_, &mutex_, Hooks())
                   .enabled());
  // Once with a passing probe and once with a failing one, each on a fresh scheduler.
  for (const absl::Status& result :
       {absl::OkStatus(), absl::UnavailableError("probe failed")}) {
    HealthCheckScheduler scheduler(HealthCheckConfig(), &manager_, &mutex_,
                                   Hooks());
    EXPECT_TRUE(scheduler.enabled());
    result_ = result;
    Start(scheduler);
    // Whole seconds only.
    EXPECT_EQ(timer_.PendingDuration(Pending()), absl::Seconds(7));
    vt_testing::ScopedLogCapture logs;
    ASSERT_TRUE(timer_.Fire(Pending()));
    // The probe's writes to looper_name_ and outcome_ are complete once this returns, so the
    // checks below see them.
    scheduler.StopLooper();  // waits for the probe
    EXPECT_EQ(looper_name_, "HealthCheck");
    EXPECT_EQ(outcome(), result.ok() ? "passed" : "probe failed");
    EXPECT_TRUE(logs.Contains("HealthCheck finished with status: " +
                              result.ToString()));
  }
}

TEST_F(HealthCheckSchedulerTest, ACancelledProbeOnlyLogs) {
  hold_ = true;
  HealthCheckScheduler scheduler(HealthCheckConfig(), &manager_, &mutex_,
                                 Hooks());
  vt_testing::ScopedLogCapture logs;
  Start(scheduler);
  ASSERT_TRUE(timer_.Fire(Pending()));
  probing_.WaitForNotification();
  {
    absl::MutexLock lock(&mutex_);
    // Cancelled while the probe blocks: the period's timer goes at once, and the probe's later
    // result is only logged, so outcome stays empty.
    scheduler.Cancel();
  }
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  release_.Notify();
  scheduler.StopLooper();
  EXPECT_TRUE(logs.Contains("HealthCheck finished after it's cancelled"));
  EXPECT_EQ(outcome(), "");

  // A period cancelled after its timer fired posts no probe.
  HealthCheckScheduler other(HealthCheckConfig(), &manager_, &mutex_, Hooks());
  Start(other);
  // The id is taken before the Cancel; DeliverExpiry then hands that already-cancelled expiry to
  // the scheduler, which must not post a probe for it.
  const int fired = Pending();
  {
    absl::MutexLock lock(&mutex_);
    other.Cancel();
  }
  timer_.DeliverExpiry(fired);
  other.StopLooper();
  // The single "Starting HealthCheck." is the first scheduler's probe; the second scheduler posted
  // none.
  EXPECT_EQ(logs.Count("Starting HealthCheck."), 1);
}

TEST_F(HealthCheckSchedulerTest, AResultWaitingForTheLockIsDroppedByACancel) {
  // The probe finishes while the owner holds its mutex and cancels (as a
  // network switch does): the failure must not reach the owner, who by then
  // runs another forwarder.
  hold_ = true;
  result_ = absl::UnavailableError("probe failed");
  HealthCheckScheduler scheduler(HealthCheckConfig(), &manager_, &mutex_,
                                 Hooks());
  vt_testing::ScopedLogCapture logs;
  Start(scheduler);
  ASSERT_TRUE(timer_.Fire(Pending()));
  probing_.WaitForNotification();
  {
    // The probe is released while the lock is held, so its result waits for the mutex; the Cancel
    // in the same critical section lands first, and the failure is dropped instead of reported.
    absl::MutexLock lock(&mutex_);
    release_.Notify();
    scheduler.Cancel();
  }
  scheduler.StopLooper();
  EXPECT_EQ(outcome(), "");
  EXPECT_TRUE(logs.Contains("HealthCheck finished after it's cancelled"));
}

}  // namespace
}  // namespace privacy::tundra::datapath
