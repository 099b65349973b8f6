#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNCLOCK_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNCLOCK_H_

#include "absl/time/clock.h"
#include "absl/time/time.h"

// The clock of the uptime telemetry: the wall clock, unless a test derives a
// clock of its own.
class ZarnClock {
 public:
  virtual ~ZarnClock() = default;

  // The current date and time.
  virtual absl::Time now() const { return absl::Now(); }
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNCLOCK_H_
