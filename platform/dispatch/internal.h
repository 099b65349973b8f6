#ifndef PLATFORM_DISPATCH_INTERNAL_H_
#define PLATFORM_DISPATCH_INTERNAL_H_

// Shared state behind the dispatch handles; not for use outside
// platform/dispatch.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "absl/functional/any_invocable.h"
#include "platform/dispatch/clock.h"

namespace platform {

class Queue;

namespace internal {

class GroupState {
 public:
  explicit GroupState(Clock& clock) : clock_(clock) {}

  void Enter(size_t n = 1);
  void Leave();
  bool Wait(absl::Duration timeout);
  void Notify(std::shared_ptr<Queue> queue, absl::AnyInvocable<void()> task);

 private:
  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t outstanding_ = 0;
  std::vector<std::pair<std::shared_ptr<Queue>, absl::AnyInvocable<void()>>>
      notifications_;
};

struct ApplyState {
  ApplyState(size_t count, absl::AnyInvocable<void(size_t) const> task,
             std::shared_ptr<GroupState> group)
      : count(count),
        task(std::move(task)),
        group(std::move(group)),
        remaining(count) {}

  // Claims the next index; false when all were claimed.
  bool Claim(size_t& index) {
    index = next.fetch_add(1, std::memory_order_relaxed);
    return index < count;
  }
  bool Exhausted() const {
    return next.load(std::memory_order_relaxed) >= count;
  }

  const size_t count;
  const absl::AnyInvocable<void(size_t) const> task;
  const std::shared_ptr<GroupState> group;
  std::atomic<size_t> next{0};
  std::atomic<size_t> remaining;
};

// Fatal error for misuse that would otherwise hang or corrupt: logs `message`
// and aborts.
[[noreturn]] void DispatchFatal(const char* message);

}  // namespace internal
}  // namespace platform

#endif  // PLATFORM_DISPATCH_INTERNAL_H_
