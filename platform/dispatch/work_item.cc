/*
 * Wraps a task that runs at most once: Perform moves it out under the lock and runs it unlocked,
 * while Cancel drops it so later calls to Perform do nothing.
 */
#include "platform/dispatch/work_item.h"

#include <utility>

namespace platform {

std::shared_ptr<WorkItem> WorkItem::Create(absl::AnyInvocable<void()> task) {
  return std::make_shared<WorkItem>(std::move(task));
}

void WorkItem::Perform() {
  absl::AnyInvocable<void()> task;
  {
    base::MutexLock lock(mu_);
    if (cancelled_) return;
    task = std::move(task_);
    task_ = nullptr;
  }
  if (task) task();
}

void WorkItem::Cancel() {
  absl::AnyInvocable<void()> dropped;  // destroyed outside the lock
  base::MutexLock lock(mu_);
  cancelled_ = true;
  dropped = std::move(task_);
  task_ = nullptr;
}

bool WorkItem::IsCancelled() const {
  base::MutexLock lock(mu_);
  return cancelled_;
}

}  // namespace platform
