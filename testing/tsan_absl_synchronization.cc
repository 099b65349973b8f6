// ThreadSanitizer support for the distribution's prebuilt abseil
// synchronization library.
//
// That library is not built with -fsanitize=thread, so on its own
// ThreadSanitizer sees neither absl::Mutex as a lock nor absl::CondVar and
// absl::Notification as synchronisation, and reports every access they guard
// as a race. This file is compiled into each test program of a ThreadSanitizer
// build only (through testing_main). It defines the out-of-line entry points of
// those classes, forwards each call to the library's own definition (found with
// dlsym(RTLD_NEXT)), and annotates it with ThreadSanitizer's mutex interface:
// the sanitizer then treats an absl::Mutex as the lock it is, for
// happens-before and for lock-order (potential deadlock) reports alike.
// Notification gets a plain release/acquire edge, and so does the release of
// an absl::Status record.
//
// abseil's own deadlock detector is switched off in these programs: its graph
// lives in memory ThreadSanitizer partly sees, which gives false reports, and
// the sanitizer checks lock order itself. The process runtime's
// --synch_deadlock_detection flag sets the same mode from its environment
// default when the program starts, in an order nobody controls: this shim wins.
// The tsan test preset sets VANTOR_SYNCH_DEADLOCK_DETECTION=0, and the shim
// sets it too (for programs run by hand), so the flag's default is "off" as
// well.
//
// Conditions evaluated inside the library (Mutex::Await, LockWhen) run while
// the sanitizer counts the lock as not held and may be reported; prefer CondVar
// loops in code that runs under ThreadSanitizer.

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "absl/base/config.h"
#include "absl/base/macros.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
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

namespace {

constexpr unsigned kRead = __tsan_mutex_read_lock;

// Runs `call` between `before` and `after`, passing on what it returns.
template <typename Before, typename Call, typename After>
decltype(auto) Between(Before before, Call call, After after) {
  before();
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    after();
  } else {
    decltype(auto) result = call();
    after();
    return result;
  }
}

// Brackets a call of the library that takes `mu` (for writing or reading).
template <typename Call>
decltype(auto) Locking(absl::Mutex* mu, unsigned flags, Call call) {
  return Between([&] { __tsan_mutex_pre_lock(mu, flags); }, call,
                 [&] { __tsan_mutex_post_lock(mu, flags, 0); });
}

// Brackets a call of the library that releases `mu` while it waits and holds
// it again when it returns.
template <typename Call>
decltype(auto) Waiting(absl::Mutex* mu, Call call) {
  return Between(
      [&] {
        __tsan_mutex_pre_unlock(mu, 0);
        __tsan_mutex_post_unlock(mu, 0);
      },
      call,
      [&] {
        __tsan_mutex_pre_lock(mu, 0);
        __tsan_mutex_post_lock(mu, 0, 0);
      });
}

// TryLock: tells the sanitizer whether the lock was taken.
template <typename Call>
bool Trying(absl::Mutex* mu, unsigned flags, Call call) {
  flags |= __tsan_mutex_try_lock;
  __tsan_mutex_pre_lock(mu, flags);
  const bool locked = call();
  __tsan_mutex_post_lock(
      mu, locked ? flags : flags | __tsan_mutex_try_lock_failed, 0);
  return locked;
}

void Unlocking(absl::Mutex* mu, unsigned flags) {
  __tsan_mutex_pre_unlock(mu, flags);
  __tsan_mutex_post_unlock(mu, flags);
}

const bool kAbslDeadlockDetectorOff = [] {
  // The process runtime's --synch_deadlock_detection takes its default from
  // this variable when the program starts, before or after this runs: set,
  // both agree on "off" in either order.
  setenv("VANTOR_SYNCH_DEADLOCK_DETECTION", "0", 1);
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  return true;
}();

}  // namespace

