#ifndef PLATFORM_NETWORK_EXTENSION_LOOP_CHECKER_H_
#define PLATFORM_NETWORK_EXTENSION_LOOP_CHECKER_H_

#include <string>

#include "absl/base/attributes.h"
#include "absl/base/thread_annotations.h"
#include "platform/network_extension/poll_loop.h"

// A capability of the kind "loop", so that the analysis says "requires holding
// loop ..." of an unchecked access.
#if ABSL_HAVE_ATTRIBUTE(capability)
#define PLATFORM_LOOP_CAPABILITY __attribute__((capability("loop")))
#else
#define PLATFORM_LOOP_CAPABILITY
#endif

namespace platform {

// Checks that state which only a poll loop's thread may touch is touched on
// that thread: in the loop's tasks and in its ready callbacks.
//
//   std::unique_ptr<PollLoop> loop_ = std::make_unique<PollLoop>("example");
//   LoopChecker on_loop_{*loop_};
//   int reads_ ABSL_GUARDED_BY(on_loop_) = 0;
//
//   void Reader::Schedule() {
//     loop_->Post([this] {
//       on_loop_.AssertOnLoop();
//       ++reads_;
//     });
//   }
//
// As with QueueChecker, the analysis (.ci/thread-safety) lets a field declared
// ABSL_GUARDED_BY(checker) be touched only after checker.AssertOnLoop() in the
// same function, or in a function declared
// ABSL_EXCLUSIVE_LOCKS_REQUIRED(checker). At run time, builds without NDEBUG
// end the process when AssertOnLoop runs on any other thread; other builds
// check nothing.
class PLATFORM_LOOP_CAPABILITY LoopChecker {
 public:
#ifdef NDEBUG
  static constexpr bool kChecksAtRunTime = false;
#else
  static constexpr bool kChecksAtRunTime = true;
#endif

  // Checks against `loop`'s thread, keeping the loop's name for its message.
  // The checker may outlive the loop object: the rest of a callback that
  // stopped or released its loop still counts as on the loop.
  explicit LoopChecker(const PollLoop& loop) : LoopChecker(loop.state_.get()) {}
  LoopChecker(const LoopChecker&) = delete;
  LoopChecker& operator=(const LoopChecker&) = delete;

  // Returns on the loop's thread. Anywhere else (another loop's thread, any
  // other thread) a checking build ends the process, naming both loops.
  void AssertOnLoop() const ABSL_ASSERT_EXCLUSIVE_LOCK() {
    if constexpr (kChecksAtRunTime) Check();
  }

 private:
  friend class PollLoop;  // its own state is checked by one too

  explicit LoopChecker(const PollLoop::State* loop);
  void Check() const;

  // What the loop's thread knows its loop by; compared, never read.
  const PollLoop::State* const loop_;
  const std::string name_;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_LOOP_CHECKER_H_
