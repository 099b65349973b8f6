// The engine's stale-expiry guard (TimerSlot) with its liveness guard: which
// expiries reach a timer's owner.

#include "privacy/net/tundra/timer_slot.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/liveness_guard.h"
#include "privacy/net/tundra/timer_manager.h"
#include "testing/engine/manual_timer.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An engine object with one timer, reached by its expiries only through its
// liveness guard, as the session, the reconnector and the data paths are.
class Owner {
 public:
  explicit Owner(TimerManager* timer_manager) : slot_(timer_manager) {}
  ~Owner() { guard_->Invalidate(); }

  absl::Status Start() {
    absl::MutexLock lock(&mutex_);
    return StartLocked();
  }
  absl::Status StartLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return slot_.Start(
        absl::Seconds(3),
        [guard = guard_](TimerSlot::Expiry expiry) {
          guard->Run([&](Owner* owner) { owner->Expired(expiry); });
        },
        "Test");
  }
  void Cancel() {
    absl::MutexLock lock(&mutex_);
    slot_.Cancel();
  }
  void CancelLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { slot_.Cancel(); }
  bool running() {
    absl::MutexLock lock(&mutex_);
    return slot_.running();
  }
  // Whether each expiry that reached the owner was claimed.
  std::vector<bool> claims() {
    absl::MutexLock lock(&mutex_);
    return claims_;
  }

  // Set before an expiry takes the owner's mutex.
  absl::Notification* entered = nullptr;
  absl::Mutex mutex_;
  bool keep_id = false;

 private:
  void Expired(TimerSlot::Expiry expiry) {
    if (entered != nullptr) entered->Notify();
    absl::MutexLock lock(&mutex_);
    claims_.push_back(slot_.Claim(expiry, keep_id));
  }

  TimerSlot slot_ ABSL_GUARDED_BY(mutex_);
  std::vector<bool> claims_ ABSL_GUARDED_BY(mutex_);
  const std::shared_ptr<LivenessGuard<Owner>> guard_ =
      std::make_shared<LivenessGuard<Owner>>(this);
};

class TimerSlotTest : public ::testing::Test {
 protected:
  int Pending() {
    std::vector<int> ids = timer_.PendingIds();
    return ids.size() == 1 ? ids[0] : -1;
  }

  // Fires the running timer on another thread and, once its expiry waits for
  // the owner's mutex, runs `meanwhile` with that mutex held: the expiry is on
  // its way when `meanwhile` happens.
  void FireWhileHeld(Owner& owner, const std::function<void()>& meanwhile) {
    absl::Notification entered;
    owner.entered = &entered;
    const int id = Pending();
    std::thread expiry;
    {
      absl::MutexLock lock(&owner.mutex_);
      expiry = std::thread([&] { timer_.Fire(id); });
      entered.WaitForNotification();
      meanwhile();
    }
    expiry.join();
    owner.entered = nullptr;
  }

  fakes::ManualTimer timer_;
  TimerManager manager_{&timer_};
};

TEST_F(TimerSlotTest, OnlyTheRunningTimersExpiryIsClaimedAndOnlyOnce) {
  Owner owner(&manager_);
  ASSERT_TRUE(owner.Start().ok());
  const int replaced = Pending();
  ASSERT_TRUE(owner.Start().ok());
  EXPECT_THAT(timer_.cancels(), ElementsAre(replaced));
  const int current = Pending();
  ASSERT_TRUE(timer_.Fire(current));
  EXPECT_THAT(owner.claims(), ElementsAre(true));
  EXPECT_FALSE(owner.running());

  // On their way when the owner cancelled or replaced the timer: not claimed.
  ASSERT_TRUE(owner.Start().ok());
  FireWhileHeld(owner, [&] {
    owner.mutex_.AssertHeld();
    owner.CancelLocked();
  });
  ASSERT_TRUE(owner.Start().ok());
  FireWhileHeld(owner, [&] {
    owner.mutex_.AssertHeld();
    ASSERT_TRUE(owner.StartLocked().ok());
  });
  EXPECT_THAT(owner.claims(), ElementsAre(true, false, false));
  // The replacement still runs, and its own expiry is claimed.
  EXPECT_TRUE(owner.running());
  ASSERT_TRUE(timer_.Fire(Pending()));
  EXPECT_THAT(owner.claims(), ElementsAre(true, false, false, true));
}

TEST_F(TimerSlotTest, AnExpiredIdIsForgottenOrHandedBackOnTheNextCancel) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    fakes::ManualTimer manual;
    TimerManager manager(&manual);
    Owner owner(&manager);
    owner.keep_id = keep;
    ASSERT_TRUE(owner.Start().ok());
    ASSERT_TRUE(manual.Fire(manual.PendingIds().at(0)));
    EXPECT_FALSE(owner.running());
    vt_testing::ScopedLogCapture logs;
    owner.Cancel();
    EXPECT_EQ(manual.cancels().size(), keep ? 1u : 0u);
    EXPECT_EQ(logs.Contains("Cancelled unknown timer"), keep);
  }
}

TEST_F(TimerSlotTest, ARefusedTimerLeavesTheSlotIdle) {
  Owner owner(&manager_);
  timer_.FailNextStart(absl::InternalError("no timer"));
  EXPECT_EQ(owner.Start(), absl::InternalError("no timer"));
  EXPECT_FALSE(owner.running());
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
}

TEST_F(TimerSlotTest, NothingReachesAnOwnerThatIsGone) {
  int fired = -1;
  {
    Owner owner(&manager_);
    ASSERT_TRUE(owner.Start().ok());
    fired = Pending();
  }
  // The owner cancelled nothing; its timer's expiry finds the guard closed.
  ASSERT_TRUE(timer_.Fire(fired));
}

}  // namespace
}  // namespace privacy::tundra
