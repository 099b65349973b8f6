#include "platform/dispatch/queue.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/dispatch/blocking_call.h"
#include "platform/dispatch/internal.h"

namespace platform {
namespace {

thread_local Queue* tls_current_queue = nullptr;

}  // namespace

Queue::Queue(std::string label) : label_(std::move(label)) {}

Queue::~Queue() = default;

Queue* Queue::Current() { return tls_current_queue; }

std::string Queue::CurrentLabel() {
  const Queue* queue = Current();
  return queue != nullptr ? queue->label() : std::string();
}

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
  if (count == 0) return;
  group.state()->Enter();
  Enqueue(Job{nullptr,
              std::make_shared<internal::ApplyState>(count, std::move(task),
                                                     group.state()),
              nullptr});
}

void Queue::Sync(absl::FunctionRef<void()> task) { SyncImpl(task); }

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

void Queue::EnqueueAndWait(absl::FunctionRef<void()> task) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Enqueue(Job{[&] {
                task();
                std::lock_guard<std::mutex> lock(mu);
                done = true;
                cv.notify_one();
              },
              nullptr, nullptr});
  ScopedBlockingCall blocking;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return done; });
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

void Queue::RunApplyIndices(internal::ApplyState& apply) {
  size_t index;
  while (apply.Claim(index)) {
    apply.task(index);
    if (apply.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
      apply.group->Leave();
  }
}

}  // namespace platform
