#ifndef PLATFORM_DISPATCH_WORK_ITEM_H_
#define PLATFORM_DISPATCH_WORK_ITEM_H_

#include <memory>
#include <mutex>

#include "absl/functional/any_invocable.h"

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
  mutable std::mutex mu_;
  bool cancelled_ = false;
  absl::AnyInvocable<void()> task_;  // empty once taken to run or cancelled
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_WORK_ITEM_H_
