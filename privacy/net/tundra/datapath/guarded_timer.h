#ifndef PRIVACY_NET_TUNDRA_DATAPATH_GUARDED_TIMER_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_GUARDED_TIMER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath/callback_guard.h"
#include "privacy/net/tundra/timer_manager.h"

namespace privacy::tundra::datapath {

// One engine timer of a data path, which the data path starts, restarts and
// cancels under its own mutex (the "owner's mutex"): the timer's state is part
// of the owner's state.
//
// The engine runs expiries on its timer thread, where one can already be on
// its way when the owner cancels or replaces its timer. So every timer started
// gets a generation, and an expiry reaches the handler only if, under the
// owner's mutex, its timer is still the current one; it is honoured once. An
// expiry that arrives after the owner closed the guard does nothing at all.
class GuardedTimer {
 public:
  // Runs on the timer thread with the owner's mutex held through `owner_lock`;
  // the handler may release it, for reports that must not run under it.
  using ExpiryHandler =
      std::function<void(absl::ReleasableMutexLock& owner_lock)>;

  struct Options {
    // The engine timer's label.
    std::string label;
    // Logged (info) whenever a timer is started.
    std::string start_log;
    // Logged (error) when the timer manager refuses a timer.
    std::string refusal_log;
    // Whether the expired timer's id stays recorded after an honoured expiry,
    // so that the next Cancel hands the timer manager an id it no longer knows
    // (which it only logs).
    bool keep_id_after_expiry = false;
  };

  // Borrows the timer manager and the owner's mutex; `guard` is the owner's.
  GuardedTimer(TimerManager* timer_manager, absl::Mutex* owner_mutex,
               std::shared_ptr<CallbackGuard> guard, Options options,
               ExpiryHandler on_expiry);

  GuardedTimer(const GuardedTimer&) = delete;
  GuardedTimer& operator=(const GuardedTimer&) = delete;

  // Both with the owner's mutex held.
  // Cancels the running timer and starts one of `duration`. Returns false when
  // the timer manager refused it; then no timer runs.
  bool Start(absl::Duration duration);
  // Cancels the running timer, if any; its expiry will not be honoured.
  void Cancel();

 private:
  void Expire(uint64_t generation);

  TimerManager* const timer_manager_;
  absl::Mutex* const owner_mutex_;
  const std::shared_ptr<CallbackGuard> guard_;
  const Options options_;
  const ExpiryHandler on_expiry_;

  // Guarded by the owner's mutex.
  int timer_id_ = -1;
  uint64_t generation_ = 0;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_GUARDED_TIMER_H_
