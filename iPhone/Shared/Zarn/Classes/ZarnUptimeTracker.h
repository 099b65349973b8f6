#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNUPTIMETRACKER_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNUPTIMETRACKER_H_

#include <memory>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Zarn/Classes/ZarnClock.h"

// Adds up the time between starts and stops. Thread-safe.
class ZarnUptimeTracker {
 public:
  // initWithClock:
  explicit ZarnUptimeTracker(std::shared_ptr<const ZarnClock> clock);

  // Starts an interval unless one is running.
  void start();
  // Ends the running interval, if any, and adds it up.
  void stop();
  // The time added up since the last collection, including the running
  // interval up to now (which goes on from now), in seconds; starts adding up
  // afresh.
  double collectDuration();

 private:
  const std::shared_ptr<const ZarnClock> clock_;
  absl::Mutex mutex_;
  std::optional<absl::Time> start_time_ ABSL_GUARDED_BY(mutex_);
  double total_time_ ABSL_GUARDED_BY(mutex_) = 0;
};

// Keeps the lengths of separate intervals. Thread-safe.
class ZarnUptimeDurationTracker {
 public:
  // initWithClock:
  explicit ZarnUptimeDurationTracker(std::shared_ptr<const ZarnClock> clock);

  void start();
  // Ends the running interval and keeps its length.
  void stop();
  // Keeps the length of the time tracked since the last capture, when it is
  // not zero.
  void captureDuration();
  // The lengths kept, in seconds, including the running interval up to now
  // (which goes on as a new one); starts a new list.
  std::vector<double> collectDurations();

 private:
  void CaptureDurationLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  absl::Mutex mutex_;
  std::vector<double> uptime_durations_ ABSL_GUARDED_BY(mutex_);
  ZarnUptimeTracker uptime_tracker_;
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNUPTIMETRACKER_H_
