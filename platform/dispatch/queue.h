#ifndef PLATFORM_DISPATCH_QUEUE_H_
#define PLATFORM_DISPATCH_QUEUE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "absl/functional/any_invocable.h"
#include "absl/functional/function_ref.h"
#include "absl/time/time.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/group.h"
#include "platform/dispatch/work_item.h"

namespace platform {

class MainQueue;

namespace internal {
class GroupState;
struct ApplyState;
}  // namespace internal

using Task = absl::AnyInvocable<void()>;
// Runs once per index, possibly on several threads at once: it must be safe to
// call concurrently.
using IndexedTask = absl::AnyInvocable<void(size_t) const>;

enum class QueuePriority { kHigh, kDefault };

// An executor of tasks: serial (one task at a time, first in first out, on a
// thread of its own), concurrent (the global queues over a shared worker pool)
// or the main queue (run by whoever runs or drains it). Queues live in
// std::shared_ptr; a queue with pending tasks keeps itself alive until they
// ran.
//
// No call here runs a submitted task before returning, except Sync, whose point
// is to do so.
class Queue : public std::enable_shared_from_this<Queue> {
 public:
  virtual ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // The global concurrent queues and the main queue, all immortal.
  static const std::shared_ptr<Queue>& Global(QueuePriority priority);
  static const std::shared_ptr<MainQueue>& Main();

  // The queue whose task the calling thread is running, or nullptr; and its
  // label ("" for none).
  static Queue* Current();
  static std::string CurrentLabel();

  const std::string& label() const { return label_; }
  bool IsCurrent() const { return Current() == this; }
  virtual bool is_serial() const = 0;

  // Submits `task`; it runs later, on a thread of the queue.
  void Async(Task task);
  // Submits `task` as a member of `group`.
  void Async(const Group& group, Task task);
  // Submits a cancellable item; a cancelled item does nothing when its turn
  // comes.
  void Async(std::shared_ptr<WorkItem> item);

  // Submits `task(i)` for every i below `count` as one member of `group`, which
  // stays outstanding until every index has run. A concurrent queue spreads the
  // indices over its workers (one submission, no allocation per index); a
  // serial queue runs them in order as one task. `task` and its captures live
  // until the last index ran.
  void AsyncApply(const Group& group, size_t count, IndexedTask task);

  // Runs `task` on the queue and returns after it ran. On a serial queue or the
  // main queue it waits for its turn; calling it from a task of that same queue
  // would wait forever and is a fatal error instead. On a concurrent queue it
  // runs at once on the calling thread, which counts as being on that queue
  // meanwhile.
  void Sync(absl::FunctionRef<void()> task);

  // Submits `task` (or `item`) once `delay` has passed on `clock`. The queue is
  // kept alive until then.
  void After(absl::Duration delay, Task task, Clock& clock = DefaultClock());
  void After(absl::Duration delay, std::shared_ptr<WorkItem> item,
             Clock& clock = DefaultClock());

 protected:
  // One unit of queued work: a task, or the indices of an apply, and the group
  // it belongs to.
  struct Job {
    Task task;
    std::shared_ptr<internal::ApplyState> apply;
    std::shared_ptr<internal::GroupState> group;
  };

  explicit Queue(std::string label);

  virtual void Enqueue(Job job) = 0;
  virtual void SyncImpl(absl::FunctionRef<void()> task) = 0;

  // Queues `task` behind what is already queued and blocks the caller (as a
  // blocking call) until it has run.
  void EnqueueAndWait(absl::FunctionRef<void()> task);

  // Runs a job on the calling thread as this queue: the whole job for a plain
  // task, every remaining index for an apply; leaves the group when the job (or
  // the apply's last index) is done.
  void RunJob(Job& job);
  // Runs indices of `apply` until none is left unclaimed. Returns after the
  // last one this thread claimed.
  void RunApplyIndices(internal::ApplyState& apply);

  // Makes this queue the current one for the calling thread during its
  // lifetime.
  class ScopedCurrent {
   public:
    explicit ScopedCurrent(Queue* queue);
    ~ScopedCurrent();

   private:
    Queue* previous_;
  };

 private:
  const std::string label_;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_QUEUE_H_
