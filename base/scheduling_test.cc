/*
 * Tests the scheduling core through a TestDomain that only records its callbacks and a
 * FifoScheduler root, and calls the abseil hook definitions directly through C declarations.
 * Covers posting, blocking and its runnable_count arithmetic, fatal misuse, deferred calls, the
 * domain list, and the hooks' fallbacks. Hooks that read the calling thread's schedulable run
 * inside OnThreadWith, which binds one to a fresh thread and clears it before the thread ends.
 * Each test creates its root with new and ends by deleting its schedulables before calling
 * Release() on the root.
 */
#include "base/scheduling.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "compat/absl_adapters/blocking_hooks.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

extern "C" {
// Declared here with C linkage so the tests call the hook definitions directly, not through
// abseil.
bool ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemWait)(
    absl_adapters::KernelTimeout t);
void ABSL_INTERNAL_C_SYMBOL(AbslInternalMutexYield)();
void ABSL_INTERNAL_C_SYMBOL(AbslInternalSleepFor)(absl::Duration duration);
bool __vantor_disable_rescheduling();
void __vantor_enable_rescheduling(bool disabled);
}

namespace base {
namespace scheduling {
namespace {

using ::testing::ElementsAre;

// Records each callback so tests can count entries, blocks and regions. Block and SwitchTo always
// report a wakeup (true), and Donate always declines.
class TestDomain : public Domain {
 public:
  TestDomain() : Domain("test", 2) {}
  void Shutdown() override {}
  void Run(Schedulable* s) override { runs.push_back(s); }
  bool Block(Schedulable*, KernelTimeout) override {
    ++blocks;
    return true;
  }
  bool SwitchTo(Schedulable*, Schedulable* next, KernelTimeout) override {
    switches.push_back(next);
    return true;
  }
  void EnteringScheduler(Schedulable*) override { ++entering; }
  void DomainStartPotentiallyBlockingRegion(Schedulable*) override {
    ++region_starts;
  }
  void DomainFinishPotentiallyBlockingRegion(Schedulable*) override {
    ++region_finishes;
  }
  bool Donate(Schedulable*, Schedulable*, std::function<void()>*) override {
    return false;
  }

  std::vector<Schedulable*> runs;
  std::vector<Schedulable*> switches;
  int blocks = 0;
  int entering = 0;
  int region_starts = 0;
  int region_finishes = 0;
};

// Runs what became runnable first; `on_pick` runs inside each decision.
class FifoScheduler : public Scheduler {
 public:
  // One managing slot for the scheduler's whole life, created here and deleted in the destructor;
  // Enqueue hands the same slot back for every schedulable, which is what the first test compares
  // managing_slot against.
  explicit FifoScheduler(Domain* domain) : Scheduler(domain) {
    slot_ = NewManagingSlot();
  }
  Schedulable* Enqueue(Schedulable* s) override {
    queue_.push_back(s);
    return slot_;
  }
  Schedulable* PickNext(Schedulable*, Schedulable* previous,
                        bool previous_runnable) override {
    if (on_pick) on_pick();
    // A still-runnable previous goes to the tail, so a yield with nothing else queued picks the
    // same schedulable again; an empty queue yields nullptr, meaning nothing to run.
    if (previous != nullptr && previous_runnable) queue_.push_back(previous);
    if (queue_.empty()) return nullptr;
    Schedulable* next = queue_.front();
    queue_.pop_front();
    return next;
  }
  bool StopRunning(Schedulable*, Schedulable*, bool) override {
    // The running schedulable is asked to stop only when another is waiting.
    return !queue_.empty();
  }
  ~FifoScheduler() override { DeleteManagingSlot(slot_); }
  Schedulable* slot() const { return slot_; }
  std::function<void()> on_pick;

