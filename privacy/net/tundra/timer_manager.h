#ifndef PRIVACY_NET_TUNDRA_TIMER_MANAGER_H_
#define PRIVACY_NET_TUNDRA_TIMER_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/timer_interface.h"

namespace privacy::tundra {

// Turns the platform's id-keyed one-shot timers into labelled timers that run a
// closure when they expire. One manager serves every timer of the process. Ids
// are handed out from 0 upwards and never reused, also when starting a timer
// failed.
//
// Callbacks run on the platform's timer thread with no lock of the manager
// held, so they may start and cancel timers. A cancel that races with an expiry
// may still see the callback run: callers re-check their own timer id under
// their own mutex in every callback.
class TimerManager {
 public:
  using Callback = std::function<void()>;

  // Installs this manager as `timer`'s expiry handler, replacing whatever was
  // there. `timer` must outlive the manager.
  explicit TimerManager(TimerInterface* timer);
  // Drops the running timers' callbacks without cancelling them at the
  // platform.
  ~TimerManager();

  TimerManager(const TimerManager&) = delete;
  TimerManager& operator=(const TimerManager&) = delete;

  // Starts a one-shot timer and returns its id, or the platform's failure (the
  // id is spent all the same). `label` only names the timer in log lines.
  absl::StatusOr<int> StartTimer(absl::Duration duration, Callback callback,
                                 absl::string_view label);

  // Cancels the timer; harmless for an id that is not running. The platform is
  // always told.
  void CancelTimer(int timer_id);

  // Runs the callback of an expired timer. Only the platform calls it, through
  // `timer_expiry`; an id that is not running (cancelled, expired already, or
  // never started) runs nothing.
  void TimerExpiry(int timer_id);

  struct TimerDetails {
    std::string label;
    Callback callback;
  };

 private:
  TimerInterface* const timer_;
  absl::Mutex mutex_;
  std::map<int, TimerDetails> running_timers_ ABSL_GUARDED_BY(mutex_);
  std::atomic<int32_t> next_timer_id_{0};
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_TIMER_MANAGER_H_
