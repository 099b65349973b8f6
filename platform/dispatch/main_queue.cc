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
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.push_back(std::move(job));
  cv_.notify_all();
}

bool MainQueue::RunOneLocked(std::unique_lock<std::mutex>& lock) {
  if (jobs_.empty()) return false;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  lock.unlock();
  RunJob(job);
  job = Job{};
  lock.lock();
  return true;
}

size_t MainQueue::Drain() {
  if (IsCurrent())
    internal::DispatchFatal(
        "MainQueue::Drain called from a task of the main queue");
  std::unique_lock<std::mutex> lock(mu_);
  // Only one thread plays the main thread at a time.
  cv_.wait(lock, [this] { return !running_; });
  running_ = true;
  size_t ran = 0;
  while (RunOneLocked(lock)) ++ran;
  running_ = false;
  cv_.notify_all();
  return ran;
}

void MainQueue::Run() {
  if (IsCurrent())
    internal::DispatchFatal(
        "MainQueue::Run called from a task of the main queue");
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !running_; });
  running_ = true;
  for (;;) {
    if (RunOneLocked(lock)) continue;
    if (stop_requested_) break;
    cv_.wait(lock);
  }
  stop_requested_ = false;
  running_ = false;
  cv_.notify_all();
}

void MainQueue::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stop_requested_ = true;
  cv_.notify_all();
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
