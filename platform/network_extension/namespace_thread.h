#ifndef PLATFORM_NETWORK_EXTENSION_NAMESPACE_THREAD_H_
#define PLATFORM_NETWORK_EXTENSION_NAMESPACE_THREAD_H_

#include <deque>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"

namespace platform::testing {

// A thread in a network namespace of its own, made when the thread starts and
// gone when it ends, that runs the tasks handed to it there: sockets and TUN
// devices made by a task belong to that namespace whichever thread uses them
// afterwards. Needs CAP_SYS_ADMIN; see ok().
class NamespaceThread {
 public:
  NamespaceThread();
  // Runs the tasks handed over before, then ends the thread.
  ~NamespaceThread();
  NamespaceThread(const NamespaceThread&) = delete;
  NamespaceThread& operator=(const NamespaceThread&) = delete;

  // Whether the namespace was made; without it no task runs.
  bool ok() const { return ok_; }

  // Runs `task` in the namespace and returns its result.
  template <typename F>
  auto Run(F task) -> decltype(task()) {
    using Result = decltype(task());
    auto packaged =
        std::make_shared<std::packaged_task<Result()>>(std::move(task));
    std::future<Result> result = packaged->get_future();
    Post([packaged] { (*packaged)(); });
    return result.get();
  }

 private:
  void Post(std::function<void()> task);
  void Loop(std::promise<bool> made);

  base::Mutex mu_;
  base::CondVar cv_;
  std::deque<std::function<void()>> tasks_ ABSL_GUARDED_BY(mu_);
  bool ending_ ABSL_GUARDED_BY(mu_) = false;
  // Set by the constructor, which waits for the thread to say.
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace platform::testing

#endif  // PLATFORM_NETWORK_EXTENSION_NAMESPACE_THREAD_H_
