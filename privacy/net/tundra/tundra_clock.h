#ifndef PRIVACY_NET_TUNDRA_TUNDRA_CLOCK_H_
#define PRIVACY_NET_TUNDRA_TUNDRA_CLOCK_H_

#include "absl/time/time.h"

namespace privacy::tundra {

// The engine's clock; tests inject a manual one.
class TundraClock {
 public:
  virtual absl::Time Now() = 0;
  virtual ~TundraClock() = default;
};

// The wall clock.
class RealClock : public TundraClock {
 public:
  absl::Time Now() override { return absl::Now(); }
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_TUNDRA_CLOCK_H_
