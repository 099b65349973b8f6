#include "platform/dispatch/group.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/dispatch/internal.h"
#include "platform/dispatch/queue.h"

namespace platform {
namespace internal {

void DispatchFatal(const char* message) {
  std::fprintf(stderr, "platform/dispatch: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

void GroupState::Enter(size_t n) {
  base::MutexLock lock(mu_);
  outstanding_ += n;
}

void GroupState::Leave() {
  std::vector<std::pair<std::shared_ptr<Queue>, absl::AnyInvocable<void()>>>
      ready;
  std::vector<std::shared_ptr<ApplyState>> helped;  // released outside the lock
  {
    base::MutexLock lock(mu_);
    if (outstanding_ == 0)
      DispatchFatal("Group::Leave without a matching Enter");
    if (--outstanding_ != 0) return;
    ready.swap(notifications_);
    helped.swap(helpable_);
    cv_.SignalAll();
  }
  for (auto& [queue, task] : ready) queue->Async(std::move(task));
}

bool GroupState::Wait(absl::Duration timeout) {
  const absl::Time deadline = clock_.Now() + timeout;
  base::MutexLock lock(mu_);
  // Rather than only wait for the workers of a global queue to come, run the
  // indices nobody has claimed yet: a batch is never slower than on the
  // waiter's own core, and workers that come late find less to do. A finite
  // wait helps only while its time lasts.
  while (!helpable_.empty() && outstanding_ != 0) {
    std::vector<std::shared_ptr<ApplyState>> applies;
    applies.swap(helpable_);
    lock.Unlock();
    for (const std::shared_ptr<ApplyState>& apply : applies) {
      Queue::HelpWithApply(*apply, clock_, deadline);
    }
    applies.clear();  // the task's captures may go here, outside the lock
    lock.Lock();
  }
  return clock_.WaitUntil(mu_, cv_, deadline, [this] {
    mu_.AssertHeld();
    return outstanding_ == 0;
  });
}

void GroupState::AddHelpableApply(std::shared_ptr<ApplyState> apply) {
  base::MutexLock lock(mu_);
  helpable_.push_back(std::move(apply));
}

void GroupState::Notify(std::shared_ptr<Queue> queue,
                        absl::AnyInvocable<void()> task) {
  {
    base::MutexLock lock(mu_);
    if (outstanding_ != 0) {
      notifications_.emplace_back(std::move(queue), std::move(task));
      return;
    }
  }
  queue->Async(std::move(task));
}

}  // namespace internal

Group::Group(Clock& clock)
    : state_(std::make_shared<internal::GroupState>(clock)) {}

void Group::Enter() const { state_->Enter(); }

void Group::Leave() const { state_->Leave(); }

bool Group::Wait(absl::Duration timeout) const { return state_->Wait(timeout); }

void Group::set_tracker(std::shared_ptr<Object> tracker) const {
  state_->slots.set_tracker(std::move(tracker));
}

std::shared_ptr<Object> Group::tracker() const {
  return state_->slots.tracker();
}

void Group::set_name(std::shared_ptr<const Object> name) const {
  state_->slots.set_name(std::move(name));
}

std::shared_ptr<const Object> Group::name() const {
  return state_->slots.name();
}

void Group::Notify(std::shared_ptr<Queue> queue,
                   absl::AnyInvocable<void()> task) const {
  state_->Notify(std::move(queue), std::move(task));
}

}  // namespace platform
