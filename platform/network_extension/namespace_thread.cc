/*
 * Runs posted tasks on one thread that first moves itself into a new network namespace. The
 * constructor blocks until that thread reports whether unshare succeeded. Tasks pass through a
 * mutex-guarded queue that the condition variable wakes.
 */
#include "platform/network_extension/namespace_thread.h"

#include <sched.h>

#include "platform/foundation/alternate_signal_stack.h"

namespace platform::testing {

NamespaceThread::NamespaceThread() {
  std::promise<bool> made;
  std::future<bool> result = made.get_future();
  thread_ = StartThreadWithSignalStack(
      [this, made = std::move(made)]() mutable { Loop(std::move(made)); });
  // Blocks until Loop has called unshare, so ok() is settled before the constructor returns.
  ok_ = result.get();
}

NamespaceThread::~NamespaceThread() {
  {
    base::MutexLock lock(mu_);
    ending_ = true;
  }
  cv_.SignalAll();
  thread_.join();
}

void NamespaceThread::Post(std::function<void()> task) {
  {
    base::MutexLock lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.SignalAll();
}

void NamespaceThread::Loop(std::promise<bool> made) {
  const bool ok = unshare(CLONE_NEWNET) == 0;
  made.set_value(ok);
  for (;;) {
    std::function<void()> task;
    {
      base::MutexLock lock(mu_);
      cv_.Wait(mu_, [&] {
        mu_.AssertHeld();
        return ending_ || !tasks_.empty();
      });
      // The queue is empty here only once ending_ is set, so tasks queued before destruction still
      // run first.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Without a namespace of its own the task would act on the machine's.
    if (ok) task();
  }
}

}  // namespace platform::testing
