// ThreadSanitizer support for the distribution's prebuilt abseil
// synchronization library.
//
// That library is not built with -fsanitize=thread, so ThreadSanitizer cannot
// see that absl::Mutex, absl::CondVar and absl::Notification order memory
// accesses, and reports every access guarded by them as a race. This file is
// compiled into each test program of a ThreadSanitizer build only. It defines
// the out-of-line entry points of those classes, forwards each call to the
// library's own definition (found with dlsym(RTLD_NEXT)), and tells
// ThreadSanitizer about the happens-before edge the call makes: a release
// before anything that lets another thread in (unlock, wait, notify), an
// acquire after anything that gets in (lock, wait, await). The edges only add
// ordering, so they cannot cause reports; they model a mutex exactly for
// happens-before, but not for lock-order (deadlock) checking.
//
// Conditions evaluated inside the library (Mutex::Await, LockWhen) may read
// guarded state before the acquire is visible; prefer CondVar loops in code
// that runs under ThreadSanitizer.

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "absl/base/config.h"
#include "absl/base/macros.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"

#if !ABSL_OPTION_USE_INLINE_NAMESPACE
#error "The symbol names below assume abseil's inline namespace."
#endif

namespace {

// "_ZN4absl7debian3" (or "_ZNK..." for const members) followed by `rest`;
// substitutions in `rest` (S0_, NS0_) refer to absl::<inline namespace>
// whatever its name.
std::string AbslSymbol(bool is_const, const char* rest) {
  const std::string inline_namespace =
      ABSL_INTERNAL_TOKEN_STR(ABSL_OPTION_INLINE_NAMESPACE_NAME);
  return std::string(is_const ? "_ZNK4absl" : "_ZN4absl") +
         std::to_string(inline_namespace.size()) + inline_namespace + rest;
}

template <typename Fn>
Fn Real(bool is_const, const char* rest) {
  const std::string name = AbslSymbol(is_const, rest);
  void* symbol = dlsym(RTLD_NEXT, name.c_str());
  if (symbol == nullptr) {
    std::fprintf(stderr, "tsan_absl_synchronization: %s not found\n",
                 name.c_str());
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

#define VT_REAL(type, rest) static const auto real = Real<type>(false, rest)
#define VT_REAL_CONST(type, rest) \
  static const auto real = Real<type>(true, rest)

namespace absl {
ABSL_NAMESPACE_BEGIN

void Mutex::Lock() {
  VT_REAL(void (*)(Mutex*), "5Mutex4LockEv");
  real(this);
  __tsan_acquire(this);
}

void Mutex::Unlock() {
  VT_REAL(void (*)(Mutex*), "5Mutex6UnlockEv");
  __tsan_release(this);
  real(this);
}

bool Mutex::TryLock() {
  VT_REAL(bool (*)(Mutex*), "5Mutex7TryLockEv");
  const bool locked = real(this);
  if (locked) __tsan_acquire(this);
  return locked;
}

void Mutex::ReaderLock() {
  VT_REAL(void (*)(Mutex*), "5Mutex10ReaderLockEv");
  real(this);
  __tsan_acquire(this);
}

void Mutex::ReaderUnlock() {
  VT_REAL(void (*)(Mutex*), "5Mutex12ReaderUnlockEv");
  __tsan_release(this);
  real(this);
}

bool Mutex::ReaderTryLock() {
  VT_REAL(bool (*)(Mutex*), "5Mutex13ReaderTryLockEv");
  const bool locked = real(this);
  if (locked) __tsan_acquire(this);
  return locked;
}

void Mutex::LockWhen(const Condition& cond) {
  VT_REAL(void (*)(Mutex*, const Condition&),
          "5Mutex8LockWhenERKNS0_9ConditionE");
  __tsan_acquire(this);
  real(this, cond);
  __tsan_acquire(this);
}

bool Mutex::LockWhenWithTimeout(const Condition& cond, Duration timeout) {
  VT_REAL(bool (*)(Mutex*, const Condition&, Duration),
          "5Mutex19LockWhenWithTimeoutERKNS0_9ConditionENS0_8DurationE");
  __tsan_acquire(this);
  const bool result = real(this, cond, timeout);
  __tsan_acquire(this);
  return result;
}

bool Mutex::LockWhenWithDeadline(const Condition& cond, Time deadline) {
  VT_REAL(bool (*)(Mutex*, const Condition&, Time),
          "5Mutex20LockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  __tsan_acquire(this);
  const bool result = real(this, cond, deadline);
  __tsan_acquire(this);
  return result;
}

void Mutex::ReaderLockWhen(const Condition& cond) {
  VT_REAL(void (*)(Mutex*, const Condition&),
          "5Mutex14ReaderLockWhenERKNS0_9ConditionE");
  __tsan_acquire(this);
  real(this, cond);
  __tsan_acquire(this);
}

void Mutex::Await(const Condition& cond) {
  VT_REAL(void (*)(Mutex*, const Condition&), "5Mutex5AwaitERKNS0_9ConditionE");
  __tsan_release(this);
  real(this, cond);
  __tsan_acquire(this);
}

bool Mutex::AwaitWithTimeout(const Condition& cond, Duration timeout) {
  VT_REAL(bool (*)(Mutex*, const Condition&, Duration),
          "5Mutex16AwaitWithTimeoutERKNS0_9ConditionENS0_8DurationE");
  __tsan_release(this);
  const bool result = real(this, cond, timeout);
  __tsan_acquire(this);
  return result;
}

bool Mutex::AwaitWithDeadline(const Condition& cond, Time deadline) {
  VT_REAL(bool (*)(Mutex*, const Condition&, Time),
          "5Mutex17AwaitWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  __tsan_release(this);
  const bool result = real(this, cond, deadline);
  __tsan_acquire(this);
  return result;
}

void CondVar::Wait(Mutex* mu) {
  VT_REAL(void (*)(CondVar*, Mutex*), "7CondVar4WaitEPNS0_5MutexE");
  __tsan_release(mu);
  real(this, mu);
  __tsan_acquire(mu);
}

bool CondVar::WaitWithTimeout(Mutex* mu, Duration timeout) {
  VT_REAL(bool (*)(CondVar*, Mutex*, Duration),
          "7CondVar15WaitWithTimeoutEPNS0_5MutexENS0_8DurationE");
  __tsan_release(mu);
  const bool result = real(this, mu, timeout);
  __tsan_acquire(mu);
  return result;
}

bool CondVar::WaitWithDeadline(Mutex* mu, Time deadline) {
  VT_REAL(bool (*)(CondVar*, Mutex*, Time),
          "7CondVar16WaitWithDeadlineEPNS0_5MutexENS0_4TimeE");
  __tsan_release(mu);
  const bool result = real(this, mu, deadline);
  __tsan_acquire(mu);
  return result;
}

void Notification::Notify() {
  VT_REAL(void (*)(Notification*), "12Notification6NotifyEv");
  __tsan_release(this);
  real(this);
}

void Notification::WaitForNotification() const {
  VT_REAL_CONST(void (*)(const Notification*),
                "12Notification19WaitForNotificationEv");
  real(this);
  __tsan_acquire(const_cast<Notification*>(this));
}

bool Notification::WaitForNotificationWithTimeout(Duration timeout) const {
  VT_REAL_CONST(
      bool (*)(const Notification*, Duration),
      "12Notification30WaitForNotificationWithTimeoutENS0_8DurationE");
  const bool notified = real(this, timeout);
  __tsan_acquire(const_cast<Notification*>(this));
  return notified;
}

bool Notification::WaitForNotificationWithDeadline(Time deadline) const {
  VT_REAL_CONST(bool (*)(const Notification*, Time),
                "12Notification31WaitForNotificationWithDeadlineENS0_4TimeE");
  const bool notified = real(this, deadline);
  __tsan_acquire(const_cast<Notification*>(this));
  return notified;
}

ABSL_NAMESPACE_END
}  // namespace absl
