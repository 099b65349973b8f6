/*
 * Measures uptime in seconds from a shared clock. ZarnUptimeTracker keeps the start of the running
 * interval and a total of the finished ones, and collectDuration drains both.
 * ZarnUptimeDurationTracker wraps one such tracker under its own lock, so its lock is always taken
 * before the inner one. It turns each drain into one list entry and skips zero lengths.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnUptimeTracker.h"

#include <utility>

ZarnUptimeTracker::ZarnUptimeTracker(std::shared_ptr<const ZarnClock> clock)
    : clock_(std::move(clock)) {}

void ZarnUptimeTracker::start() {
  absl::MutexLock lock(&mutex_);
  // A second start while an interval runs keeps the first start time, so no elapsed time is lost
  // or counted twice.
  if (!start_time_.has_value()) start_time_ = clock_->now();
}

void ZarnUptimeTracker::stop() {
  absl::MutexLock lock(&mutex_);
  if (!start_time_.has_value()) return;
  total_time_ += absl::ToDoubleSeconds(clock_->now() - *start_time_);
  start_time_.reset();
}

double ZarnUptimeTracker::collectDuration() {
  absl::MutexLock lock(&mutex_);
  double result = total_time_;
  total_time_ = 0;
  if (start_time_.has_value()) {
    const absl::Time now = clock_->now();
    result += absl::ToDoubleSeconds(now - *start_time_);
    // The running interval is re-based at now, so its counted part is not counted again: started
    // at 10 s and collected at 25 s gives 15, and a collect at 30 s then gives 5.
    start_time_ = now;
  }
  return result;
}

ZarnUptimeDurationTracker::ZarnUptimeDurationTracker(
    std::shared_ptr<const ZarnClock> clock)
    : uptime_tracker_(std::move(clock)) {}

void ZarnUptimeDurationTracker::start() {
  absl::MutexLock lock(&mutex_);
  uptime_tracker_.start();
}

void ZarnUptimeDurationTracker::stop() {
  absl::MutexLock lock(&mutex_);
  uptime_tracker_.stop();
  // The inner stop adds the interval to the total first, so the capture turns the whole interval
  // into one entry.
  CaptureDurationLocked();
}

void ZarnUptimeDurationTracker::captureDuration() {
  absl::MutexLock lock(&mutex_);
  CaptureDurationLocked();
}

std::vector<double> ZarnUptimeDurationTracker::collectDurations() {
  absl::MutexLock lock(&mutex_);
  CaptureDurationLocked();
  return std::exchange(uptime_durations_, {});
}

void ZarnUptimeDurationTracker::CaptureDurationLocked() {
  const double duration = uptime_tracker_.collectDuration();
  // Zero lengths, as after a stop with nothing running, leave the list as it is.
  if (duration > 0) uptime_durations_.push_back(duration);
}
