/*
 * Tests the SpinLock adapter in three ways. Four threads each add 20000 to a counter under
 * SpinLockHolder, and no increment may be lost. TryLock from a second thread must fail only while
 * the lock is held. AssertHeld on a free lock must end the process with its message.
 */
#include "compat/absl_adapters/spin_lock.h"

#include <thread>
#include <vector>

#include "absl/base/attributes.h"
#include "gtest/gtest.h"

namespace {

// Constant-initialised: usable by code that runs before any constructor.
ABSL_CONST_INIT absl_adapters::SpinLock counter_lock;
int counter ABSL_GUARDED_BY(counter_lock) = 0;

TEST(SpinLockAdapterTest, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  {
    absl_adapters::SpinLockHolder hold(counter_lock);
    counter = 0;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kIncrements; ++i) {
        absl_adapters::SpinLockHolder hold(counter_lock);
        // The read and the write are separate steps, so without mutual exclusion two threads could
        // store the same value and the total would fall short.
        const int read = counter;
        counter = read + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  absl_adapters::SpinLockHolder hold(counter_lock);
  // 4 threads times 20000 increments gives 80000.
  EXPECT_EQ(counter, kThreads * kIncrements);
}

// Whether TryLock succeeds on another thread (which lets go again at once).
bool OtherThreadGetsIt(absl_adapters::SpinLock& lock) {
  bool got_it = false;
  std::thread([&] {
    if (lock.TryLock()) {
      got_it = true;
      lock.Unlock();
    }
  }).join();
  return got_it;
}

TEST(SpinLockAdapterTest, TryLockFailsWhileHeld) {
  absl_adapters::SpinLock lock;
  EXPECT_TRUE(OtherThreadGetsIt(lock));
  lock.Lock();
  EXPECT_FALSE(OtherThreadGetsIt(lock));
  lock.AssertHeld();
  lock.Unlock();
  EXPECT_TRUE(OtherThreadGetsIt(lock));
}

TEST(SpinLockAdapterTest, AssertHeldEndsTheProcessWhenFree) {
  absl_adapters::SpinLock lock;
  EXPECT_DEATH(lock.AssertHeld(), "should hold the lock");
}

}  // namespace
