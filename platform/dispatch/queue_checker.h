#ifndef PLATFORM_DISPATCH_QUEUE_CHECKER_H_
#define PLATFORM_DISPATCH_QUEUE_CHECKER_H_

#include <string>

#include "absl/base/attributes.h"
#include "absl/base/thread_annotations.h"
#include "platform/dispatch/queue.h"

// A capability of the kind "queue", so that the analysis says "requires holding
// queue ..." of an unchecked access.
#if ABSL_HAVE_ATTRIBUTE(capability)
#define PLATFORM_QUEUE_CAPABILITY __attribute__((capability("queue")))
#else
#define PLATFORM_QUEUE_CAPABILITY
#endif

namespace platform {

// Checks that state which only one queue's tasks may touch is touched on that
// queue.
//
//   std::shared_ptr<SerialQueue> queue_ = SerialQueue::Create("com.example.uploads");
//   QueueChecker on_queue_{*queue_};
//   int pending_ ABSL_GUARDED_BY(on_queue_) = 0;
//
//   void Uploader::Schedule() {
//     queue_->Async([this] {
//       on_queue_.AssertOnQueue();
//       ++pending_;
//     });
//   }
//
// The checker is a capability for clang's thread-safety analysis
// (.ci/thread-safety): a field declared ABSL_GUARDED_BY(checker) may be touched
// only after checker.AssertOnQueue() in the same function, or in a function
// declared ABSL_EXCLUSIVE_LOCKS_REQUIRED(checker), so the analysis finds every
// access that does not say where it runs. At run time, builds without NDEBUG
// (the asan preset's Debug build among them) end the process when AssertOnQueue
// runs anywhere but on a task of the queue; other builds check nothing.
class PLATFORM_QUEUE_CAPABILITY QueueChecker {
 public:
#ifdef NDEBUG
  static constexpr bool kChecksAtRunTime = false;
#else
  static constexpr bool kChecksAtRunTime = true;
#endif

  // Checks against `queue`, which it compares with the running queue and whose
  // label it keeps for its message; it does not keep the queue alive.
  explicit QueueChecker(const Queue& queue)
      : queue_(&queue), label_(queue.label()) {}
  QueueChecker(const QueueChecker&) = delete;
  QueueChecker& operator=(const QueueChecker&) = delete;

  // Returns where Queue::Current() is the queue: in its tasks, and for a
  // concurrent queue also inside its Sync. Anywhere else (outside any queue, on
  // another queue, in a task that another queue's Sync runs from a task of this
  // one) a checking build ends the process, naming both queues.
  void AssertOnQueue() const ABSL_ASSERT_EXCLUSIVE_LOCK() {
    if constexpr (kChecksAtRunTime) {
      if (Queue::Current() != queue_) [[unlikely]]
        FailNotOnQueue();
    }
  }

 private:
  [[noreturn]] void FailNotOnQueue() const;

  const Queue* const queue_;
  const std::string label_;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_QUEUE_CHECKER_H_
