#ifndef TESTING_ENGINE_FAKE_CLOCK_H_
#define TESTING_ENGINE_FAKE_CLOCK_H_

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/tundra_clock.h"

namespace privacy::tundra::fakes {

// A TundraClock that only moves when the test moves it. Thread-safe.
//
//   FakeClock clock;                      // starts at a fixed time (2023-11-14
//   22:13:20 UTC) clock.Advance(absl::Minutes(5));
class FakeClock : public TundraClock {
 public:
  static constexpr int64_t kDefaultStartUnixSeconds = 1700000000;

  explicit FakeClock(
      absl::Time start = absl::FromUnixSeconds(kDefaultStartUnixSeconds))
      : now_(start) {}

  absl::Time Now() override {
    absl::MutexLock lock(&mutex_);
    return now_;
  }

  void SetNow(absl::Time now) {
    absl::MutexLock lock(&mutex_);
    now_ = now;
  }

  void Advance(absl::Duration duration) {
    absl::MutexLock lock(&mutex_);
    now_ += duration;
  }

 private:
  absl::Mutex mutex_;
  absl::Time now_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_FAKE_CLOCK_H_
