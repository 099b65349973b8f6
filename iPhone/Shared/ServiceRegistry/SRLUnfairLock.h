#ifndef IPHONE_SHARED_SERVICEREGISTRY_SRLUNFAIRLOCK_H_
#define IPHONE_SHARED_SERVICEREGISTRY_SRLUNFAIRLOCK_H_

#include <atomic>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

// A non-recursive lock that knows its owner, so that operations which require
// their caller to hold it can check: AssertOwner ends the process when the
// calling thread does not hold it.
class ABSL_LOCKABLE SRLUnfairLock {
 public:
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    mu_.Lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void Unlock() ABSL_UNLOCK_FUNCTION() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.Unlock();
  }
  void AssertOwner() const ABSL_ASSERT_EXCLUSIVE_LOCK();
  bool IsOwnedByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  absl::Mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

// Holds an SRLUnfairLock for its scope, also while an exception unwinds it.
class ABSL_SCOPED_LOCKABLE SRLUnfairLockGuard {
 public:
  explicit SRLUnfairLockGuard(SRLUnfairLock& lock)
      ABSL_EXCLUSIVE_LOCK_FUNCTION(lock)
      : lock_(lock) {
    lock_.Lock();
  }
  ~SRLUnfairLockGuard() ABSL_UNLOCK_FUNCTION() { lock_.Unlock(); }
  SRLUnfairLockGuard(const SRLUnfairLockGuard&) = delete;
  SRLUnfairLockGuard& operator=(const SRLUnfairLockGuard&) = delete;

 private:
  SRLUnfairLock& lock_;
};

#endif  // IPHONE_SHARED_SERVICEREGISTRY_SRLUNFAIRLOCK_H_
