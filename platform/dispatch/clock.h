#ifndef PLATFORM_DISPATCH_CLOCK_H_
#define PLATFORM_DISPATCH_CLOCK_H_

#include <cstdint>

#include "absl/functional/any_invocable.h"
#include "absl/functional/function_ref.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"

namespace platform {

// Identifies a scheduled alarm so that it can be cancelled. 0 is never issued.
using AlarmId = uint64_t;

// A monotonic time source that every timed operation of the dispatch stand-in
// goes through: timer sources, delayed tasks and the timed waits of groups and
// semaphores. Production code uses `SteadyClock()`; tests install a
// `VirtualClock` so that a 30 s or 60 s time-out passes without anyone
// sleeping.
//
// Readings are `absl::Time` values for easy deadline arithmetic (`Now() +
// timeout`, with infinite durations saturating), but only differences between
// readings mean anything: a clock is not calendar time.
class Clock {
 public:
  virtual ~Clock() = default;

  // The current reading; never goes backwards.
  virtual absl::Time Now() const = 0;

  // Waits until `pred` holds or the clock reaches `deadline`, and returns
  // `pred`'s last result. The caller holds the mutex on entry and on return; it
  // is released while blocked and may be released briefly around the wait, like
  // a spurious wake-up, so `pred` is always re-tested under the mutex. Whoever
  // changes what `pred` reads signals `cv`. A wait that blocks tells a
  // global-queue worker pool that its thread is blocked (see
  // ScopedBlockingCall).
  bool WaitUntil(absl::Mutex& mu, absl::CondVar& cv, absl::Time deadline,
                 absl::FunctionRef<bool()> pred)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // A `pred` that reads state guarded by `mu` says so with mu.AssertHeld().
  bool WaitUntil(base::Mutex& mu, base::CondVar& cv, absl::Time deadline,
                 absl::FunctionRef<bool()> pred)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);

  // Calls `alarm` once, on a thread of the clock's own, at or after `deadline`
  // unless it is cancelled first. The alarm must only hand work off (post to a
  // queue): it must not block. Returns the id for `CancelAlarm`.
  virtual AlarmId ScheduleAlarm(absl::Time deadline,
                                absl::AnyInvocable<void()> alarm) = 0;

  // Removes an alarm that has not started; returns true when it was removed. An
  // alarm that already started runs to its end.
  virtual bool CancelAlarm(AlarmId id) = 0;

  // The mutex and condition variable of one wait, whatever their types (a
  // detail of WaitUntil's implementations).
  class WaitTarget {
   public:
    virtual ~WaitTarget() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void Wait() = 0;
    // Waits for a signal or for `timeout` of real (steady) time, whichever
    // comes first.
    virtual void WaitFor(absl::Duration timeout) = 0;
    // From another thread: takes the mutex, wakes the waiter and releases the
    // mutex again.
    virtual void NotifyUnderLock() = 0;
  };

 protected:
  // Implements WaitUntil; the target's mutex is held on entry and on return,
  // and `pred` was false on entry.
  virtual bool DoWaitUntil(WaitTarget& target, absl::Time deadline,
                           absl::FunctionRef<bool()> pred) = 0;

 private:
  bool WaitUntilTarget(WaitTarget& target, absl::Time deadline,
                       absl::FunctionRef<bool()> pred);
};

// The process-wide real clock over std::chrono::steady_clock, with one alarm
// thread started on first use.
Clock& SteadyClock();

// The clock that queues, groups, semaphores and timer sources use when none is
// given: SteadyClock() unless a test installed another. Objects keep the clock
// they were made with.
Clock& DefaultClock();

// Makes `clock` the default (nullptr restores SteadyClock()) and returns the
// previous default.
Clock* SetDefaultClock(Clock* clock);

// Installs a default clock for its lifetime (a test fixture member, typically).
class ScopedDefaultClock {
 public:
  explicit ScopedDefaultClock(Clock& clock)
      : previous_(SetDefaultClock(&clock)) {}
  ~ScopedDefaultClock() { SetDefaultClock(previous_); }
  ScopedDefaultClock(const ScopedDefaultClock&) = delete;
  ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_CLOCK_H_
