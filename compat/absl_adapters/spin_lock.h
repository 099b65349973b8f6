// abseil's spin lock, for the few locks that an ordinary mutex cannot be: those
// taken in a signal handler, inside abseil's own blocking hooks (where an
// absl::Mutex would re-enter them), or while memory is allocated for a new
// thread. It is constant-initialised, never allocates, and when it must wait it
// waits in the kernel (a futex) rather than through abseil's scheduling hooks.
//
// abseil keeps the lock in an internal header; this file is the one place that
// names it (spin_lock_test.cc checks the exclusion, constant initialisation and
// the analysis attributes the callers rely on).

#ifndef COMPAT_ABSL_ADAPTERS_SPIN_LOCK_H_
#define COMPAT_ABSL_ADAPTERS_SPIN_LOCK_H_

#include "absl/base/const_init.h"
#include "absl/base/internal/spinlock.h"
#include "absl/base/thread_annotations.h"

namespace absl_adapters {

// A lock with clang's capability attribute: fields it protects are
// ABSL_GUARDED_BY it. Not recursive.
class ABSL_LOCKABLE SpinLock {
 public:
  constexpr SpinLock()
      : lock_(absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { lock_.Lock(); }
  bool TryLock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) {
    return lock_.TryLock();
  }
  void Unlock() ABSL_UNLOCK_FUNCTION() { lock_.Unlock(); }
  // Ends the process (with a raw-log line) unless some thread holds the lock.
  void AssertHeld() const ABSL_ASSERT_EXCLUSIVE_LOCK() { lock_.AssertHeld(); }

 private:
  absl::base_internal::SpinLock lock_;
};

// Holds a SpinLock for its scope.
class ABSL_SCOPED_LOCKABLE SpinLockHolder {
 public:
  explicit SpinLockHolder(SpinLock& lock) ABSL_EXCLUSIVE_LOCK_FUNCTION(lock)
      : lock_(lock) {
    lock_.Lock();
  }
  ~SpinLockHolder() ABSL_UNLOCK_FUNCTION() { lock_.Unlock(); }
  SpinLockHolder(const SpinLockHolder&) = delete;
  SpinLockHolder& operator=(const SpinLockHolder&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_SPIN_LOCK_H_
