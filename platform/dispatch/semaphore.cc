#include "platform/dispatch/semaphore.h"

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/internal.h"

namespace platform {

struct Semaphore::State {
  State(int64_t value, Clock& clock) : clock(clock), value(value) {}
  Clock& clock;
  std::mutex mu;
  std::condition_variable cv;
  int64_t value;
};

Semaphore::Semaphore(int64_t value, Clock& clock)
    : state_(std::make_shared<State>(value, clock)) {
  if (value < 0)
    internal::DispatchFatal("Semaphore made with a negative value");
}

void Semaphore::Signal() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  ++state_->value;
  state_->cv.notify_one();
}

bool Semaphore::Wait(absl::Duration timeout) const {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (!s.clock.WaitUntil(lock, s.cv, s.clock.Now() + timeout,
                         [&s] { return s.value > 0; }))
    return false;
  --s.value;
  return true;
}

}  // namespace platform
