// The project's lock, its scoped holder and a condition variable that waits on
// it.
//
//   base::Mutex mu_;
//   int count_ ABSL_GUARDED_BY(mu_) = 0;
//
//   void Counter::Add() {
//     base::MutexLock lock(mu_);
//     ++count_;
//   }
//
// Underneath is std::mutex (and std::condition_variable), which ThreadSanitizer
// sees in every program: the distribution's abseil is not built for the
// sanitizer, so an absl::Mutex is visible to it only where the test shim is
// linked. On top is clang's capability attribute, so that the thread-safety
// analysis (.ci/thread-safety) checks every ABSL_GUARDED_BY field and
// ABSL_EXCLUSIVE_LOCKS_REQUIRED function against the lock.
//
// The lock is not recursive: a function that runs with it held is named
// ...Locked and declared ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) rather than taking
// it again. Taking it again on the thread that holds it ends the process with a
// message, where a plain std::mutex would hang.

#ifndef BASE_SYNCHRONIZATION_MUTEX_H_
#define BASE_SYNCHRONIZATION_MUTEX_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"

namespace base {

class CondVar;

// A non-recursive mutual-exclusion lock that knows which thread holds it.
class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the calling thread holds the lock. Fatal when it holds it
  // already.
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    if (HeldByCaller()) [[unlikely]]
      FailHeldAlready();
    mu_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  // Lets go of the lock, which the calling thread holds.
  void Unlock() ABSL_UNLOCK_FUNCTION() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.unlock();
  }

  // Ends the process unless the calling thread holds the lock, and tells the
  // analysis that it does: for code it cannot follow, such as a lambda that
  // runs under its owner's lock (a condition variable's predicate).
  void AssertHeld() const ABSL_ASSERT_EXCLUSIVE_LOCK() {
    if (!HeldByCaller()) [[unlikely]]
      FailNotHeld();
  }

 private:
  friend class CondVar;

  // Only the holding thread can see its own id here: every other thread's last
  // store to owner_ on this lock precedes its Unlock, and the caller's own
  // stores are never hidden from it.
  bool HeldByCaller() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  [[noreturn]] static void FailHeldAlready();
  [[noreturn]] static void FailNotHeld();

  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

// Holds a Mutex for its scope. Unlock and Lock let go of it and take it back
// inside the scope (around a callback that must run unlocked, say); the end of
// the scope releases it only if it is held then.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ABSL_EXCLUSIVE_LOCK_FUNCTION(mu) : mu_(mu) {
    mu_.Lock();
  }
  ~MutexLock() ABSL_UNLOCK_FUNCTION() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() ABSL_UNLOCK_FUNCTION() {
    held_ = false;
    mu_.Unlock();
  }
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A condition variable for a Mutex. Every wait releases the lock, which the
// caller holds, while it blocks, and holds it again when it returns. A
// predicate runs with the lock held; one that reads guarded state says so to
// the analysis with mu.AssertHeld().
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Blocks until signalled, or woken spuriously.
  void Wait(Mutex& mu) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);

  // Blocks until `done()` is true.
  template <typename Predicate>
  void Wait(Mutex& mu, Predicate done) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    while (!done()) Wait(mu);
  }

  // Blocks until `done()` is true or `timeout` of real time has passed on the
  // steady clock, and returns what `done()` returned last. An infinite timeout
  // waits as Wait does; a zero or negative one only asks `done()`.
  template <typename Predicate>
  bool WaitFor(Mutex& mu, absl::Duration timeout, Predicate done)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    if (timeout == absl::InfiniteDuration()) {
      Wait(mu, done);
      return true;
    }
    const std::chrono::steady_clock::time_point deadline =
        DeadlineAfter(timeout);
    while (!done()) {
      if (!WaitUntil(mu, deadline)) return done();
    }
    return true;
  }

  // Wakes one waiter / every waiter. The caller need not hold the lock.
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  static std::chrono::steady_clock::time_point DeadlineAfter(
      absl::Duration timeout);
  // One wait that ends by `deadline` at the latest: false when it ended by the
  // deadline.
  bool WaitUntil(Mutex& mu, std::chrono::steady_clock::time_point deadline)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);

  std::condition_variable cv_;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_MUTEX_H_
