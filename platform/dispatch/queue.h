#ifndef PLATFORM_DISPATCH_QUEUE_H_
#define PLATFORM_DISPATCH_QUEUE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/functional/function_ref.h"
#include "absl/synchronization/mutex.h"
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

// The quality of service of a global queue: kHigh and kDefault for work a user
// waits for, kUtility for long-running background work (it gets workers only
// after the other two).
enum class QueuePriority { kHigh, kDefault, kUtility };

// What a queue is, for code that treats kinds differently (tracing chains the
// tasks of serial queues, say). kUnknown is for queues of other kinds.
enum class QueueKind { kUnknown, kMain, kSerial, kConcurrent, kGlobal };

// An executor of tasks: serial (one task at a time, first in first out, on a
// thread of its own), private concurrent (ConcurrentQueue: tasks in parallel
// on the shared worker pool, with barriers), global concurrent (the global
// queues over that pool) or the main queue (run by whoever runs or drains it).
// Queues live in std::shared_ptr; a queue with pending tasks keeps itself alive
// until they ran.
//
// Barrier submissions run alone on a private concurrent queue: after every
// task submitted before them, and before any submitted after them. Everywhere
// else a barrier is an ordinary submission (a serial queue runs one task at a
// time anyway; the global queues ignore barriers).
//
// No call here runs a submitted task before returning, except the sync and
// and-wait forms, whose point is to do so.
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
  // The label's characters, NUL-terminated: the creator's own bytes when it
  // gave a string literal (see the const char* constructors), a copy
  // otherwise. Valid as long as the queue.
  const char* label_bytes() const {
    return static_label_ != nullptr ? static_label_ : label_.c_str();
  }
  bool IsCurrent() const { return Current() == this; }
  virtual bool is_serial() const = 0;
  virtual QueueKind kind() const { return QueueKind::kUnknown; }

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

  // Queues `task` behind what is already queued and blocks the caller until it
  // has run on a thread of the queue. Calling it from a task of the same serial
  // queue (or the main queue) would wait forever and is a fatal error.
  void AsyncAndWait(absl::FunctionRef<void()> task);

  // The barrier forms of Async, Sync and AsyncAndWait (see above). A barrier
  // sync or and-wait from a task of the same private concurrent queue would
  // wait for itself and is a fatal error.
  void BarrierAsync(Task task);
  void BarrierSync(absl::FunctionRef<void()> task);
  void BarrierAsyncAndWait(absl::FunctionRef<void()> task);

  // Submits `task` (or `item`) once `delay` has passed on `clock`. The queue is
  // kept alive until then.
  void After(absl::Duration delay, Task task, Clock& clock = DefaultClock());
  void After(absl::Duration delay, std::shared_ptr<WorkItem> item,
             Clock& clock = DefaultClock());

  // Queue-specific data: values kept on the queue under a key (any address the
  // caller owns, typically of a static variable of its own). Setting a key
  // replaces its value (null removes it); values are released with the queue.
  // Thread-safe.
  void SetSpecific(const void* key, std::shared_ptr<void> value);
  std::shared_ptr<void> GetSpecific(const void* key) const;
  // The value under `key` on the queue running the caller; null outside a
  // queue.
  static std::shared_ptr<void> GetSpecificOfCurrentQueue(const void* key);

  // Runs indices of `apply`, which a global queue runs, on the calling
  // thread as that queue, while `deadline` on `clock` has not passed (for
  // a group's waiter).
  static void HelpWithApply(internal::ApplyState& apply, Clock& clock,
                            absl::Time deadline);

 protected:
  // One unit of queued work: a task, or the indices of an apply, and the group
  // it belongs to.
  struct Job {
    Task task;
    std::shared_ptr<internal::ApplyState> apply;
    std::shared_ptr<internal::GroupState> group;
  };

  explicit Queue(std::string label);
  // Keeps `label` itself, without a copy, when it is a string literal (it lies
  // in a read-only segment of a loaded image); copies it otherwise. Null is no
  // label.
  explicit Queue(const char* label);

  virtual void Enqueue(Job job) = 0;
  virtual void SyncImpl(absl::FunctionRef<void()> task) = 0;
  // Barrier forms; by default the same as the plain ones.
  virtual void EnqueueBarrier(Job job) { Enqueue(std::move(job)); }
  virtual void BarrierSyncImpl(absl::FunctionRef<void()> task) {
    SyncImpl(task);
  }
  // Whether an and-wait call from a task of this queue would wait forever.
  virtual bool WaitingOnItselfDeadlocks(bool barrier) const {
    static_cast<void>(barrier);
    return is_serial();
  }

  // Queues `task` (as a barrier when asked) behind what is already queued and
  // blocks the caller (as a blocking call) until it has run.
  void EnqueueAndWait(absl::FunctionRef<void()> task, bool barrier = false);

  // Runs a job on the calling thread as this queue: the whole job for a plain
  // task, every remaining index for an apply; leaves the group when the job (or
  // the apply's last index) is done.
  void RunJob(Job& job);
  // Runs indices of `apply` until none is left unclaimed. Returns after the
  // last one this thread claimed.
  void RunApplyIndices(internal::ApplyState& apply);
  // A worker took up `apply`; a queue that spreads indices over workers may
  // call in one more while enough indices are left unclaimed.
  virtual void OnApplyTaken(internal::ApplyState& apply) {
    static_cast<void>(apply);
  }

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
  const char* const static_label_ = nullptr;
  mutable absl::Mutex specific_mu_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> specific_
      ABSL_GUARDED_BY(specific_mu_);
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_QUEUE_H_
