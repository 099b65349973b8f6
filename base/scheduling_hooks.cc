// abseil's replaceable blocking hooks. The distribution's abseil defines them
// weakly and calls them through the dynamic linker, so these definitions,
// linked into the program, take their place in every thread. A thread with no
// schedulable (every thread of this system) waits and wakes on abseil's own
// waiter, yields with sched_yield() and sleeps with nanosleep.

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "absl/base/attributes.h"
#include "absl/base/config.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/scheduling.h"
#include "compat/absl_adapters/blocking_hooks.h"
#include "compat/absl_adapters/spin_lock.h"

namespace {

using absl_adapters::KernelTimeout;
using absl_adapters::ThreadIdentity;
using base::scheduling::Domain;
using base::scheduling::Downcalls;
using base::scheduling::internal::CurrentStateIfPresent;
using base::scheduling::internal::GetHookCalls;
using base::scheduling::internal::ThreadSchedulingState;

// A null state (a thread with no scheduling state) counts as having no schedulable; otherwise the
// pointer is read under the state's spin lock.
bool HasSchedulable(ThreadSchedulingState* state) {
  if (state == nullptr) return false;
  absl_adapters::SpinLockHolder lock(state->schedulable_lock);
  return state->schedulable != nullptr;
}

// A sleep this short never hands the processor over.
bool LongEnoughToBlock(absl::Duration duration) {
  // IDivDuration returns the whole seconds and leaves the remainder in `duration`: 3 µs gives 0
  // and 3000 ns (false), 5 µs gives 0 and 5000 ns (true), -3 s gives -3 (false).
  int64_t seconds = absl::IDivDuration(duration, absl::Seconds(1), &duration);
  return seconds > 0 || (seconds == 0 && duration >= absl::Nanoseconds(5000));
}

}  // namespace

extern "C" {

// Initialisation and poke both go straight to abseil's own waiter, whether or not the thread has a
// schedulable.
void AbslInternalPerThreadSemInit(ThreadIdentity* identity) {
  absl_adapters::InitWaiter(identity);
}

void AbslInternalPerThreadSemPoke(ThreadIdentity* identity) {
  absl_adapters::PokeWaiter(identity);
}

void ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemPost)(
    ThreadIdentity* identity) {
  GetHookCalls().sem_post.fetch_add(1, std::memory_order_relaxed);
  // The schedulable is tested and posted under one hold of its lock, so the pointer checked is the
  // one posted to the scheduler.
  if (ThreadSchedulingState* state =
          base::scheduling::internal::StateWithSchedulable(identity)) {
    absl_adapters::SpinLockHolder lock(state->schedulable_lock);
    if (state->schedulable != nullptr) {
      Downcalls::Post(state->schedulable);
      return;
    }
  }
  // No state or no schedulable: the post goes to the waiter that WaitOnWaiter blocks on.
  absl_adapters::PostWaiter(identity);
}

bool ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemWait)(KernelTimeout t) {
  GetHookCalls().sem_wait.fetch_add(1, std::memory_order_relaxed);
  ThreadIdentity* identity = absl_adapters::GetOrCreateCurrentThreadIdentity();
  // The wait start and end notes bracket both paths, so they stay paired whichever one runs; the
  // result is true when woken and false when the timeout expires.
  absl_adapters::NoteWaitStart(identity);
  const bool woken = HasSchedulable(CurrentStateIfPresent())
                         ? Downcalls::UserSchedule(false, t)
                         : absl_adapters::WaitOnWaiter(identity, t);
  absl_adapters::NoteWaitEnd(identity);
  return woken;
}

void ABSL_INTERNAL_C_SYMBOL(AbslInternalMutexYield)() {
  GetHookCalls().mutex_yield.fetch_add(1, std::memory_order_relaxed);
  ThreadSchedulingState* state = CurrentStateIfPresent();
  // HasSchedulable is false for a null state, so the rescheduling depth is read only when the
  // state exists; any failed condition falls back to the kernel yield.
  if (absl_adapters::CurrentThreadIdentityIfPresent() != nullptr &&
      HasSchedulable(state) && state->rescheduling_disabled_depth == 0) {
    Downcalls::UserSchedule(true, KernelTimeout::Never());
    return;
  }
  sched_yield();
}

void ABSL_INTERNAL_C_SYMBOL(AbslInternalSleepFor)(absl::Duration duration) {
  GetHookCalls().sleep_for.fetch_add(1, std::memory_order_relaxed);
  // Null when the thread has no identity or no counter; otherwise the counter is raised for the
  // whole sleep and lowered at the end.
  std::atomic<int>* blocked = absl_adapters::BlockedCounterOf(
      absl_adapters::CurrentThreadIdentityIfPresent());
  if (blocked != nullptr) blocked->fetch_add(1, std::memory_order_relaxed);
  // Kept in `region` so the leave below pairs with the enter even if the thread's schedulable
  // changes during the sleep.
  const bool region =
      LongEnoughToBlock(duration) && HasSchedulable(CurrentStateIfPresent());
  if (region) base::scheduling::internal::EnterPotentiallyBlockingRegion();
  while (duration > absl::ZeroDuration()) {
    absl::Duration chunk = duration;
    // nanosleep cannot take an infinite time, so it sleeps max time_t seconds per chunk, and since
    // an infinite duration is never reduced the loop never ends.
    if (chunk == absl::InfiniteDuration()) {
      chunk = absl::Seconds(std::numeric_limits<time_t>::max());
    }
    timespec sleep_time = absl::ToTimespec(chunk);
    // nanosleep writes the unslept time back into sleep_time, so an EINTR resumes with only the
    // remainder; any other error ends this chunk.
    while (nanosleep(&sleep_time, &sleep_time) != 0 && errno == EINTR) {
    }
    // A finite chunk equals the whole duration, so one pass takes it to zero and ends the loop.
    if (duration != absl::InfiniteDuration()) duration -= chunk;
  }
  if (region) base::scheduling::internal::LeavePotentiallyBlockingRegion();
  if (blocked != nullptr) blocked->fetch_sub(1, std::memory_order_relaxed);
}

// Static-initialisation guard waits and the rescheduling switches; nothing in
// this system calls them.
void __vantor_cxa_guard_acquire_begin() {
  // guard_depth counts nested guard waits; acquire_begin opens a region that acquire_end closes,
  // and release_end undoes the depth increment.
  ++base::scheduling::internal::CurrentState()->guard_depth;
  base::scheduling::internal::EnterPotentiallyBlockingRegion();
}

void __vantor_cxa_guard_acquire_end() {
  base::scheduling::internal::LeavePotentiallyBlockingRegion();
}

void __vantor_cxa_guard_release_end() {
  --base::scheduling::internal::CurrentState()->guard_depth;
}

bool __vantor_disable_rescheduling() {
  // Returns whether the depth was raised: a thread without an identity gets false, and enable
  // lowers the depth only when passed true, so callers hand the result back.
  if (absl_adapters::CurrentThreadIdentityIfPresent() == nullptr) {
    return false;
  }
  ++base::scheduling::internal::CurrentState()->rescheduling_disabled_depth;
  return true;
}

void __vantor_enable_rescheduling(bool disabled) {
  if (disabled) {
    --base::scheduling::internal::CurrentState()->rescheduling_disabled_depth;
  }
}

}  // extern "C"
