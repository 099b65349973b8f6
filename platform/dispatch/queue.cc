/*
 * Implements the submission paths shared by every queue: each Async variant wraps its work in a
 * Job and hands it to the subclass's Enqueue or EnqueueBarrier, and RunJob, called where the
 * subclass runs jobs, sets the thread's current queue and runs either a task or apply indices. A
 * group is entered at submission and left when a task ends or an apply's last index finishes.
 * Applies on a global queue are also registered with their group, so Group::Wait can run indices
 * itself through HelpWithApply. The synchronous calls block in EnqueueAndWait until the job
 * signals completion.
 */
#include "platform/dispatch/queue.h"

#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/blocking_call.h"
#include "platform/dispatch/internal.h"
#include "platform/dispatch/static_text.h"

namespace platform {
namespace {

thread_local Queue* tls_current_queue = nullptr;

}  // namespace

Queue::Queue(std::string label) : label_(std::move(label)) {}

// A null label becomes empty; static_label_ is set only when IsStaticText accepts the label.
Queue::Queue(const char* label)
    : label_(label != nullptr ? label : ""),
      static_label_(
          label != nullptr && internal::IsStaticText(label) ? label : nullptr) {
}

Queue::~Queue() = default;

Queue* Queue::Current() { return tls_current_queue; }

std::string Queue::CurrentLabel() {
  const Queue* queue = Current();
  return queue != nullptr ? queue->label() : std::string();
}

// Saves the thread's previous current queue and restores it on destruction, so nested runs, such
// as a Sync inside a task, report the innermost queue.
Queue::ScopedCurrent::ScopedCurrent(Queue* queue)
    : previous_(tls_current_queue) {
  tls_current_queue = queue;
}

Queue::ScopedCurrent::~ScopedCurrent() { tls_current_queue = previous_; }

void Queue::Async(Task task) {
  Enqueue(Job{std::move(task), nullptr, nullptr});
}

void Queue::Async(const Group& group, Task task) {
  group.state()->Enter();
  Enqueue(Job{std::move(task), nullptr, group.state()});
}

void Queue::Async(std::shared_ptr<WorkItem> item) {
  Enqueue(Job{[item = std::move(item)] { item->Perform(); }, nullptr, nullptr});
}

void Queue::AsyncApply(const Group& group, size_t count, IndexedTask task) {
  // A zero count returns before Enter, so the group gains nothing to Leave; otherwise one Enter
  // covers all indices, and whoever finishes the last index does the Leave.
  if (count == 0) return;
  group.state()->Enter();
  auto apply = std::make_shared<internal::ApplyState>(count, std::move(task),
                                                      group.state());
  // The indices of a global queue may run on any thread, a waiter's too.
  if (kind() == QueueKind::kGlobal) {
    apply->helpable_on = this;
    group.state()->AddHelpableApply(apply);
  }
  Enqueue(Job{nullptr, std::move(apply), nullptr});
}

void Queue::HelpWithApply(internal::ApplyState& apply, Clock& clock,
                          absl::Time deadline) {
  Queue* const queue = apply.helpable_on;
  if (queue == nullptr) return;
  ScopedCurrent current(queue);
  size_t index;
  // The deadline is checked before each claim, so a claimed index always runs; the helper stops at
  // the deadline or once every index is claimed.
  while ((deadline == absl::InfiniteFuture() || clock.Now() < deadline) &&
         apply.Claim(index)) {
    apply.task(index);
    if (apply.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
      apply.group->Leave();
  }
}

void Queue::Sync(absl::FunctionRef<void()> task) { SyncImpl(task); }

void Queue::AsyncAndWait(absl::FunctionRef<void()> task) {
  EnqueueAndWait(task, /*barrier=*/false);
}

void Queue::BarrierAsync(Task task) {
  EnqueueBarrier(Job{std::move(task), nullptr, nullptr});
}

void Queue::BarrierSync(absl::FunctionRef<void()> task) {
  BarrierSyncImpl(task);
}

void Queue::BarrierAsyncAndWait(absl::FunctionRef<void()> task) {
  EnqueueAndWait(task, /*barrier=*/true);
}

// Keys are compared by pointer; a null value erases the entry, or does nothing if the key is
// absent.
void Queue::SetSpecific(const void* key, std::shared_ptr<void> value) {
  std::shared_ptr<void> replaced;  // released outside the lock
  absl::MutexLock lock(&specific_mu_);
  for (auto it = specific_.begin(); it != specific_.end(); ++it) {
    if (it->first != key) continue;
    replaced = std::move(it->second);
    if (value != nullptr) {
      it->second = std::move(value);
    } else {
      specific_.erase(it);
    }
    return;
  }
  if (value != nullptr) specific_.emplace_back(key, std::move(value));
}

std::shared_ptr<void> Queue::GetSpecific(const void* key) const {
  absl::MutexLock lock(&specific_mu_);
  for (const auto& [k, value] : specific_) {
    if (k == key) return value;
  }
  return nullptr;
}

std::shared_ptr<void> Queue::GetSpecificOfCurrentQueue(const void* key) {
  const Queue* queue = Current();
  return queue != nullptr ? queue->GetSpecific(key) : nullptr;
}

void Queue::After(absl::Duration delay, Task task, Clock& clock) {
  // The alarm only hands the task over; it keeps the queue alive until then.
  clock.ScheduleAlarm(clock.Now() + delay, [queue = shared_from_this(),
                                            task = std::move(task)]() mutable {
    queue->Async(std::move(task));
  });
}

void Queue::After(absl::Duration delay, std::shared_ptr<WorkItem> item,
                  Clock& clock) {
  clock.ScheduleAlarm(clock.Now() + delay, [queue = shared_from_this(),
                                            item = std::move(item)]() mutable {
    if (!item->IsCancelled()) queue->Async(std::move(item));
  });
}

void Queue::EnqueueAndWait(absl::FunctionRef<void()> task, bool barrier) {
  // Fatal only when WaitingOnItselfDeadlocks says that waiting from this queue, with this barrier
  // flag, would block on itself.
  if (IsCurrent() && WaitingOnItselfDeadlocks(barrier))
    internal::DispatchFatal(
        "Waiting on the queue that is running the caller would never return");
  struct Completion {
    base::Mutex mu;
    base::CondVar cv;
    bool done ABSL_GUARDED_BY(mu) = false;
  } completion;
  // The job refers to completion on this stack frame, which stays valid because this call returns
  // only after the job has set done under completion.mu.
  Job job{[&] {
            task();
            base::MutexLock lock(completion.mu);
            completion.done = true;
            completion.cv.Signal();
          },
          nullptr, nullptr};
  if (barrier) {
    EnqueueBarrier(std::move(job));
  } else {
    Enqueue(std::move(job));
  }
  // Marks the thread as blocked so that a pool worker waiting here lets the pool start another.
  ScopedBlockingCall blocking;
  base::MutexLock lock(completion.mu);
  completion.cv.Wait(completion.mu, [&] {
    completion.mu.AssertHeld();
    return completion.done;
  });
}

void Queue::RunJob(Job& job) {
  ScopedCurrent current(this);
  if (job.apply != nullptr) {
    RunApplyIndices(*job.apply);
    return;
  }
  job.task();
  job.task =
      nullptr;  // captures go before the group hears that the task is done
  if (job.group != nullptr) job.group->Leave();
}

// Only a worker that claims an index calls OnApplyTaken, which a global queue uses to call in one
// more worker; it then keeps claiming until the indices run out.
void Queue::RunApplyIndices(internal::ApplyState& apply) {
  size_t index;
  if (!apply.Claim(index)) return;
  OnApplyTaken(apply);
  do {
    apply.task(index);
    if (apply.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
      apply.group->Leave();
  } while (apply.Claim(index));
}

}  // namespace platform
