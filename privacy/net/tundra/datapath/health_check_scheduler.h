#ifndef PRIVACY_NET_TUNDRA_DATAPATH_HEALTH_CHECK_SCHEDULER_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_HEALTH_CHECK_SCHEDULER_H_

#include <atomic>
#include <functional>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/timer_slot.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::datapath {

// The periodic health check of a data path. Each period is a "HealthCheck"
// timer; when it expires, one probe runs on the data path's own "HealthCheck"
// looper (it may block), and its result goes to the owner: a passing probe
// normally starts the next period, a failing one fails the data path.
//
// A probe in flight is cancelled through a flag it shares, never waited for:
// one that finishes after a newer period, a transport shutdown or Stop began
// only logs "HealthCheck finished after it's cancelled".
//
// Part of its owner's state: Start and Cancel need the owner's mutex, and end
// the process when the caller does not hold it.
class HealthCheckScheduler {
 public:
  // What a probe does and where its result goes, all on the looper. The probe
  // runs without the owner's mutex; its result is handed over with the mutex
  // held and only if no Start or Cancel came in the meantime, so a probe of an
  // earlier period (an earlier transport, say) never acts on the current one.
  struct Hooks {
    std::function<absl::Status()> check_connection;
    std::function<void(const absl::Status& status)> on_failure_locked;
    std::function<void()> on_success_locked;
  };

  // Reads `periodic_health_check_enabled` and the whole seconds of
  // `periodic_health_check_duration` of `config` (its nanoseconds are ignored;
  // an absent duration is 0, and probes then follow one another at once).
  // Starts the looper. Borrows the timer manager and the owner's mutex.
  HealthCheckScheduler(const TundraConfig& config, TimerManager* timer_manager,
                       absl::Mutex* owner_mutex, Hooks hooks);

  HealthCheckScheduler(const HealthCheckScheduler&) = delete;
  HealthCheckScheduler& operator=(const HealthCheckScheduler&) = delete;

  // Whether the configuration asks for periodic health checks at all.
  bool enabled() const { return enabled_; }

  // Begins a new period: cancels the probe in flight and the running timer,
  // then starts the timer, whose expiry calls `on_expiry` (the owner's way
  // back to Expired). A timer the manager refuses is logged and leaves the data
  // path without health checks until the next Start. With the owner's mutex
  // held (the owner names it its own way, so the analysis cannot match the
  // two: it is checked when the call runs).
  void Start(TimerSlot::Callback on_expiry);
  // Cancels the running timer and the probe in flight. With the owner's mutex
  // held, as Start.
  void Cancel();
  // The timer of `expiry` expired: posts the period's probe, unless the expiry
  // is stale or the period was cancelled. Takes the owner's mutex.
  void Expired(TimerSlot::Expiry expiry) ABSL_LOCKS_EXCLUDED(owner_mutex_);

  // Ends the looper and waits for it: a probe in flight completes first, and
  // none runs afterwards. Without the owner's mutex (a probe's result takes
  // it), and never from the looper itself.
  void StopLooper();

 private:
  void RunProbe(const std::shared_ptr<std::atomic<bool>>& cancelled)
      ABSL_LOCKS_EXCLUDED(owner_mutex_);
  void CancelProbe() ABSL_EXCLUSIVE_LOCKS_REQUIRED(owner_mutex_);

  const bool enabled_;
  const absl::Duration period_;
  const Hooks hooks_;
  absl::Mutex* const owner_mutex_;
  TimerSlot timer_ ABSL_GUARDED_BY(owner_mutex_);
  // The flag of the current period's probe, shared with that probe once it is
  // posted; true means its result is ignored.
  std::shared_ptr<std::atomic<bool>> cancelled_ ABSL_GUARDED_BY(owner_mutex_);
  // Declared last, so that it ends (running what was queued) before any
  // member above goes.
  utils::LooperThread looper_{"HealthCheck"};
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_HEALTH_CHECK_SCHEDULER_H_
