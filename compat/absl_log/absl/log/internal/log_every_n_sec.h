// The state behind LOG_EVERY_N_SEC: one object per call site, shared by every
// thread that reaches it.

#ifndef ABSL_LOG_INTERNAL_LOG_EVERY_N_SEC_H_
#define ABSL_LOG_INTERNAL_LOG_EVERY_N_SEC_H_

#include <atomic>
#include <cstdint>

#include "absl/base/config.h"
#include "absl/time/time.h"

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace log_internal {

class LogEveryNSecState {
 public:
  // Whether the site logs now: true on the first call, then only once `seconds`
  // have passed since the last call that logged. When threads race for the same
  // opening, exactly one of them logs.
  bool ShouldLog(double seconds);

 private:
  // Nanoseconds since the epoch before which the site stays quiet; 0 until the
  // site first logs.
  std::atomic<int64_t> next_log_time_nanos_{0};
};

// The clock the throttles read, absl::Now unless a test installed another. Not
// part of upstream abseil, which reads a cycle clock; tests use it to step over
// the throttle's period without waiting. nullptr restores absl::Now.
using ThrottleClock = absl::Time (*)();
void SetThrottleClockForTesting(ThrottleClock clock);

}  // namespace log_internal
ABSL_NAMESPACE_END
}  // namespace absl

#endif  // ABSL_LOG_INTERNAL_LOG_EVERY_N_SEC_H_
