#ifndef PRIVACY_NET_TUNDRA_DATAPATH_CALLBACK_GUARD_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_CALLBACK_GUARD_H_

#include "absl/base/thread_annotations.h"
#include "absl/functional/function_ref.h"
#include "absl/synchronization/mutex.h"

namespace privacy::tundra::datapath {

// Lets callbacks that can outlive their owner, such as engine timer expiries
// already on their way, reach it only while it exists. The owner shares the
// guard with every such callback and closes it first thing in its destructor.
class CallbackGuard {
 public:
  // Runs `callback` unless the guard is closed. The owner's destruction waits
  // for a running callback, so the callback may use the whole owner.
  void Run(absl::FunctionRef<void()> callback) {
    absl::MutexLock lock(&mutex_);
    if (open_) callback();
  }

  // From now on Run does nothing. Must not be called from inside Run.
  void Close() {
    absl::MutexLock lock(&mutex_);
    open_ = false;
  }

 private:
  absl::Mutex mutex_;
  bool open_ ABSL_GUARDED_BY(mutex_) = true;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_CALLBACK_GUARD_H_
