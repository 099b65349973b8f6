#ifndef PLATFORM_DISPATCH_VIRTUAL_CLOCK_H_
#define PLATFORM_DISPATCH_VIRTUAL_CLOCK_H_

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/clock.h"

namespace platform {

// A clock that only moves when told to. Alarms due within an advance fire in
// deadline order on the advancing thread, each seeing Now() equal to its own
// deadline, so a repeating timer fires once per period even when one Advance
// spans several periods; waits whose deadline has passed wake up. Fired alarms
// only hand work to queues, so after Advance returns the handlers are queued,
// not necessarily run: flush the queue (Sync) to observe them.
//
// Tests that advance past a time-out that another thread waits for first call
// AwaitWaiters, so that the wait's deadline was fixed before the clock moved.
class VirtualClock final : public Clock {
 public:
  // Starts at an arbitrary fixed reading far from absl's epoch.
  VirtualClock();
  explicit VirtualClock(absl::Time start);
  ~VirtualClock() override;

  absl::Time Now() const override;
  AlarmId ScheduleAlarm(absl::Time deadline,
                        absl::AnyInvocable<void()> alarm) override;
  bool CancelAlarm(AlarmId id) override;

  // Moves the clock forward by `delta` (negative deltas are ignored), firing
  // the alarms that come due.
  void Advance(absl::Duration delta);
  // Moves the clock to `time` when that is later than now.
  void AdvanceTo(absl::Time time);

  // Number of threads blocked in a wait on this clock.
  size_t waiters() const;
  // Number of alarms scheduled and not yet fired or cancelled, and the earliest
  // deadline among them.
  size_t pending_alarms() const;
  std::optional<absl::Time> next_alarm() const;

  // Block in real time until at least `count` threads wait on this clock, or
  // `count` alarms are pending; false when `real_limit` passed first (a test
  // failure, never a test's way of sleeping).
  bool AwaitWaiters(size_t count,
                    absl::Duration real_limit = absl::Seconds(30)) const;
  bool AwaitAlarms(size_t count,
                   absl::Duration real_limit = absl::Seconds(30)) const;

 protected:
  bool DoWaitUntil(WaitTarget& target, absl::Time deadline,
                   absl::FunctionRef<bool()> pred) override;

 private:
  // One blocked wait. `mu` orders a wake-up against the waiter's
  // unregistration, so that an advancing thread never touches a wait target
  // that has already returned.
  struct Waiter {
    explicit Waiter(WaitTarget* target) : target(target) {}
    base::Mutex mu;
    WaitTarget* target ABSL_GUARDED_BY(mu) = nullptr;  // null once unregistered
  };

  void WakeWaiters();

  const absl::Time origin_;
  std::atomic<int64_t> elapsed_ns_{0};

  mutable base::Mutex mu_;
  // Signalled when waiters or alarms change.
  mutable base::CondVar changed_;
  AlarmId last_id_ ABSL_GUARDED_BY(mu_) = 0;
  std::multimap<absl::Time, AlarmId> order_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<AlarmId,
                      std::pair<absl::AnyInvocable<void()>,
                                std::multimap<absl::Time, AlarmId>::iterator>>
      alarms_ ABSL_GUARDED_BY(mu_);
  std::vector<std::shared_ptr<Waiter>> waiters_ ABSL_GUARDED_BY(mu_);

  // One advance at a time: alarms fire in deadline order under it.
  base::Mutex advance_mu_;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_VIRTUAL_CLOCK_H_