namespace absl {
ABSL_NAMESPACE_BEGIN

Mutex::~Mutex() {
  VT_REAL(void (*)(Mutex*), "5MutexD2Ev");
  __tsan_mutex_destroy(this, 0);
  real(this);
}

void Mutex::Lock() {
  VT_REAL(void (*)(Mutex*), "5Mutex4LockEv");
  Locking(this, 0, [&] { real(this); });
}

void Mutex::Unlock() {
  VT_REAL(void (*)(Mutex*), "5Mutex6UnlockEv");
  Unlocking(this, 0);
  real(this);
}

bool Mutex::TryLock() {
  VT_REAL(bool (*)(Mutex*), "5Mutex7TryLockEv");
  return Trying(this, 0, [&] { return real(this); });
}

void Mutex::ReaderLock() {
  VT_REAL(void (*)(Mutex*), "5Mutex10ReaderLockEv");
  Locking(this, kRead, [&] { real(this); });
}

void Mutex::ReaderUnlock() {
  VT_REAL(void (*)(Mutex*), "5Mutex12ReaderUnlockEv");
  Unlocking(this, kRead);
  real(this);
}

bool Mutex::ReaderTryLock() {
  VT_REAL(bool (*)(Mutex*), "5Mutex13ReaderTryLockEv");
  return Trying(this, kRead, [&] { return real(this); });
}

void Mutex::LockWhen(const Condition& cond) {
  VT_REAL(void (*)(Mutex*, const Condition&),
          "5Mutex8LockWhenERKNS0_9ConditionE");
  Locking(this, 0, [&] { real(this, cond); });
}

// The library's timed forms call its deadline forms through their exported
// names, which are the ones below: bracketing both would count one lock twice
// and leave it held after its unlock. So a timed form here is the deadline
// form, due `timeout` from now, as in the library.
bool Mutex::LockWhenWithTimeout(const Condition& cond, Duration timeout) {
  return LockWhenWithDeadline(cond, Now() + timeout);
}

bool Mutex::LockWhenWithDeadline(const Condition& cond, Time deadline) {
  VT_REAL(bool (*)(Mutex*, const Condition&, Time),
          "5Mutex20LockWhenWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  return Locking(this, 0, [&] { return real(this, cond, deadline); });
}

void Mutex::ReaderLockWhen(const Condition& cond) {
  VT_REAL(void (*)(Mutex*, const Condition&),
          "5Mutex14ReaderLockWhenERKNS0_9ConditionE");
  Locking(this, kRead, [&] { real(this, cond); });
}

void Mutex::Await(const Condition& cond) {
  VT_REAL(void (*)(Mutex*, const Condition&), "5Mutex5AwaitERKNS0_9ConditionE");
  Waiting(this, [&] { real(this, cond); });
}

bool Mutex::AwaitWithTimeout(const Condition& cond, Duration timeout) {
  return AwaitWithDeadline(cond, Now() + timeout);
}

bool Mutex::AwaitWithDeadline(const Condition& cond, Time deadline) {
  VT_REAL(bool (*)(Mutex*, const Condition&, Time),
          "5Mutex17AwaitWithDeadlineERKNS0_9ConditionENS0_4TimeE");
  return Waiting(this, [&] { return real(this, cond, deadline); });
}

void CondVar::Wait(Mutex* mu) {
  VT_REAL(void (*)(CondVar*, Mutex*), "7CondVar4WaitEPNS0_5MutexE");
  Waiting(mu, [&] { real(this, mu); });
}

bool CondVar::WaitWithTimeout(Mutex* mu, Duration timeout) {
  return WaitWithDeadline(mu, Now() + timeout);
}

bool CondVar::WaitWithDeadline(Mutex* mu, Time deadline) {
  VT_REAL(bool (*)(CondVar*, Mutex*, Time),
          "7CondVar16WaitWithDeadlineEPNS0_5MutexENS0_4TimeE");
  return Waiting(mu, [&] { return real(this, mu, deadline); });
}

// absl::Status copies share a reference-counted record; the library drops the
// count with an atomic the sanitizer cannot see, and the thread that drops the
// last reference deletes the record. Each drop publishes what its thread did
// with the record and takes in what the earlier drops published, so the
// deletion is ordered after every use.
void Status::UnrefNonInlined(uintptr_t rep) {
  VT_REAL(void (*)(uintptr_t), "6Status15UnrefNonInlinedEm");
  void* const record = reinterpret_cast<void*>(rep);
  __tsan_release(record);
  __tsan_acquire(record);
  real(rep);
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
