#ifndef PRIVACY_NET_TUNDRA_UTILS_LOG_RATE_LIMITER_H_
#define PRIVACY_NET_TUNDRA_UTILS_LOG_RATE_LIMITER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace privacy::tundra::utils {

// Bounds how often one log line is written, for lines that anyone outside can
// cause at will (a datagram that does not open, say): the first `burst` lines
// go out, then at most one per `interval`, and the next line written after a
// pause says how many were withheld. The allowance refills by one line per
// quiet `interval`, up to `burst`.
//
//   static auto* const limiter = new utils::LogRateLimiter();
//   if (auto note = limiter->Admit()) LOG(ERROR) << "Bad datagram" << *note;
//
// Thread-safe.
class LogRateLimiter {
 public:
  static constexpr int kDefaultBurst = 5;
  static constexpr absl::Duration kDefaultInterval = absl::Seconds(1);

  // `now` is the clock the limiter reads (tests pass a manual one).
  explicit LogRateLimiter(int burst = kDefaultBurst,
                          absl::Duration interval = kDefaultInterval,
                          std::function<absl::Time()> now = absl::Now);

  // Whether the line may be written now. When it may, the text to append to
  // it: empty, or " (N similar lines suppressed)" when lines were withheld
  // since the last one written.
  std::optional<std::string> Admit();

 private:
  const int burst_;
  const absl::Duration interval_;
  const std::function<absl::Time()> now_;

  absl::Mutex mutex_;
  int allowance_ ABSL_GUARDED_BY(mutex_);
  // When the allowance last grew (or was full).
  absl::Time refilled_at_ ABSL_GUARDED_BY(mutex_) = absl::InfinitePast();
  uint64_t suppressed_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace privacy::tundra::utils

#endif  // PRIVACY_NET_TUNDRA_UTILS_LOG_RATE_LIMITER_H_
