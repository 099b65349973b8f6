#ifndef TESTING_ENGINE_MANUAL_TIMER_H_
#define TESTING_ENGINE_MANUAL_TIMER_H_

#include <map>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/timer_interface.h"
#include "testing/engine/fake_clock.h"

namespace privacy::tundra::fakes {

// A TimerInterface on virtual time. It records every start and cancel, and
// fires timers only when the test asks, on the test's thread, with no lock of
// its own held: never from inside StartTimer or CancelTimer. StartTimer and
// CancelTimer are safe from any thread.
//
//   ManualTimer timer;
//   TimerManager manager(&timer);
//   ... engine starts a 2 s timer ...
//   timer.AdvanceBy(absl::Seconds(2));   // fires it (and anything it starts
//   that falls due by then)
//
// Like the platform timer, a duplicate running id is refused with
// FailedPrecondition "timer_id <id> already exists.". With a FakeClock, virtual
// time is the clock's time and AdvanceBy moves it.
class ManualTimer : public TimerInterface {
 public:
  struct Start {
    int timer_id;
    absl::Duration duration;
    absl::Time deadline;
  };

  explicit ManualTimer(FakeClock* clock = nullptr);

  absl::Status StartTimer(int timer_id, absl::Duration duration) override;
  void CancelTimer(int timer_id) override;

  // The next StartTimer returns `status` (once) and starts nothing.
  void FailNextStart(absl::Status status);

  // Every accepted start, in order.
  std::vector<Start> starts() const;
  // Every CancelTimer call's id, in order (unknown ids included).
  std::vector<int> cancels() const;
  // Running timers, earliest deadline first.
  std::vector<int> PendingIds() const;
  bool IsPending(int timer_id) const;
  // The duration a running timer was started with.
  std::optional<absl::Duration> PendingDuration(int timer_id) const;

  // Fires a running timer now, whatever its deadline; false when it is not
  // running.
  bool Fire(int timer_id);
  // Fires the running timer with the earliest deadline and moves virtual time
  // to it; its id, or nothing.
  std::optional<int> FireNext();
  // Moves virtual time forward, firing every timer that falls due on the way in
  // deadline order (timers started by callbacks included). Returns how many
  // fired.
  int AdvanceBy(absl::Duration duration);
  // Calls `timer_expiry` for an id whether or not it is running: an expiry that
  // was already on its way when the timer was cancelled, as a platform timer
  // can deliver.
  void DeliverExpiry(int timer_id);

  absl::Time Now() const;

 private:
  struct Pending {
    absl::Duration duration;
    absl::Time deadline;
  };

  absl::Time NowLocked() const ABSL_SHARED_LOCKS_REQUIRED(mutex_);
  void SetNowLocked(absl::Time now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Removes and returns the id with the earliest (deadline, id) due at or
  // before `limit`, moving virtual time to its deadline.
  std::optional<int> TakeEarliest(absl::Time limit) ABSL_LOCKS_EXCLUDED(mutex_);
  void Expire(int timer_id);

  FakeClock* const clock_;
  mutable absl::Mutex mutex_;
  absl::Time now_ ABSL_GUARDED_BY(mutex_);
  std::map<int, Pending> pending_ ABSL_GUARDED_BY(mutex_);
  std::vector<Start> starts_ ABSL_GUARDED_BY(mutex_);
  std::vector<int> cancels_ ABSL_GUARDED_BY(mutex_);
  std::optional<absl::Status> next_start_failure_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_MANUAL_TIMER_H_
