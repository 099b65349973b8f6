#ifndef PLATFORM_DISPATCH_SEMAPHORE_H_
#define PLATFORM_DISPATCH_SEMAPHORE_H_

#include <cstdint>
#include <memory>

#include "absl/time/time.h"
#include "platform/dispatch/clock.h"

namespace platform {

// A counting semaphore with timed waits. A handle: copies share the count,
// which lives as long as any copy, so a completion callback holding a copy may
// signal after its waiter gave up and left.
class Semaphore {
 public:
  // `value` must not be negative (a fatal error).
  explicit Semaphore(int64_t value = 0, Clock& clock = DefaultClock());

  // Adds one to the count, waking one waiter.
  void Signal() const;

  // Takes one from the count, waiting while it is zero for at most `timeout` on
  // the semaphore's clock. Returns true when it took one, false on time-out.
  bool Wait(absl::Duration timeout = absl::InfiniteDuration()) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_SEMAPHORE_H_
