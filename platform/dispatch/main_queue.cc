/*
 * Holds main-queue jobs in a mutex-guarded deque that runs only while some thread is inside Drain
 * or Run. running_ lets one such thread pump at a time, and the one condition variable wakes a
 * pump for new jobs, a waiting pump when another finishes, and Run for Stop.
 */
#include "platform/dispatch/main_queue.h"

#include <utility>

#include "platform/dispatch/internal.h"

namespace platform {

MainQueue::MainQueue() : Queue("platform.main") {}

const std::shared_ptr<MainQueue>& Queue::Main() {
  static const std::shared_ptr<MainQueue>* const main =
      new std::shared_ptr<MainQueue>(std::make_shared<MainQueue>());
  return *main;
}

void MainQueue::Enqueue(Job job) {
  base::MutexLock lock(mu_);
  jobs_.push_back(std::move(job));
  cv_.SignalAll();
}

// The lock is let go around the job so its task can queue more work here; the job is reset before
// relocking so its captures are destroyed outside mu_.
bool MainQueue::RunOneLocked() {
  if (jobs_.empty()) return false;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  mu_.Unlock();
  RunJob(job);
  job = Job{};
  mu_.Lock();
  return true;
}

size_t MainQueue::Drain() {
  if (IsCurrent())
    internal::DispatchFatal(
        "MainQueue::Drain called from a task of the main queue");
  base::MutexLock lock(mu_);
  // Only one thread plays the main thread at a time.
  while (running_) cv_.Wait(mu_);
  running_ = true;
  size_t ran = 0;
  while (RunOneLocked()) ++ran;
  running_ = false;
  cv_.SignalAll();
  return ran;
}

void MainQueue::Run() {
  if (IsCurrent())
    internal::DispatchFatal(
        "MainQueue::Run called from a task of the main queue");
  base::MutexLock lock(mu_);
  while (running_) cv_.Wait(mu_);
  running_ = true;
  for (;;) {
    if (RunOneLocked()) continue;
    // Stop is checked only once the deque is empty, so jobs already queued still run; it is
    // cleared on exit so the next Run does not end at once.
    if (stop_requested_) break;
    cv_.Wait(mu_);
  }
  stop_requested_ = false;
  running_ = false;
  cv_.SignalAll();
}

void MainQueue::Stop() {
  base::MutexLock lock(mu_);
  stop_requested_ = true;
  cv_.SignalAll();
}

void MainQueue::SyncImpl(absl::FunctionRef<void()> task) {
  if (IsCurrent())
    internal::DispatchFatal(
        "Sync on the main queue from the main queue would never return");
  EnqueueAndWait(task);
}

void DispatchMain() {
  // A Stop meant for a test's pump does not end the program's main thread.
  for (;;) Queue::Main()->Run();
}

}  // namespace platform
