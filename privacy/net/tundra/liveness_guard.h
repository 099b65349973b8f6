#ifndef PRIVACY_NET_TUNDRA_LIVENESS_GUARD_H_
#define PRIVACY_NET_TUNDRA_LIVENESS_GUARD_H_

#include <memory>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace privacy::tundra {

// Lets callbacks that may outlive their owner (timer expiries, HTTP replies
// posted to a looper) reach it only while it lives. The owner keeps the guard
// in a shared pointer, callbacks capture a copy, and the owner's destructor
// calls Invalidate() before it tears anything down.
//
//   guard_ = std::make_shared<LivenessGuard<Session>>(this);
//   ... [guard = guard_] { guard->Run([](Session* s) { s->Expired(); }); }
//
// Invalidate() waits for a call that is running, so the owner must not hold a
// lock that such a call needs.
template <typename Owner>
class LivenessGuard {
 public:
  explicit LivenessGuard(Owner* owner) : owner_(owner) {}

  LivenessGuard(const LivenessGuard&) = delete;
  LivenessGuard& operator=(const LivenessGuard&) = delete;

  // Calls `fn` with the owner while it lives; returns whether it did.
  template <typename Fn>
  bool Run(Fn&& fn) {
    absl::MutexLock lock(&mutex_);
    if (owner_ == nullptr) return false;
    std::forward<Fn>(fn)(owner_);
    return true;
  }

  // From now on Run() does nothing. Returns once no call is running.
  void Invalidate() {
    absl::MutexLock lock(&mutex_);
    owner_ = nullptr;
  }

 private:
  absl::Mutex mutex_;
  Owner* owner_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_LIVENESS_GUARD_H_
