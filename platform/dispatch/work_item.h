#ifndef PLATFORM_DISPATCH_WORK_ITEM_H_
#define PLATFORM_DISPATCH_WORK_ITEM_H_

#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "base/synchronization/mutex.h"

namespace platform {

// A task that can be cancelled before it runs: submit it with Queue::Async or
// Queue::After, and Cancel it when it is no longer wanted (a watchdog whose
// guarded operation completed, say). Runs at most once.
class WorkItem {
 public:
  static std::shared_ptr<WorkItem> Create(absl::AnyInvocable<void()> task);

  // Runs the task on the calling thread unless it was cancelled or already ran.
  void Perform();

  // Keeps the task from starting and releases it (with everything it captured).
  // A task already running finishes.
  void Cancel();

  bool IsCancelled() const;

  explicit WorkItem(absl::AnyInvocable<void()> task) : task_(std::move(task)) {}

 private:
  mutable base::Mutex mu_;
  bool cancelled_ ABSL_GUARDED_BY(mu_) = false;
  // Empty once taken to run or cancelled.
  absl::AnyInvocable<void()> task_ ABSL_GUARDED_BY(mu_);
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_WORK_ITEM_H_
