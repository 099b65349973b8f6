// Scheduling domains: an optional cooperative scheduling layer under abseil's
// blocking primitives. A thread may be given a Schedulable managed by a
// hierarchy of Schedulers in a Domain; a blocked thread then hands its
// processor to the scheduler instead of sleeping in the kernel, and wake-ups
// go through the scheduler. Domain and Scheduler are abstract: this system
// contains no implementation of them and never creates one, so every thread's
// schedulable stays null and abseil's hooks (scheduling_hooks.cc) take their
// plain paths.

#ifndef BASE_SCHEDULING_H_
#define BASE_SCHEDULING_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "compat/absl_adapters/blocking_hooks.h"
#include "compat/absl_adapters/spin_lock.h"

namespace base {
namespace scheduling {

class Domain;
class Scheduler;

using KernelTimeout = absl_adapters::KernelTimeout;

// A place in which a child scheduler runs (kSlot) or a runnable entity such as
// a thread (kRunnable). Made and freed only by the layer.
struct alignas(64) Schedulable {
  static constexpr int kSlot = 1;
  static constexpr int kRunnable = 2;

  Schedulable(Scheduler* scheduler, int type);

  // The domain it belongs to: its scheduler's, or for a top-level slot the
  // domain of the scheduler it manages.
  Domain* domain() const;

  int type;
  // 0 or more: runnable. Posting adds 1; blocking subtracts kBlockDelta and
  // the matching wake-up adds kWakeDelta.
  std::atomic<int> runnable_count{-1};
  Scheduler* scheduler;
  Schedulable* managing_slot = nullptr;
  Scheduler* managed_scheduler = nullptr;
  int reserved = 0;
};

inline constexpr int kBlockDelta = 2147483646;
inline constexpr int kWakeDelta = 2147483647;
inline constexpr int kSynchronizeBlockMinCount = -1073741824;

class Scheduler {
 public:
  // The root scheduler of `domain`.
  explicit Scheduler(Domain* domain);
  // A child of `parent` running in at most `num_slots` slots.
  Scheduler(Scheduler* parent, int num_slots);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  virtual Schedulable* NewManagedSchedulable(int type);
  virtual ~Scheduler();
  // A schedulable this scheduler manages became runnable: the slot that must
  // now be posted in turn, or null.
  virtual Schedulable* Enqueue(Schedulable* schedulable) = 0;
  // What runs next in `slot` after `previous`; null: nothing.
  virtual Schedulable* PickNext(Schedulable* slot, Schedulable* previous,
                                bool previous_runnable) = 0;
  // `child` stops running in `slot`: whether the slot stays busy.
  virtual bool StopRunning(Schedulable* slot, Schedulable* child,
                           bool child_runnable) = 0;
  virtual void DeleteManagedSchedulable(Schedulable* schedulable);
  virtual void NotifyOrphaned() {}

  void Orphan();
  void Release();
  Schedulable* NewManagingSlot();
  void DeleteManagingSlot(Schedulable* slot);
  void ScheduleAdditionalSlot(Schedulable* slot);

  Domain* domain() const { return domain_; }
  Scheduler* parent() const { return parent_; }
  int depth() const { return depth_; }
  int num_slots() const { return num_slots_; }
  bool orphaned() const { return orphaned_; }
  int references() const { return references_.load(); }

 private:
  friend class Domain;
  void Ref() { references_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the scheduler where rescheduling is allowed once the last
  // reference is gone.
  void Unref();

  Domain* const domain_;
  Scheduler* const parent_;
  const int depth_;
  const int num_slots_;
  std::atomic<int> references_{1};
  bool orphaned_ = false;
};

void DeleteSchedulable(Schedulable* schedulable);

struct DomainCounters {
  int64_t runs = 0;
  int64_t blocks = 0;
  int64_t switches = 0;
};

class Domain {
 public:
  Domain(std::string name, int num_slots);
  Domain(const Domain&) = delete;
  Domain& operator=(const Domain&) = delete;
  virtual ~Domain();

  // Not called by this layer.
  virtual void Shutdown() = 0;
  // Gives a processor to a schedulable chosen to run.
  virtual void Run(Schedulable* schedulable) = 0;
  // Parks the current thread's schedulable until resumed (true) or timed out.
  virtual bool Block(Schedulable* current, KernelTimeout timeout) = 0;
  // Runs `next` instead of the current thread and parks the current one.
  virtual bool SwitchTo(Schedulable* current, Schedulable* next,
                        KernelTimeout timeout) = 0;
  virtual void DomainStartPotentiallyBlockingRegion(Schedulable* current);
  virtual void DomainFinishPotentiallyBlockingRegion(Schedulable* current);
  virtual void EnteringScheduler(Schedulable* current) {}
  virtual void DomainTestDisableRescheduling() {}
  // Lets the current thread run `target` directly; on success `callback` is
  // what the thread calls to do so.
  virtual bool Donate(Schedulable* current, Schedulable* target,
                      std::function<void()>* callback) = 0;

