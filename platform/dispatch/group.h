#ifndef PLATFORM_DISPATCH_GROUP_H_
#define PLATFORM_DISPATCH_GROUP_H_

#include <memory>

#include "absl/functional/any_invocable.h"
#include "absl/time/time.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/object.h"

namespace platform {

class Queue;

namespace internal {
class GroupState;
}  // namespace internal

// A set of outstanding tasks that one can wait for, with a time-out, or be told
// about. Tasks join a group when submitted with it (Queue::Async(group, ...),
// Queue::AsyncApply) or by Enter/Leave. A group is a handle: copies share the
// same set, and the set lives as long as any copy or any of its tasks, so a
// waiter that gives up may safely go away while its tasks still run.
class Group {
 public:
  explicit Group(Clock& clock = DefaultClock());

  // Counts one more outstanding task; each Enter needs exactly one Leave. A
  // Leave without an Enter is a fatal error.
  void Enter() const;
  void Leave() const;

  // Waits until no task is outstanding or `timeout` passed on the group's
  // clock; returns true when none is.
  bool Wait(absl::Duration timeout = absl::InfiniteDuration()) const;

  // Submits `task` to `queue` once no task is outstanding (at once when none is
  // now). The task never runs inside this call or inside the Leave that empties
  // the group.
  void Notify(std::shared_ptr<Queue> queue,
              absl::AnyInvocable<void()> task) const;

  // Two slots for code that follows the group's signals (the tracing
  // library's signal tracker and a name), shared by every copy of the handle.
  // The group itself never reads them. Thread-safe.
  void set_tracker(std::shared_ptr<Object> tracker) const;
  std::shared_ptr<Object> tracker() const;
  void set_name(std::shared_ptr<const Object> name) const;
  std::shared_ptr<const Object> name() const;

  const std::shared_ptr<internal::GroupState>& state() const { return state_; }

 private:
  std::shared_ptr<internal::GroupState> state_;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_GROUP_H_
