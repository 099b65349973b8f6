#ifndef PLATFORM_DISPATCH_ONCE_H_
#define PLATFORM_DISPATCH_ONCE_H_

#include <mutex>
#include <utility>

namespace platform {

// One-time initialisation: the first Run calls its function; concurrent callers
// wait for it to finish, later ones return at once. Keep the Once in a static
// or a long-lived object.
class Once {
 public:
  template <typename F>
  void Run(F&& f) {
    std::call_once(flag_, std::forward<F>(f));
  }

 private:
  std::once_flag flag_;
};

}  // namespace platform

#endif  // PLATFORM_DISPATCH_ONCE_H_
