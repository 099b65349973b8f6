/*
 * Supplies real time to the logging code: wall time from absl, milliseconds since 1970 built from
 * the platform's reference-date interval, monotonic uptime, and the system time-zone offset. A
 * single shared instance is kept, and each clock observes the time-zone change notification so the
 * platform's kept zone is reset.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYSystemClock.h"

#include <time.h>

#include "platform/foundation/date.h"
#include "platform/foundation/time_zone.h"

namespace {

// Seconds from 1970-01-01 to the platform's reference date, 2001-01-01.
constexpr double kReferenceDateSince1970 = 978307200.0;

}  // namespace

std::shared_ptr<TLYSystemClock> TLYSystemClock::systemClock() {
  // The shared pointer is heap-allocated and never deleted, so the shared clock is never destroyed
  // and its observer stays registered for the life of the process.
  static auto* clock =
      new std::shared_ptr<TLYSystemClock>(std::make_shared<TLYSystemClock>());
  return *clock;
}

TLYSystemClock::TLYSystemClock() {
  // The block needs no pointer to the clock: the zone is process-wide.
  time_zone_observer_ =
      platform::NotificationCenter::defaultCenter().addObserverForName(
          std::string(platform::kSystemTimeZoneDidChangeNotification), nullptr,
          [](const platform::Notification&) {
            platform::ResetSystemTimeZone();
          });
}

TLYSystemClock::~TLYSystemClock() {
  // Removes the observer so its block is not called after the clock is gone.
  platform::NotificationCenter::defaultCenter().removeObserver(
      time_zone_observer_.get());
}

absl::Time TLYSystemClock::now() const { return absl::Now(); }

int64_t TLYSystemClock::timezoneOffsetSeconds() const {
  return platform::SystemTimeZoneOffsetSeconds(absl::Now());
}

int64_t TLYSystemClock::currentTimeMilliseconds() const {
  const double seconds = platform::TimeIntervalSinceReferenceDate(absl::Now()) +
                         kReferenceDateSince1970;
  return static_cast<int64_t>(seconds * 1000);
}

int64_t TLYSystemClock::uptimeMilliseconds() const {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t nanoseconds =
      static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return nanoseconds / 1000000;
}

// The same reset the observer's block performs.
void TLYSystemClock::timeZoneDidChange() { platform::ResetSystemTimeZone(); }
