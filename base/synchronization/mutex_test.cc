#include "base/synchronization/mutex.h"

#include <future>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace {

// Shared state under one lock, as product code holds it.
struct Guarded {
  base::Mutex mu;
  base::CondVar changed;
  int count ABSL_GUARDED_BY(mu) = 0;
  bool ready ABSL_GUARDED_BY(mu) = false;

  void SetReady() {
    base::MutexLock lock(mu);
    ready = true;
    changed.SignalAll();
  }
};

TEST(MutexTest, ExcludesOtherThreads) {
  Guarded g;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&g] {
      for (int i = 0; i < kRounds; ++i) {
        base::MutexLock lock(g.mu);
        ++g.count;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  base::MutexLock lock(g.mu);
  EXPECT_EQ(g.count, kThreads * kRounds);
}

TEST(MutexDeathTest, AssertHeldPassesOnlyOnTheHoldingThread) {
  Guarded g;
  {
    base::MutexLock lock(g.mu);
    g.mu.AssertHeld();
    lock.Unlock();
    EXPECT_DEATH(
        g.mu.AssertHeld(),
        "base::Mutex: AssertHeld by a thread that does not hold the lock");
    lock.Lock();
    g.mu.AssertHeld();
  }
  // Held by another thread, not by this one.
  base::MutexLock lock(g.mu);
  EXPECT_DEATH(
      std::thread([&g] { g.mu.AssertHeld(); }).join(),
      "base::Mutex: AssertHeld by a thread that does not hold the lock");
}

TEST(MutexTest, ScopeThatEndsUnlockedLeavesAnotherHolderAlone) {
  base::Mutex mu;
  std::promise<void> taken;
  std::promise<void> scope_ended;
  std::thread holder;
  {
    base::MutexLock lock(mu);
    lock.Unlock();
    holder = std::thread([&] {
      base::MutexLock held(mu);
      taken.set_value();
      scope_ended.get_future().wait();
      mu.AssertHeld();  // Still its own, whatever the other scope did on the
                        // way out.
    });
    taken.get_future().wait();
  }
  scope_ended.set_value();
  holder.join();
}

// What the analysis rejects at compile time where it can see it; at run time
// the lock stops it too.
void LockTwice() ABSL_NO_THREAD_SAFETY_ANALYSIS {
  base::Mutex mu;
  mu.Lock();
  mu.Lock();
}

TEST(MutexDeathTest, TakingItAgainOnTheHoldingThreadIsFatal) {
  EXPECT_DEATH(LockTwice(),
               "base::Mutex: Lock by the thread that holds the lock already "
               "\\(it is not recursive\\)");
}

TEST(CondVarTest, WaitReleasesTheLockAndHoldsItAgainOnReturn) {
  Guarded g;
  std::thread signaller;
  base::MutexLock lock(g.mu);
  g.changed.Wait(g.mu, [&] {
    g.mu.AssertHeld();  // Also after every wake-up.
    // The signaller can set the flag only while the wait has let go of the
    // lock.
    if (!signaller.joinable()) signaller = std::thread([&g] { g.SetReady(); });
    return g.ready;
  });
  g.mu.AssertHeld();
  lock.Unlock();
  signaller.join();
}

TEST(CondVarTest, WaitForReturnsWhatThePredicateSaidLast) {
  struct Case {
    const char* name;
    absl::Duration timeout;
    bool signalled;  // a thread makes the predicate true while the wait blocks
    bool expected;
  };
  const Case cases[] = {
      {"zero timeout, false", absl::ZeroDuration(), false, false},
      {"negative timeout, false", absl::Seconds(-1), false, false},
      // Far beyond the steady clock's range: must not wrap round into the past.
      {"huge finite timeout, signalled", absl::Hours(24 * 365 * 1000), true,
       true},
      {"a minute, signalled", absl::Minutes(1), true, true},
      {"infinite timeout, signalled", absl::InfiniteDuration(), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded g;
    std::thread signaller;
    base::MutexLock lock(g.mu);
    const bool result = g.changed.WaitFor(g.mu, c.timeout, [&] {
      g.mu.AssertHeld();
      if (c.signalled && !signaller.joinable())
        signaller = std::thread([&g] { g.SetReady(); });
      return g.ready;
    });
    EXPECT_EQ(result, c.expected);
    g.mu.AssertHeld();
    lock.Unlock();
    if (signaller.joinable()) signaller.join();
  }
}

TEST(CondVarTest, WaitForWithATruePredicateReturnsAtOnce) {
  Guarded g;
  g.SetReady();
  base::MutexLock lock(g.mu);
  EXPECT_TRUE(g.changed.WaitFor(g.mu, absl::ZeroDuration(), [&] {
    g.mu.AssertHeld();
    return g.ready;
  }));
}

}  // namespace
