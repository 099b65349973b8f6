/*
 * Runs a concurrent queue's submissions in order through pending_, under mu_. Enqueued jobs go to
 * the default global queue once StartRunnableLocked lets them start. Sync callers wait for their
 * Turn, then run the task on their own thread as the current queue. Each finish goes through
 * Finished, which releases the slot and starts whatever the front of pending_ now allows.
 */
#include "platform/dispatch/concurrent_queue.h"

#include <utility>

#include "platform/dispatch/blocking_call.h"
#include "platform/dispatch/internal.h"
#include "platform/dispatch/serial_queue.h"

namespace platform {

std::shared_ptr<ConcurrentQueue> ConcurrentQueue::Create(std::string label) {
  return std::shared_ptr<ConcurrentQueue>(
      new ConcurrentQueue(std::move(label)));
}

std::shared_ptr<ConcurrentQueue> ConcurrentQueue::Create(const char* label) {
  return std::shared_ptr<ConcurrentQueue>(new ConcurrentQueue(label));
}

void ConcurrentQueue::Enqueue(Job job) {
  Submit(Pending{std::move(job), nullptr, /*barrier=*/false});
}

void ConcurrentQueue::EnqueueBarrier(Job job) {
  Submit(Pending{std::move(job), nullptr, /*barrier=*/true});
}

void ConcurrentQueue::SyncImpl(absl::FunctionRef<void()> task) {
  RunOnCaller(task, /*barrier=*/false);
}

void ConcurrentQueue::BarrierSyncImpl(absl::FunctionRef<void()> task) {
  // A barrier needs running_ at zero, but the caller's own running task keeps it above zero
  // forever.
  if (IsCurrent())
    internal::DispatchFatal(
        "Barrier sync on the concurrent queue that is running the caller "
        "would never return");
  RunOnCaller(task, /*barrier=*/true);
}

void ConcurrentQueue::Submit(Pending pending) {
  base::MutexLock lock(mu_);
  pending_.push_back(std::move(pending));
  StartRunnableLocked();
}

void ConcurrentQueue::RunOnCaller(absl::FunctionRef<void()> task,
                                  bool barrier) {
  // Lives on this stack; pending_ points at it only until StartRunnableLocked grants it.
  Turn turn;
  {
    base::MutexLock lock(mu_);
    pending_.push_back(Pending{Job{}, &turn, barrier});
    StartRunnableLocked();
    if (!turn.granted) {
      ScopedBlockingCall blocking;
      // Lets the worker pool add a thread while a pool worker waits here.
      turn.cv.Wait(mu_, [&turn] { return turn.granted; });
    }
  }
  {
    ScopedCurrent current(this);
    task();
  }
  Finished(barrier);
}

void ConcurrentQueue::StartRunnableLocked() {
  // Stops at the first entry that cannot start, so nothing overtakes a queued barrier: with A
  // running and pending [barrier, B], B waits until A and then the barrier finish.
  while (!pending_.empty() && !barrier_running_) {
    Pending& next = pending_.front();
    if (next.barrier) {
      if (running_ != 0) return;
      barrier_running_ = true;
    } else {
      ++running_;
    }
    if (next.turn != nullptr) {
      // Notified under the lock: the waiter's Turn lives on its stack and is
      // gone as soon as it may proceed.
      next.turn->granted = true;
      next.turn->cv.Signal();
    } else {
      // The pool never calls back into a queue under its own lock, so handing
      // over under ours is safe. Started work keeps the queue alive.
      Queue::Global(QueuePriority::kDefault)
          ->Async([self = std::static_pointer_cast<ConcurrentQueue>(
                       shared_from_this()),
                   job = std::move(next.job),
                   barrier = next.barrier]() mutable {
            self->RunStarted(job, barrier);
          });
    }
    pending_.pop_front();
  }
}

void ConcurrentQueue::RunStarted(Job& job, bool barrier) {
  RunJob(job);
  job = Job{};  // captures go before the next submissions start
  Finished(barrier);
}

void ConcurrentQueue::Finished(bool barrier) {
  base::MutexLock lock(mu_);
  if (barrier) {
    barrier_running_ = false;
  } else {
    --running_;
  }
  StartRunnableLocked();
}

std::shared_ptr<Queue> CreateQueue(const char* label,
                                   QueueAttributes attributes) {
  // Any other attributes value gives a serial queue.
  if (attributes == QueueAttributes::kConcurrent)
    return ConcurrentQueue::Create(label);
  return SerialQueue::Create(label);
}

}  // namespace platform
