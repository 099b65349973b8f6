// A one-shot signal for tests whose answers arrive on another thread.
//
// absl::Notification has the same interface, but its timed wait locks and
// unlocks inside the prebuilt abseil library, where ThreadSanitizer does not
// see it (see tsan_absl_synchronization.cc); this one is made of std::
// primitives, which the sanitizer sees.

#ifndef TESTING_ONE_SHOT_SIGNAL_H_
#define TESTING_ONE_SHOT_SIGNAL_H_

#include <condition_variable>
#include <mutex>

#include "absl/time/time.h"

namespace vt_testing {

class OneShotSignal {
 public:
  void Notify() {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    cv_.notify_all();
  }
  // Whether Notify was called, before or within `limit`.
  bool WaitForNotificationWithTimeout(absl::Duration limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, absl::ToChronoSeconds(limit),
                        [this] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

}  // namespace vt_testing

#endif  // TESTING_ONE_SHOT_SIGNAL_H_
