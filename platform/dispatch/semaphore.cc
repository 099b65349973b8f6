/*
 * Implements the semaphore as a handle over one shared state: a count and a number of callers in
 * Wait, both guarded by a single mutex, with the timed wait done through the semaphore's clock.
 */
#include "platform/dispatch/semaphore.h"

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/internal.h"

namespace platform {

struct Semaphore::State {
  State(int64_t value, Clock& clock) : clock(clock), value(value) {}
  Clock& clock;
  base::Mutex mu;
  base::CondVar cv;
  int64_t value ABSL_GUARDED_BY(mu);
  // Raised for the whole of Wait, but Wait holds mu except while blocked in the clock's wait, so
  // Signal can see it above zero only while some waiter is blocked.
  int64_t blocked_waiters ABSL_GUARDED_BY(mu) = 0;
  internal::Slots slots;
};

Semaphore::Semaphore(int64_t value, Clock& clock)
    : state_(std::make_shared<State>(value, clock)) {
  if (value < 0)
    internal::DispatchFatal("Semaphore made with a negative value");
}

bool Semaphore::Signal() const {
  base::MutexLock lock(state_->mu);
  ++state_->value;
  state_->cv.Signal();
  return state_->blocked_waiters > 0;
}

bool Semaphore::Wait(absl::Duration timeout) const {
  State& s = *state_;
  base::MutexLock lock(s.mu);
  ++s.blocked_waiters;
  const bool taken =
      s.clock.WaitUntil(s.mu, s.cv, s.clock.Now() + timeout, [&s] {
        s.mu.AssertHeld();
        return s.value > 0;
      });
  --s.blocked_waiters;
  if (!taken) return false;
  // Reached only after the predicate saw the value above zero under mu, so the count never drops
  // below zero.
  --s.value;
  return true;
}

void Semaphore::set_tracker(std::shared_ptr<Object> tracker) const {
  state_->slots.set_tracker(std::move(tracker));
}

std::shared_ptr<Object> Semaphore::tracker() const {
  return state_->slots.tracker();
}

void Semaphore::set_name(std::shared_ptr<const Object> name) const {
  state_->slots.set_name(std::move(name));
}

std::shared_ptr<const Object> Semaphore::name() const {
  return state_->slots.name();
}

}  // namespace platform
