#ifndef PLATFORM_DISPATCH_MAIN_QUEUE_H_
#define PLATFORM_DISPATCH_MAIN_QUEUE_H_

#include <cstddef>
#include <deque>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/queue.h"

namespace platform {

// The serial queue of the program's main thread (Queue::Main()). It has no
// thread of its own: a program hands its main thread over with Run(), and tests
// run what is queued with Drain(), on the test's thread. Either way tasks run
// one at a time in submission order, with Queue::Current() being the main
// queue.
class MainQueue final : public Queue {
 public:
  MainQueue();

  bool is_serial() const override { return true; }
  QueueKind kind() const override { return QueueKind::kMain; }

  // Runs queued tasks on the calling thread, including those they queue, until
  // none is left; returns how many ran.
  size_t Drain();

  // Runs tasks on the calling thread as they come until Stop() is called (a
  // program's main never calls it).
  void Run();
  void Stop();

 private:
  void Enqueue(Job job) override;
  void SyncImpl(absl::FunctionRef<void()> task) override;
  // Runs the oldest queued job, if any, with mu_ let go meanwhile; returns
  // whether one ran.
  bool RunOneLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  base::Mutex mu_;
  base::CondVar cv_;
  std::deque<Job> jobs_ ABSL_GUARDED_BY(mu_);
  bool running_ ABSL_GUARDED_BY(mu_) =
      false;  // a thread is inside Drain or Run
  bool stop_requested_ ABSL_GUARDED_BY(mu_) = false;
};

// dispatch_main: hands the calling thread (the program's main thread) to the
// main queue for good.
[[noreturn]] void DispatchMain();

}  // namespace platform

#endif  // PLATFORM_DISPATCH_MAIN_QUEUE_H_
