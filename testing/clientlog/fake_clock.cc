/*
 * Each accessor reads its field under mu_, so a test thread can move the clock while the code
 * under test reads it. now() is derived from the wall milliseconds alone and ignores the timezone
 * offset.
 */
#include "testing/clientlog/fake_clock.h"

namespace vt_testing {

absl::Time FakeClock::now() const {
  absl::MutexLock lock(&mu_);
  return absl::FromUnixMillis(wall_ms_);
}

int64_t FakeClock::timezoneOffsetSeconds() const {
  absl::MutexLock lock(&mu_);
  return offset_s_;
}

int64_t FakeClock::currentTimeMilliseconds() const {
  absl::MutexLock lock(&mu_);
  return wall_ms_;
}

int64_t FakeClock::uptimeMilliseconds() const {
  absl::MutexLock lock(&mu_);
  return uptime_ms_;
}

void FakeClock::Advance(absl::Duration delta) {
  // Truncates toward zero to whole milliseconds, so Advance(absl::Microseconds(1900)) moves both
  // values by 1 ms.
  const int64_t ms = absl::ToInt64Milliseconds(delta);
  absl::MutexLock lock(&mu_);
  wall_ms_ += ms;
  uptime_ms_ += ms;
}

void FakeClock::SetCurrentTimeMilliseconds(int64_t milliseconds) {
  absl::MutexLock lock(&mu_);
  // Sets only the wall time; uptime keeps its value, so the two can be made to diverge.
  wall_ms_ = milliseconds;
}

void FakeClock::SetUptimeMilliseconds(int64_t milliseconds) {
  absl::MutexLock lock(&mu_);
  uptime_ms_ = milliseconds;
}

void FakeClock::SetTimezoneOffsetSeconds(int64_t seconds) {
  absl::MutexLock lock(&mu_);
  offset_s_ = seconds;
}

}  // namespace vt_testing
