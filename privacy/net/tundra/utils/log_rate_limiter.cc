/*
 * Admit reads the clock before taking the lock, then refills the allowance by one line for each
 * whole interval since refilled_at_, spends one line if any is left, and otherwise counts the line
 * as suppressed. The count goes out once, in the note of the next admitted line, and is then reset
 * to zero.
 */
#include "privacy/net/tundra/utils/log_rate_limiter.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"

namespace privacy::tundra::utils {

LogRateLimiter::LogRateLimiter(int burst, absl::Duration interval,
                               std::function<absl::Time()> now)
    : burst_(std::max(burst, 1)),
      interval_(interval),
      now_(std::move(now)),
      allowance_(burst_) {}

std::optional<std::string> LogRateLimiter::Admit() {
  const absl::Time now = now_();
  absl::MutexLock lock(&mutex_);
  // While the allowance is full, each call restarts the interval count, so quiet time spent full
  // earns nothing extra later.
  if (allowance_ >= burst_ || now < refilled_at_) {
    // Full, or the clock went back: count intervals from here.
    refilled_at_ = now;
  } else if (interval_ > absl::ZeroDuration()) {
    // Only whole intervals count, and refilled_at_ moves by exactly those intervals so the rest
    // carries over: with 1 s intervals, 2.5 s earns 2 lines and leaves refilled_at_ 0.5 s behind
    // now.
    const int64_t earned = (now - refilled_at_) / interval_;
    if (earned > 0) {
      allowance_ =
          static_cast<int>(std::min<int64_t>(burst_, allowance_ + earned));
      refilled_at_ += interval_ * earned;
    }
  } else {
    // A zero or negative interval sets no limit after the burst: every call refills the allowance
    // to full.
    allowance_ = burst_;
  }
  if (allowance_ == 0) {
    ++suppressed_;
    return std::nullopt;
  }
  --allowance_;
  if (suppressed_ == 0) return std::string();
  std::string note =
      absl::StrCat(" (", suppressed_, " similar lines suppressed)");
  suppressed_ = 0;
  return note;
}

}  // namespace privacy::tundra::utils
