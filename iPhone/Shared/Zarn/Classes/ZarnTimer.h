#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNTIMER_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNTIMER_H_

#include <cstddef>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"
#include "privacy/net/tundra/liveness_guard.h"
#include "privacy/net/tundra/timer_interface.h"

namespace privacy::tundra {

// The engine's platform timers: one one-shot dispatch timer source per timer
// id, all firing on one serial queue (the VPN service object's). When a timer
// fires, its handler first forgets the id (through CancelTimer) and then calls
// `timer_expiry` with it, outside the adapter's lock, so the callback may
// start or cancel timers, the same id included.
//
// Thread-safe: the engine starts and cancels timers from its own threads.
class ZarnTimer : public TimerInterface {
 public:
  // Timers run on `clock` (tests use a virtual one).
  explicit ZarnTimer(std::shared_ptr<platform::Queue> timer_queue,
                     platform::Clock& clock = platform::DefaultClock());
  // Cancels every timer still running; waits for a handler that is running
  // on the timer queue, so it must not run from inside the expiry callback.
  ~ZarnTimer() override;

  ZarnTimer(const ZarnTimer&) = delete;
  ZarnTimer& operator=(const ZarnTimer&) = delete;

  // Fires once, `duration` from now, give or take a leeway of one second.
  // Fails with FailedPrecondition when `timer_id` is running already (that
  // timer is left as it is) and with Internal when no timer source can be
  // made.
  absl::Status StartTimer(int timer_id, absl::Duration duration) override;
  // The timer will not fire; an id that is not running is only logged.
  void CancelTimer(int timer_id) override;

  // The number of running timers.
  size_t TimerCount();
  // Whether `timer_id` is running and its source has not been cancelled.
  bool IsTimerValid(int timer_id);

 private:
  // The timer source's event handler.
  void TimerFired(int timer_id);

  absl::Mutex mutex_;
  absl::flat_hash_map<int, std::shared_ptr<platform::TimerSource>> timers_
      ABSL_GUARDED_BY(mutex_);
  std::shared_ptr<platform::Queue> timer_queue_;
  platform::Clock& clock_;
  // Keeps handlers from reaching a destroyed adapter.
  const std::shared_ptr<LivenessGuard<ZarnTimer>> guard_;
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNTIMER_H_
