#ifndef SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYSYSTEMCLOCK_H_
#define SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYSYSTEMCLOCK_H_

#include <cstdint>
#include <memory>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYClockProtocol.h"
#include "absl/time/time.h"
#include "platform/foundation/notification_center.h"

// The real clock: wall time, CLOCK_MONOTONIC uptime, and the system time
// zone's offset, which follows the system's time-zone change notification.
class TLYSystemClock final : public TLYClockProtocol {
 public:
  // The shared clock, made once.
  static std::shared_ptr<TLYSystemClock> systemClock();

  // Observes the time-zone change notification on the default centre for the
  // clock's lifetime.
  TLYSystemClock();
  ~TLYSystemClock() override;
  TLYSystemClock(const TLYSystemClock&) = delete;
  TLYSystemClock& operator=(const TLYSystemClock&) = delete;

  absl::Time now() const override;
  int64_t timezoneOffsetSeconds() const override;
  // The platform's absolute time plus the reference date's offset from 1970,
  // in seconds as a double, times 1000, truncated toward zero.
  int64_t currentTimeMilliseconds() const override;
  // CLOCK_MONOTONIC nanoseconds / 1,000,000.
  int64_t uptimeMilliseconds() const override;

  // Forgets the kept system time zone, so that later offsets follow the
  // change.
  void timeZoneDidChange();

 private:
  std::shared_ptr<const void> time_zone_observer_;
};

#endif  // SHARED_METRICS_TALLYLINE_CLASSES_CORE_TLYSYSTEMCLOCK_H_
