/*
 * Runs one data path's periodic health check. Start arms a TimerSlot for one period, and the owner
 * routes its expiry back to Expired, which posts a probe onto this object's looper. RunProbe then
 * hands the probe's result to the owner's hooks. Each period gets a fresh shared cancellation
 * flag, and Start and Cancel set the old one. So a probe still in flight finds out, under the
 * owner's mutex, that its result must be dropped.
 */
#include "privacy/net/tundra/datapath/health_check_scheduler.h"

#include <utility>

#include "absl/log/log.h"

namespace privacy::tundra::datapath {

HealthCheckScheduler::HealthCheckScheduler(const TundraConfig& config,
                                           TimerManager* timer_manager,
                                           absl::Mutex* owner_mutex,
                                           Hooks hooks)
    : enabled_(config.periodic_health_check_enabled()),
      period_(absl::Seconds(config.periodic_health_check_duration().seconds())),
      hooks_(std::move(hooks)),
      owner_mutex_(owner_mutex),
      timer_(timer_manager) {}

void HealthCheckScheduler::Start(TimerSlot::Callback on_expiry) {
  owner_mutex_->AssertHeld();
  // The old period's flag is set before the fresh one replaces it, so a probe of the old period
  // that finishes later sees true and only logs.
  CancelProbe();
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  timer_.Cancel();
  LOG(INFO) << "Starting HealthCheck timer.";
  if (!timer_.Start(period_, std::move(on_expiry), "HealthCheck").ok()) {
    LOG(ERROR) << "Cannot StartTimer for HealthCheck";
  }
}

void HealthCheckScheduler::Cancel() {
  owner_mutex_->AssertHeld();
  timer_.Cancel();
  CancelProbe();
}

void HealthCheckScheduler::StopLooper() {
  looper_.Stop();
  looper_.Join();
}

void HealthCheckScheduler::CancelProbe() {
  // Null before the first Start and after each Cancel, so a second Cancel in a row does nothing.
  if (cancelled_ == nullptr) return;
  cancelled_->store(true);
  cancelled_.reset();
}

void HealthCheckScheduler::Expired(TimerSlot::Expiry expiry) {
  absl::MutexLock lock(owner_mutex_);
  // Drops an expiry that Claim judges stale, that is, one whose timer was cancelled or restarted
  // after it fired.
  if (!timer_.Claim(expiry)) return;
  // The period's probe was cancelled after the timer had fired.
  if (cancelled_ == nullptr || cancelled_->load()) return;
  // The looper is joined before this object goes.
  looper_.Post([this, cancelled = cancelled_] { RunProbe(cancelled); });
}

void HealthCheckScheduler::RunProbe(
    const std::shared_ptr<std::atomic<bool>>& cancelled) {
  LOG(INFO) << "Starting HealthCheck.";
  // The check runs without the owner's mutex, so a blocking probe cannot hold up Start, Cancel or
  // the timer thread.
  absl::Status status = hooks_.check_connection();
  // Checked and acted on under the owner's mutex: a Start or Cancel (which
  // need that mutex) cannot slip in between.
  absl::MutexLock lock(owner_mutex_);
  if (cancelled->load()) {
    LOG(INFO) << "HealthCheck finished after it's cancelled";
    return;
  }
  LOG(INFO) << "HealthCheck finished with status: " << status;
  if (!status.ok()) {
    hooks_.on_failure_locked(status);
  } else {
    hooks_.on_success_locked();
  }
}

}  // namespace privacy::tundra::datapath
