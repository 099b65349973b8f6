#ifndef PLATFORM_DISPATCH_INTERNAL_H_
#define PLATFORM_DISPATCH_INTERNAL_H_

// Shared state behind the dispatch handles; not for use outside
// platform/dispatch.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/synchronization/mutex.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/object.h"

namespace platform {

class Queue;

namespace internal {

struct ApplyState;

// The two slots that groups and semaphores carry for code following their
// signals.
class Slots {
 public:
  void set_tracker(std::shared_ptr<Object> tracker) {
    std::shared_ptr<Object> replaced;  // released outside the lock
    absl::MutexLock lock(&mu_);
    replaced = std::exchange(tracker_, std::move(tracker));
  }
  std::shared_ptr<Object> tracker() const {
    absl::MutexLock lock(&mu_);
    return tracker_;
  }
  void set_name(std::shared_ptr<const Object> name) {
    std::shared_ptr<const Object> replaced;
    absl::MutexLock lock(&mu_);
    replaced = std::exchange(name_, std::move(name));
  }
  std::shared_ptr<const Object> name() const {
    absl::MutexLock lock(&mu_);
    return name_;
  }

 private:
  mutable absl::Mutex mu_;
  std::shared_ptr<Object> tracker_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<const Object> name_ ABSL_GUARDED_BY(mu_);
};

class GroupState {
 public:
  explicit GroupState(Clock& clock) : clock_(clock) {}

  void Enter(size_t n = 1);
  void Leave();
  bool Wait(absl::Duration timeout);
  void Notify(std::shared_ptr<Queue> queue, absl::AnyInvocable<void()> task);
  // An apply of the group whose unclaimed indices a waiter runs itself, as
  // the thread that would otherwise only wait (see Queue::AsyncApply).
  void AddHelpableApply(std::shared_ptr<ApplyState> apply);

  Slots slots;

 private:
  Clock& clock_;
  base::Mutex mu_;
  base::CondVar cv_;
  size_t outstanding_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<std::pair<std::shared_ptr<Queue>, absl::AnyInvocable<void()>>>
      notifications_ ABSL_GUARDED_BY(mu_);
  std::vector<std::shared_ptr<ApplyState>> helpable_ ABSL_GUARDED_BY(mu_);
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
  // The global queue that runs it, whose waiters may run its indices too
  // (null for other queues).
  Queue* helpable_on = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<size_t> remaining;
};

// Fatal error for misuse that would otherwise hang or corrupt: logs `message`
// and aborts.
[[noreturn]] void DispatchFatal(const char* message);

}  // namespace internal
}  // namespace platform

#endif  // PLATFORM_DISPATCH_INTERNAL_H_