  // Lists the domain (see Iterate).
  void MarkFullyConstructed();
  // Calls `function` for every listed domain, in listing order.
  static void Iterate(const std::function<void(Domain*)>& function);

  void set_root_scheduler(Scheduler* scheduler);
  Scheduler* root_scheduler() const { return root_scheduler_; }
  // The calling thread's schedulable (null: none).
  static void SetCurrentThreadSchedulable(Schedulable* schedulable);
  static Schedulable* CurrentThreadSchedulable();

  std::shared_ptr<DomainCounters> Counters() const { return counters_; }
  std::shared_ptr<DomainCounters> MutableCounters() { return counters_; }
  const std::string& name() const { return name_; }
  int num_slots() const { return num_slots_; }
  // The next decision starts from the root scheduler.
  void ScheduleNextFromRoot() { schedule_next_from_root_.fetch_add(1); }

 private:
  friend class Downcalls;
  std::shared_ptr<DomainCounters> counters_ =
      std::make_shared<DomainCounters>();
  const std::string name_;
  const int num_slots_;
  std::atomic<int> schedule_next_from_root_{0};
  Scheduler* root_scheduler_ = nullptr;
};

class Downcalls {
 public:
  static bool UserSchedule(bool yield, KernelTimeout timeout);
  static void Post(Schedulable* schedulable);
  static Schedulable* ScheduleNext(Schedulable* current, bool yield);
  static Schedulable* HierarchicalPostAndSchedule(Schedulable* schedulable,
                                                  int delta);
  static Schedulable* HierarchicalStopRunning(Schedulable* schedulable,
                                              bool yield, int depth);
  static Schedulable* DomainObservedBlocking(Schedulable* schedulable);
  static Schedulable* DomainObservedWakeup(Schedulable* schedulable);
  static Schedulable* DomainObservedTimeout(Schedulable* schedulable);
  // Inside a scheduling decision the call waits until the outermost decision
  // finishes (calls run last in, first out); elsewhere it runs now.
  static void RunWhenSchedulingAllowed(void (*function)(void*), void* argument);
};

class DomainThreadDonator {
 public:
  static void StartRegion();
  static bool ConsiderDonatingTo(Schedulable* schedulable);
  static bool HaveCandidate();
  static void FinishRegion();
  static bool AttemptDonation(Schedulable* schedulable);
  static void AbortPendingDonations();
};

namespace internal {

// The calling thread's scheduling state. Made on first need; the plain paths
// of the hooks never make it.
struct ThreadSchedulingState {
  // A spin lock, not a mutex: abseil's blocking hooks take it, where an
  // absl::Mutex would re-enter them.
  absl_adapters::SpinLock schedulable_lock;
  Schedulable* schedulable ABSL_GUARDED_BY(schedulable_lock) = nullptr;
  int rescheduling_disabled_depth = 0;
  int potentially_blocking_depth = 0;
  int state_bits = 0;
  int decision_depth = 0;
  int guard_depth = 0;
  absl_adapters::ThreadIdentity* identity = nullptr;
};

inline constexpr int kInsideBit = 1;
inline constexpr int kDrainingBit = 2;
inline constexpr int kPendingBit = 4;
inline constexpr int kSelfChosenBit = 8;

ThreadSchedulingState* CurrentStateIfPresent();
ThreadSchedulingState* CurrentState();
// The state of the thread that owns `identity`, when it has a schedulable.
ThreadSchedulingState* StateWithSchedulable(
    absl_adapters::ThreadIdentity* identity);

// Rescheduling stays disabled on the calling thread while one exists.
class SchedulingGuard {
 public:
  SchedulingGuard() { ++CurrentState()->rescheduling_disabled_depth; }
  ~SchedulingGuard() { --CurrentState()->rescheduling_disabled_depth; }
  SchedulingGuard(const SchedulingGuard&) = delete;
  SchedulingGuard& operator=(const SchedulingGuard&) = delete;
};

// How often each hook of abseil ran in this process.
struct HookCalls {
  std::atomic<int64_t> sem_wait{0};
  std::atomic<int64_t> sem_post{0};
  std::atomic<int64_t> mutex_yield{0};
  std::atomic<int64_t> sleep_for{0};
};
HookCalls& GetHookCalls();

// The potentially blocking region of a sleep or a static-initialisation wait.
void EnterPotentiallyBlockingRegion();
void LeavePotentiallyBlockingRegion();

}  // namespace internal
}  // namespace scheduling
}  // namespace base

namespace thread {
void InternalSetCurrentFiberName(const char* name);
const char* InternalGetCurrentFiberName();
}  // namespace thread
void Thread_Fiber_InitStreamz();

#endif  // BASE_SCHEDULING_H_
