// What a program needs to take the place of abseil's blocking hooks (the
// functions through which absl::Mutex and absl::SleepFor block, wake, yield and
// sleep): the per-thread identity abseil keeps for every thread that blocked in
// it, the deadline type the wait hook receives, the default waiter the hooks
// fall back to, and the bookkeeping abseil's own wait hook does around a wait.
//
// The distribution's abseil declares the hooks weak and calls them through the
// dynamic linker; a program's definitions, written with the types below,
// replace them:
//
//   extern "C" bool ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemWait)(absl_adapters::KernelTimeout t) {...}
//
// abseil keeps all of this in internal headers; this file is the one place that
// includes them (blocking_hooks_test.cc pins the hooks' signatures and the
// identity's fields, and checks the waiter's behaviour).

#ifndef COMPAT_ABSL_ADAPTERS_BLOCKING_HOOKS_H_
#define COMPAT_ABSL_ADAPTERS_BLOCKING_HOOKS_H_

#include <atomic>

#include "absl/base/internal/thread_identity.h"
#include "absl/synchronization/internal/kernel_timeout.h"
#include "absl/synchronization/internal/per_thread_sem.h"  // IWYU pragma: export (the hooks' declarations)

namespace absl_adapters {

// abseil's record of a thread that blocked in it; made on the thread's first
// block, kept until it exits.
using ThreadIdentity = absl::base_internal::ThreadIdentity;
// The deadline of a wait: a point in time, or never (KernelTimeout::Never()).
using KernelTimeout = absl::synchronization_internal::KernelTimeout;

// The calling thread's identity, or null when it never blocked in abseil.
ThreadIdentity* CurrentThreadIdentityIfPresent();
// The calling thread's identity, made now if need be.
ThreadIdentity* GetOrCreateCurrentThreadIdentity();

// abseil's default waiter of a thread, which lives inside its identity: prepare
// it for a new identity, wake its thread, nudge it (a waiter that idles may go
// to sleep harder), and wait on the calling thread's own (`identity` is the
// caller's) until woken (true) or until the deadline (false).
void InitWaiter(ThreadIdentity* identity);
void PostWaiter(ThreadIdentity* identity);
void PokeWaiter(ThreadIdentity* identity);
bool WaitOnWaiter(ThreadIdentity* identity, KernelTimeout deadline);

// Around a wait of the calling thread, as abseil's own wait hook does: marks
// the wait's start for abseil's idle detection and counts the thread in its
// blocked counter (when one is set), then undoes both.
void NoteWaitStart(ThreadIdentity* identity);
void NoteWaitEnd(ThreadIdentity* identity);

// The counter that the calling thread's blocks in abseil increase while they
// last (null for none): a test sees a thread blocked on an absl::Mutex through
// it. BlockedCounterOf(identity) is that thread's, read by its sleep hook.
void SetThreadBlockedCounter(std::atomic<int>* counter);
std::atomic<int>* BlockedCounterOf(const ThreadIdentity* identity);

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_BLOCKING_HOOKS_H_
