#ifndef PLATFORM_DISPATCH_TIMER_SOURCE_H_
#define PLATFORM_DISPATCH_TIMER_SOURCE_H_

#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

namespace platform {

// A one-shot or repeating timer whose handler runs on a target queue. Made
// inactive: set the timer and the handler, then Resume once. Cancel stops it
// for good: no handler starts after Cancel returns (one already running on the
// queue finishes). The source stops too when its last reference goes away.
//
// A repeating timer keeps its period: each deadline is the previous one plus
// the interval, whatever the handler's latency; deadlines missed while the
// process was busy are merged into one firing. The leeway is the most a firing
// may come late; this implementation fires as soon as the deadline passes.
class TimerSource : public std::enable_shared_from_this<TimerSource> {
 public:
  // Returns nullptr when the source cannot be made (only under
  // ScopedTimerSourceCreationFailure).
  static std::shared_ptr<TimerSource> Create(std::shared_ptr<Queue> queue,
                                             Clock& clock = DefaultClock());
  ~TimerSource();
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

  // First firing `start_delay` after now on the source's clock, then every
  // `interval`; absl::InfiniteDuration() as interval makes it fire once.
  // Re-arms an active timer.
  void SetTimer(absl::Duration start_delay, absl::Duration interval,
                absl::Duration leeway);
  void SetEventHandler(absl::AnyInvocable<void()> handler);

  // Activates the source; calls after the first do nothing.
  void Resume();
  // Stops the source for good and releases its handler.
  void Cancel();
  bool IsCancelled() const;

  absl::Duration leeway() const;

 private:
  TimerSource(std::shared_ptr<Queue> queue, Clock& clock);
  void ArmLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void OnAlarm(uint64_t generation);
  void Fire();

  const std::shared_ptr<Queue> queue_;
  Clock& clock_;

  mutable base::Mutex mu_;
  std::shared_ptr<absl::AnyInvocable<void()>> handler_ ABSL_GUARDED_BY(mu_);
  absl::Time deadline_ ABSL_GUARDED_BY(mu_) = absl::InfiniteFuture();
  absl::Duration interval_ ABSL_GUARDED_BY(mu_) = absl::InfiniteDuration();
  absl::Duration leeway_ ABSL_GUARDED_BY(mu_) = absl::ZeroDuration();
  bool resumed_ ABSL_GUARDED_BY(mu_) = false;
  bool cancelled_ ABSL_GUARDED_BY(mu_) = false;
  // A firing is queued and has not started.
  bool fire_pending_ ABSL_GUARDED_BY(mu_) = false;
  // Bumped by every re-arm, so stale alarms do nothing.
  uint64_t generation_ ABSL_GUARDED_BY(mu_) = 0;
  AlarmId alarm_ ABSL_GUARDED_BY(mu_) = 0;
};

// While alive, TimerSource::Create fails (returns nullptr): for testing the
// paths that handle that failure.
class ScopedTimerSourceCreationFailure {
 public:
  ScopedTimerSourceCreationFailure();
  ~ScopedTimerSourceCreationFailure();
  ScopedTimerSourceCreationFailure(const ScopedTimerSourceCreationFailure&) =
      delete;
  ScopedTimerSourceCreationFailure& operator=(
      const ScopedTimerSourceCreationFailure&) = delete;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_TIMER_SOURCE_H_
