#ifndef PLATFORM_DISPATCH_CONCURRENT_QUEUE_H_
#define PLATFORM_DISPATCH_CONCURRENT_QUEUE_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/queue.h"

namespace platform {

// A private concurrent queue: its tasks run in parallel on the global queues'
// worker pool (which grows while tasks block, so tasks may wait for each other
// without a time limit), in submission order as far as starting goes. A
// barrier waits until every task submitted before it has finished, then runs
// alone; tasks submitted after it start once it has finished.
//
// Sync (plain or barrier) runs the task on the calling thread once its turn
// came, counting as this queue meanwhile; a plain Sync from a task of this
// queue is allowed (it waits for any barrier queued before it), a barrier one
// is a fatal error. An apply runs its indices in order as one task.
//
// Lifetime: tasks that have started or wait their turn keep the queue alive.
class ConcurrentQueue final : public Queue {
 public:
  static std::shared_ptr<ConcurrentQueue> Create(std::string label);
  // A string literal label is kept without a copy (see Queue::label_bytes).
  static std::shared_ptr<ConcurrentQueue> Create(const char* label);

  bool is_serial() const override { return false; }
  QueueKind kind() const override { return QueueKind::kConcurrent; }

 private:
  explicit ConcurrentQueue(std::string label) : Queue(std::move(label)) {}
  explicit ConcurrentQueue(const char* label) : Queue(label) {}

  // A caller of Sync waiting for its turn on its own thread.
  struct Turn {
    base::CondVar cv;
    bool granted = false;  // guarded by the queue's mu_
  };
  // One submission waiting for its turn: a job for the pool, or a waiting
  // caller.
  struct Pending {
    Job job;
    Turn* turn;
    bool barrier;
  };

  void Enqueue(Job job) override;
  void EnqueueBarrier(Job job) override;
  void SyncImpl(absl::FunctionRef<void()> task) override;
  void BarrierSyncImpl(absl::FunctionRef<void()> task) override;
  bool WaitingOnItselfDeadlocks(bool barrier) const override { return barrier; }

  void Submit(Pending pending);
  void RunOnCaller(absl::FunctionRef<void()> task, bool barrier);
  // Starts what may start now, in order: plain submissions while no barrier
  // runs, a barrier once nothing runs.
  void StartRunnableLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Runs a started job on a worker, then lets the next ones start.
  void RunStarted(Job& job, bool barrier);
  void Finished(bool barrier);

  base::Mutex mu_;
  std::deque<Pending> pending_ ABSL_GUARDED_BY(mu_);
  // Plain submissions started, not finished.
  size_t running_ ABSL_GUARDED_BY(mu_) = 0;
  bool barrier_running_ ABSL_GUARDED_BY(mu_) = false;
};

// Attributes of a queue to create: serial (SerialQueue) or concurrent
// (ConcurrentQueue).
enum class QueueAttributes { kSerial, kConcurrent };

// A new queue of the given kind; a null label is no label, and a string
// literal label is kept without a copy.
std::shared_ptr<Queue> CreateQueue(const char* label,
                                   QueueAttributes attributes);

}  // namespace platform

#endif  // PLATFORM_DISPATCH_CONCURRENT_QUEUE_H_
