#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNTESTFAKES_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNTESTFAKES_H_

// Small stand-ins the tests of this folder share.

#include <atomic>
#include <optional>

#include "absl/time/time.h"
#include "iPhone/Shared/Zarn/Classes/ZarnClock.h"
#include "iPhone/Shared/Zarn/Classes/ZarnOAuthManaging.h"

namespace zarn_testing {

// A clock that stands at the seconds (since the Unix epoch) it is set to.
class FixedClock : public ZarnClock {
 public:
  absl::Time now() const override {
    return absl::UnixEpoch() + absl::Seconds(seconds_.load());
  }
  void Set(double seconds) { seconds_.store(seconds); }

 private:
  std::atomic<double> seconds_{0};
};

// Hands out the token "oauth-token" and no e-mail address, at once.
class TokenManager : public ZarnOAuthManaging {
 public:
  void oauthTokenWithCompletion(Completion completion) override {
    completion("oauth-token", nullptr);
  }
  void userEmailWithCompletion(Completion completion) override {
    completion(std::nullopt, nullptr);
  }
};

}  // namespace zarn_testing

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNTESTFAKES_H_