 private:
  Schedulable* slot_;
  std::deque<Schedulable*> queue_;
};

// Runs `body` on a thread of its own whose schedulable is `schedulable`.
void OnThreadWith(Schedulable* schedulable, const std::function<void()>& body) {
  // join() returns only after body finishes, so the thread never outlives the referenced
  // `schedulable` and `body`.
  std::thread([&] {
    Domain::SetCurrentThreadSchedulable(schedulable);
    body();
    Domain::SetCurrentThreadSchedulable(nullptr);
  }).join();
}

TEST(SchedulingTest, PostMakesARunnableRunAndBlockingParksIt) {
  TestDomain domain;
  FifoScheduler* root = new FifoScheduler(&domain);
  Schedulable* a = root->NewManagedSchedulable(Schedulable::kRunnable);
  // A new runnable starts at -1; the Post below calls Run once and brings the count to 0.
  EXPECT_EQ(a->runnable_count.load(), -1);
  Downcalls::Post(a);
  EXPECT_THAT(domain.runs, ElementsAre(a));
  EXPECT_EQ(a->managing_slot, root->slot());
  EXPECT_EQ(a->runnable_count.load(), 0);

  OnThreadWith(a, [&] {
    // With nothing else queued, the blocking decision enters the scheduler once, calls Block once,
    // and leaves `a` without a managing slot.
    EXPECT_TRUE(Downcalls::UserSchedule(false, KernelTimeout::Never()));
  });
  EXPECT_EQ(domain.entering, 1);
  EXPECT_EQ(domain.blocks, 1);
  EXPECT_EQ(a->managing_slot, nullptr);
  DeleteSchedulable(a);
  root->Release();
}

TEST(SchedulingTest, BlockAndWakeBalance) {
  TestDomain domain;
  FifoScheduler* root = new FifoScheduler(&domain);
  Schedulable* a = root->NewManagedSchedulable(Schedulable::kRunnable);
  Downcalls::Post(a);
  // From 0, the observed block takes the count to -1 - kBlockDelta, below
  // kSynchronizeBlockMinCount, and the matching wakeup brings it back to exactly 0 and returns
  // `a`.
  EXPECT_EQ(Downcalls::DomainObservedBlocking(a), nullptr);
  EXPECT_EQ(a->runnable_count.load(), -1 - kBlockDelta);
  EXPECT_LT(a->runnable_count.load(), kSynchronizeBlockMinCount);
  EXPECT_EQ(Downcalls::DomainObservedWakeup(a), a);
  EXPECT_EQ(a->runnable_count.load(), 0);
  DeleteSchedulable(a);
  root->Release();
}

TEST(SchedulingDeathTest, UnmatchedWakeupEndsTheProcess) {
  TestDomain domain;
  FifoScheduler* root = new FifoScheduler(&domain);
  Schedulable* a = root->NewManagedSchedulable(Schedulable::kRunnable);
  // A wakeup with no block before it ends the process.
  EXPECT_DEATH(Downcalls::DomainObservedWakeup(a),
               "unmatched DomainObservedWakeup\\(\\)");
  DeleteSchedulable(a);
  root->Release();
}

TEST(SchedulingDeathTest, SecondRootSchedulerEndsTheProcess) {
  TestDomain domain;
  FifoScheduler* root = new FifoScheduler(&domain);
  // A domain accepts only one root scheduler; a second constructor on the same domain is fatal.
  EXPECT_DEATH(new FifoScheduler(&domain),
               "domain already has a root scheduler");
  root->Release();
}

TEST(SchedulingTest, DeferredCallsRunAfterTheOutermostDecisionLastFirst) {
  TestDomain domain;
  FifoScheduler* root = new FifoScheduler(&domain);
  std::vector<int> order;
  bool ran_inside = false;
  // Both calls are queued inside PickNext; ran_inside false shows neither ran there, and the 2, 1
  // order shows they run last-queued first once the outermost decision ends.
  root->on_pick = [&] {
    Downcalls::RunWhenSchedulingAllowed(
        [](void* o) { static_cast<std::vector<int>*>(o)->push_back(1); },
        &order);
    Downcalls::RunWhenSchedulingAllowed(
        [](void* o) { static_cast<std::vector<int>*>(o)->push_back(2); },
        &order);
    ran_inside = !order.empty();
  };
  Schedulable* a = root->NewManagedSchedulable(Schedulable::kRunnable);
  Downcalls::Post(a);
  EXPECT_FALSE(ran_inside);
  EXPECT_THAT(order, ElementsAre(2, 1));
  // Outside a decision a call runs at once.
  root->on_pick = nullptr;
  Downcalls::RunWhenSchedulingAllowed(
      [](void* o) { static_cast<std::vector<int>*>(o)->push_back(3); }, &order);
  EXPECT_THAT(order, ElementsAre(2, 1, 3));
  DeleteSchedulable(a);
  root->Release();
}

TEST(SchedulingTest, DomainsAreListedWhileFullyConstructed) {
  std::vector<Domain*> seen;
  {
    TestDomain first;
    TestDomain second;
    // Only marked domains are listed, in construction order; the empty list after the block shows
    // destroyed domains leave it.
    first.MarkFullyConstructed();
    second.MarkFullyConstructed();
    Domain::Iterate([&](Domain* d) { seen.push_back(d); });
    EXPECT_THAT(seen, ElementsAre(&first, &second));
  }
  seen.clear();
  Domain::Iterate([&](Domain* d) { seen.push_back(d); });
  EXPECT_TRUE(seen.empty());
}

TEST(SchedulingHooksTest, PlainTimedWaitThatExpires) {
  // The thread has no schedulable, so the wait goes to abseil's waiter; an InfinitePast timeout
  // expires at once (false), and the counter is left at its starting 5.
  std::atomic<int> blocked{5};
  std::thread([&] {
    absl_adapters::SetThreadBlockedCounter(&blocked);
    EXPECT_FALSE(ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemWait)(
        KernelTimeout(absl::InfinitePast())));
  }).join();
  EXPECT_EQ(blocked.load(), 5);
}

TEST(SchedulingHooksTest, ShortSleepsEnterNoBlockingRegion) {
  TestDomain domain;
  FifoScheduler* root = new FifoScheduler(&domain);
  Schedulable* a = root->NewManagedSchedulable(Schedulable::kRunnable);
  OnThreadWith(a, [&] {
    // Zero and negative durations skip the sleep loop; 3 µs is 3000 ns, under the 5000 ns
    // threshold, so none of the three starts a region, while 5 µs starts and finishes exactly one.
    ABSL_INTERNAL_C_SYMBOL(AbslInternalSleepFor)(absl::ZeroDuration());
    ABSL_INTERNAL_C_SYMBOL(AbslInternalSleepFor)(absl::Seconds(-3));
    ABSL_INTERNAL_C_SYMBOL(AbslInternalSleepFor)(absl::Microseconds(3));
    EXPECT_EQ(domain.region_starts, 0);
    ABSL_INTERNAL_C_SYMBOL(AbslInternalSleepFor)(absl::Microseconds(5));
    EXPECT_EQ(domain.region_starts, 1);
    EXPECT_EQ(domain.region_finishes, 1);
  });
  DeleteSchedulable(a);
  root->Release();
}

TEST(SchedulingHooksTest, YieldWithReschedulingDisabledGoesToTheKernel) {
  TestDomain domain;
  FifoScheduler* root = new FifoScheduler(&domain);
  Schedulable* a = root->NewManagedSchedulable(Schedulable::kRunnable);
  Downcalls::Post(a);
  OnThreadWith(a, [&] {
    // While disabled, the yield goes to sched_yield() and never enters the scheduler; after
    // re-enabling, the same yield enters it once, and FIFO puts the runnable `a` back.
    const bool disabled = __vantor_disable_rescheduling();
    EXPECT_TRUE(disabled);
    ABSL_INTERNAL_C_SYMBOL(AbslInternalMutexYield)();
    EXPECT_EQ(domain.entering, 0);
    __vantor_enable_rescheduling(disabled);
    // Enabled again, a yield is a scheduling decision that keeps `a`.
    ABSL_INTERNAL_C_SYMBOL(AbslInternalMutexYield)();
    EXPECT_EQ(domain.entering, 1);
  });
  DeleteSchedulable(a);
  root->Release();
}

void Nothing(int) {}

TEST(SchedulingHooksTest, InterruptedSleepSleepsTheWholeTime) {
  // A real handler, not SIG_IGN, so each SIGUSR2 interrupts nanosleep with EINTR; the saved action
  // is restored at the end.
  struct sigaction action = {};
  action.sa_handler = Nothing;
  struct sigaction saved;
  ASSERT_EQ(sigaction(SIGUSR2, &action, &saved), 0);
  std::atomic<bool> started{false};
  absl::Duration slept;
  std::thread sleeper([&] {
    started = true;
    const absl::Time start = absl::Now();
    ABSL_INTERNAL_C_SYMBOL(AbslInternalSleepFor)(absl::Milliseconds(30));
    slept = absl::Now() - start;
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) pthread_kill(sleeper.native_handle(), SIGUSR2);
  sleeper.join();
  sigaction(SIGUSR2, &saved, nullptr);
  EXPECT_GE(slept, absl::Milliseconds(30));
}

}  // namespace
}  // namespace scheduling
}  // namespace base
