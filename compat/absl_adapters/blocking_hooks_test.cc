/*
 * Pins the hooks' function types at compile time and drives the adapters on threads it starts
 * itself, so each test begins on a thread with no abseil identity yet. Together the tests cover
 * making and finding an identity, waking a waiter from its own thread and from another, timing out
 * on a past deadline, and counting a wait in a blocked counter.
 */
#include "compat/absl_adapters/blocking_hooks.h"

#include <atomic>
#include <thread>
#include <type_traits>

#include "absl/base/config.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace {

using absl_adapters::KernelTimeout;
using absl_adapters::ThreadIdentity;

// A program replaces abseil's hooks by defining functions of exactly these
// types.
static_assert(std::is_same_v<
              decltype(&ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemPost)),
              void (*)(ThreadIdentity*)>);
static_assert(std::is_same_v<
              decltype(&ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemWait)),
              bool (*)(KernelTimeout)>);
static_assert(
    std::is_same_v<decltype(&ABSL_INTERNAL_C_SYMBOL(AbslInternalSleepFor)),
                   void (*)(absl::Duration)>);

TEST(BlockingHooksAdapterTest, IdentityIsMadeOnceAndThenFound) {
  // A new thread is needed so that the first check can see no identity.
  std::thread([] {
    EXPECT_EQ(absl_adapters::CurrentThreadIdentityIfPresent(), nullptr);
    ThreadIdentity* identity =
        absl_adapters::GetOrCreateCurrentThreadIdentity();
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(absl_adapters::GetOrCreateCurrentThreadIdentity(), identity);
    EXPECT_EQ(absl_adapters::CurrentThreadIdentityIfPresent(), identity);
  }).join();
}

// The waiter counts wake-ups: one posted before the wait ends it at once; a
// deadline already past ends it unwoken.
TEST(BlockingHooksAdapterTest, WaiterWakesOnPostAndTimesOut) {
  std::thread([] {
    ThreadIdentity* self = absl_adapters::GetOrCreateCurrentThreadIdentity();
    // The Unix epoch is long past, so with no post pending the wait ends at once with false.
    EXPECT_FALSE(
        absl_adapters::WaitOnWaiter(self, KernelTimeout(absl::UnixEpoch())));
    absl_adapters::PostWaiter(self);
    // The earlier post is kept until a wait takes it, so even a wait with no deadline returns true
    // at once.
    EXPECT_TRUE(absl_adapters::WaitOnWaiter(self, KernelTimeout::Never()));
    absl_adapters::PokeWaiter(self);  // A nudge is no wake-up.
    // The post was used up and the poke adds none, so the count is zero again and the past
    // deadline ends the wait.
    EXPECT_FALSE(
        absl_adapters::WaitOnWaiter(self, KernelTimeout(absl::UnixEpoch())));
  }).join();
}

TEST(BlockingHooksAdapterTest, AnotherThreadWakesTheWaiter) {
  // Atomic, so the main thread reads the pointer only once the waiter thread has stored it.
  std::atomic<ThreadIdentity*> waiter_identity{nullptr};
  bool woken = false;
  std::thread waiter([&] {
    ThreadIdentity* self = absl_adapters::GetOrCreateCurrentThreadIdentity();
    waiter_identity.store(self);
    woken = absl_adapters::WaitOnWaiter(self, KernelTimeout::Never());
  });
  ThreadIdentity* identity = nullptr;
  // Spins until the waiter has published its identity. The post may still land before the wait
  // begins, which works because the waiter counts wake-ups.
  while ((identity = waiter_identity.load()) == nullptr)
    std::this_thread::yield();
  absl_adapters::PostWaiter(identity);
  // Joining before reading `woken` makes the waiter's write visible here.
  waiter.join();
  EXPECT_TRUE(woken);
}

// The wait bookkeeping counts the thread in its blocked counter while it waits.
TEST(BlockingHooksAdapterTest, WaitIsCountedInTheBlockedCounter) {
  std::thread([] {
    std::atomic<int> blocked{0};
    // The counter is set before the identity is fetched; the next check shows that the identity
    // carries it.
    absl_adapters::SetThreadBlockedCounter(&blocked);
    ThreadIdentity* self = absl_adapters::GetOrCreateCurrentThreadIdentity();
    EXPECT_EQ(absl_adapters::BlockedCounterOf(self), &blocked);
    absl_adapters::NoteWaitStart(self);
    EXPECT_EQ(blocked.load(), 1);
    absl_adapters::NoteWaitEnd(self);
    EXPECT_EQ(blocked.load(), 0);
    absl_adapters::SetThreadBlockedCounter(nullptr);
    EXPECT_EQ(absl_adapters::BlockedCounterOf(self), nullptr);
    absl_adapters::NoteWaitStart(self);  // Without a counter: nothing to count.
    absl_adapters::NoteWaitEnd(self);
  }).join();
  // A null identity gives null without touching any thread.
  EXPECT_EQ(absl_adapters::BlockedCounterOf(nullptr), nullptr);
}

}  // namespace
