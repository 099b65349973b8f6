/*
 * Gives the adapter's names to abseil's internal thread-identity, waiter and blocked-counter
 * functions. It also repeats the bookkeeping abseil's wait hook does around a wait. The
 * static_asserts pin the types of the identity fields that bookkeeping writes, so a change in
 * abseil fails the build instead of storing the wrong type.
 */
#include "compat/absl_adapters/blocking_hooks.h"

#include <new>
#include <type_traits>

#include "absl/synchronization/internal/create_thread_identity.h"
#include "absl/synchronization/internal/waiter.h"

namespace absl_adapters {

// The fields the wait bookkeeping writes, with the types it writes them as.
static_assert(
    std::is_same_v<decltype(ThreadIdentity::ticker), std::atomic<int>>);
static_assert(
    std::is_same_v<decltype(ThreadIdentity::wait_start), std::atomic<int>>);
static_assert(
    std::is_same_v<decltype(ThreadIdentity::is_idle), std::atomic<bool>>);
static_assert(std::is_same_v<decltype(ThreadIdentity::blocked_count_ptr),
                             std::atomic<int>*>);

using absl::synchronization_internal::Waiter;

ThreadIdentity* CurrentThreadIdentityIfPresent() {
  return absl::base_internal::CurrentThreadIdentityIfPresent();
}

ThreadIdentity* GetOrCreateCurrentThreadIdentity() {
  return absl::synchronization_internal::GetOrCreateCurrentThreadIdentity();
}

void InitWaiter(ThreadIdentity* identity) {
  // Constructs a fresh Waiter in place, in the storage GetWaiter finds inside the identity;
  // nothing is allocated.
  new (Waiter::GetWaiter(identity)) Waiter();
}

void PostWaiter(ThreadIdentity* identity) {
  Waiter::GetWaiter(identity)->Post();
}

void PokeWaiter(ThreadIdentity* identity) {
  Waiter::GetWaiter(identity)->Poke();
}

bool WaitOnWaiter(ThreadIdentity* identity, KernelTimeout deadline) {
  return Waiter::GetWaiter(identity)->Wait(deadline);
}

void NoteWaitStart(ThreadIdentity* identity) {
  // The start is the ticker but at least 1, so a wait in progress never reads as 0, the value
  // NoteWaitEnd stores. Example: a ticker of 0 stores 1, a ticker of 7 stores 7.
  const int ticker = identity->ticker.load(std::memory_order_relaxed);
  identity->wait_start.store(ticker < 2 ? 1 : ticker,
                             std::memory_order_relaxed);
  identity->is_idle.store(false, std::memory_order_relaxed);
  // The thread is counted only when a blocked counter was set for it. NoteWaitEnd makes the same
  // check, so the two stay balanced.
  if (identity->blocked_count_ptr != nullptr) {
    identity->blocked_count_ptr->fetch_add(1, std::memory_order_relaxed);
  }
}

void NoteWaitEnd(ThreadIdentity* identity) {
  if (identity->blocked_count_ptr != nullptr) {
    identity->blocked_count_ptr->fetch_sub(1, std::memory_order_relaxed);
  }
  // An idle thread would tell the memory allocator here that it is busy again;
  // the system allocator needs no word.
  identity->is_idle.store(false, std::memory_order_relaxed);
  identity->wait_start.store(0, std::memory_order_relaxed);
}

void SetThreadBlockedCounter(std::atomic<int>* counter) {
  absl::synchronization_internal::PerThreadSem::SetThreadBlockedCounter(
      counter);
}

std::atomic<int>* BlockedCounterOf(const ThreadIdentity* identity) {
  // A null identity gives null, for a thread that never blocked in abseil.
  return identity == nullptr ? nullptr : identity->blocked_count_ptr;
}

}  // namespace absl_adapters
