#ifndef PLATFORM_FOUNDATION_ALTERNATE_SIGNAL_STACK_H_
#define PLATFORM_FOUNDATION_ALTERNATE_SIGNAL_STACK_H_

#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

namespace platform {

// Gives the calling thread an alternate signal stack for the scope's life, so
// that a handler installed with SA_ONSTACK (the crash report writer's) still
// runs when the thread's own stack has overflowed. The stack is large enough
// for that writer, with an inaccessible guard page below it. A thread that
// already has one (a sanitizer's runtime made it, say) keeps it, and the scope
// then releases nothing. Must end on the thread that made it.
class ScopedAlternateSignalStack {
 public:
  ScopedAlternateSignalStack();
  ~ScopedAlternateSignalStack();
  ScopedAlternateSignalStack(const ScopedAlternateSignalStack&) = delete;
  ScopedAlternateSignalStack& operator=(const ScopedAlternateSignalStack&) =
      delete;

  // The usable size of the stacks this makes, in bytes.
  static size_t Size();

 private:
  void* mapping_ = nullptr;  // guard page and stack; null when none was made
  size_t mapping_size_ = 0;
};

// std::thread(f, args...) whose body runs inside a ScopedAlternateSignalStack:
// the way the platform layer starts every thread of its own.
template <typename F, typename... Args>
std::thread StartThreadWithSignalStack(F&& f, Args&&... args) {
  return std::thread(
      [f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable {
        ScopedAlternateSignalStack stack;
        std::invoke(std::move(f), std::move(args)...);
      });
}

}  // namespace platform

#endif  // PLATFORM_FOUNDATION_ALTERNATE_SIGNAL_STACK_H_
