#include "absl/log/internal/log_every_n_sec.h"

#include <cmath>

#include "absl/time/clock.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {
namespace {

std::atomic<ThrottleClock> throttle_clock{nullptr};

absl::Time ThrottleNow() {
  const ThrottleClock clock = throttle_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : absl::Now();
}

}  // namespace

void SetThrottleClockForTesting(ThrottleClock clock) {
  throttle_clock.store(clock, std::memory_order_release);
}

bool LogEveryNSecState::ShouldLog(double seconds) {
  const int64_t now = absl::ToUnixNanos(ThrottleNow());
  int64_t next = next_log_time_nanos_.load(std::memory_order_relaxed);
  if (next != 0 && now < next) return false;
  const double period =
      std::isfinite(seconds) && seconds > 0 ? seconds * 1e9 : 0;
  // Saturate far in the future rather than overflow on an absurd period.
  const int64_t later =
      period >= 9e18 ? INT64_MAX : now + static_cast<int64_t>(period);
  // Only the thread that moves the opening forward logs; the others saw it
  // taken.
  return next_log_time_nanos_.compare_exchange_strong(
      next, later == 0 ? 1 : later, std::memory_order_relaxed);
}

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl
