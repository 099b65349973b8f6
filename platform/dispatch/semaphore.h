#ifndef PLATFORM_DISPATCH_SEMAPHORE_H_
#define PLATFORM_DISPATCH_SEMAPHORE_H_

#include <cstdint>
#include <memory>

#include "absl/time/time.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/object.h"

namespace platform {

// A counting semaphore with timed waits. A handle: copies share the count,
// which lives as long as any copy, so a completion callback holding a copy may
// signal after its waiter gave up and left.
class Semaphore {
 public:
  // `value` must not be negative (a fatal error).
  explicit Semaphore(int64_t value = 0, Clock& clock = DefaultClock());

  // Adds one to the count, waking one waiter. Returns whether a waiter was
  // blocked to take it.
  bool Signal() const;

  // Takes one from the count, waiting while it is zero for at most `timeout` on
  // the semaphore's clock. Returns true when it took one, false on time-out.
  bool Wait(absl::Duration timeout = absl::InfiniteDuration()) const;

  // Two slots for code that follows the semaphore's signals (the tracing
  // library's signal tracker and the semaphore's name), shared by every copy
  // of the handle. The semaphore itself never reads them. Thread-safe.
  void set_tracker(std::shared_ptr<Object> tracker) const;
  std::shared_ptr<Object> tracker() const;
  void set_name(std::shared_ptr<const Object> name) const;
  std::shared_ptr<const Object> name() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_SEMAPHORE_H_
