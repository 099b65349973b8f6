/*
 * Keeps each thread's scheduling state and makes the scheduling decisions for threads that belong
 * to a Domain. A thread's ThreadSchedulingState is created on first need and freed at thread exit
 * by a thread_local owner. A thread that is given a schedulable is also entered in a registry
 * keyed by its abseil identity, so other threads can find it. Decisions walk the slot hierarchy
 * through managing_slot links and runnable_count transitions, asking each Scheduler to PickNext,
 * Enqueue or StopRunning. Every decision is bracketed by BeginDecision and FinishDecision. Work
 * queued through RunWhenSchedulingAllowed during a decision, such as scheduler deletion or slot
 * posting, runs only when the outermost decision finishes.
 */
#include "base/scheduling.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "absl/base/attributes.h"
#include "absl/base/config.h"
#include "absl/base/const_init.h"
#include "absl/debugging/leak_check.h"
#include "absl/log/check.h"
#include "absl/synchronization/mutex.h"
#include "base/per_thread.h"
#include "compat/absl_adapters/raw_logging.h"
#include "compat/absl_adapters/spin_lock.h"

#if defined(ABSL_HAVE_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace base {
namespace scheduling {
namespace internal {
namespace {

// Thread states that have a schedulable, by the thread's abseil identity, so
// that a waker can find the state of the thread it wakes.
ABSL_CONST_INIT absl_adapters::SpinLock registry_lock;
// Created by the first Register and never freed here; a null map means no thread has ever been
// registered.
std::map<absl_adapters::ThreadIdentity*, ThreadSchedulingState*>* registry
    ABSL_GUARDED_BY(registry_lock) = nullptr;
// Mirrors the registry's size so StateWithSchedulable can skip the spin lock when no thread is
// registered; it is raised with release and read with acquire.
std::atomic<int> registered{0};

thread_local ThreadSchedulingState* tls_state = nullptr;

// Destroyed at thread exit with the thread_local that holds it. It unregisters the state before
// deleting it, so a waker can never find a freed state through the registry.
struct StateOwner {
  ThreadSchedulingState* state = nullptr;
  ~StateOwner() {
    if (state == nullptr) return;
    if (state->identity != nullptr) {
      absl_adapters::SpinLockHolder lock(registry_lock);
      // The count drops only when an entry was actually erased, so it stays equal to the map's
      // size.
      if (registry != nullptr && registry->erase(state->identity) > 0) {
        registered.fetch_sub(1, std::memory_order_relaxed);
      }
    }
    // Cleared so that CurrentStateIfPresent on this thread returns null rather than the deleted
    // state.
    tls_state = nullptr;
    delete state;
  }
};

}  // namespace

// Never creates the state; this returns null on a thread that never needed one.
ThreadSchedulingState* CurrentStateIfPresent() { return tls_state; }

ThreadSchedulingState* CurrentState() {
  if (tls_state == nullptr) {
    // Constructed on the first call on each thread; its destructor is what later frees the state.
    static thread_local StateOwner owner;
    owner.state = new ThreadSchedulingState;
    tls_state = owner.state;
  }
  return tls_state;
}

ThreadSchedulingState* StateWithSchedulable(
    absl_adapters::ThreadIdentity* identity) {
  // Fast path: with nothing registered, the answer is null without taking the lock.
  if (registered.load(std::memory_order_acquire) == 0) return nullptr;
  absl_adapters::SpinLockHolder lock(registry_lock);
  if (registry == nullptr) return nullptr;
  auto it = registry->find(identity);
  return it == registry->end() ? nullptr : it->second;
}

HookCalls& GetHookCalls() {
  // Allocated once and never freed, so the reference stays valid until the process ends.
  static HookCalls* const calls = new HookCalls;
  return *calls;
}

namespace {

// Called once per state, when SetCurrentThreadSchedulable first records the thread's identity. A
// duplicate identity leaves the map and the count unchanged.
void Register(ThreadSchedulingState* state) {
  absl_adapters::SpinLockHolder lock(registry_lock);
  if (registry == nullptr) {
    registry =
        new std::map<absl_adapters::ThreadIdentity*, ThreadSchedulingState*>;
  }
  if (registry->emplace(state->identity, state).second) {
    registered.fetch_add(1, std::memory_order_release);
  }
}

Schedulable* CurrentSchedulable() {
  ThreadSchedulingState* state = tls_state;
  if (state == nullptr) return nullptr;
  absl_adapters::SpinLockHolder lock(state->schedulable_lock);
  return state->schedulable;
}

}  // namespace

// Only the outermost of nested entries acts. With rescheduling enabled, the domain's start bumps
// rescheduling_disabled_depth to 1, and the matching leave sees 1 and calls the domain's finish.
// With a guard already open (depth 1), the depth becomes 2 instead; the leave sees 2, drops it to
// 1 and calls nothing.
void EnterPotentiallyBlockingRegion() {
  ThreadSchedulingState* state = CurrentState();
  Schedulable* current = CurrentSchedulable();
  // Without a schedulable the depths are left untouched.
  if (current == nullptr) return;
  if (state->potentially_blocking_depth++ == 0) {
    if (state->rescheduling_disabled_depth == 0) {
      current->domain()->DomainStartPotentiallyBlockingRegion(current);
    } else {
      ++state->rescheduling_disabled_depth;
    }
  }
}

void LeavePotentiallyBlockingRegion() {
  ThreadSchedulingState* state = CurrentState();
  Schedulable* current = CurrentSchedulable();
  // An unmatched leave at depth 0 is ignored.
  if (current == nullptr || state->potentially_blocking_depth == 0) return;
  if (--state->potentially_blocking_depth == 0) {
    if (state->rescheduling_disabled_depth >= 2) {
      --state->rescheduling_disabled_depth;
    } else {
      // The domain's finish may block or switch threads, so errno is restored for the caller's
      // blocking call.
      const int saved_errno = errno;
      current->domain()->DomainFinishPotentiallyBlockingRegion(current);
      errno = saved_errno;
    }
  }
}

}  // namespace internal

using internal::CurrentState;
using internal::SchedulingGuard;
using internal::ThreadSchedulingState;

namespace {

using DeferredCalls = std::vector<std::pair<void (*)(void*), void*>>;

std::atomic<int> deferred_calls_key{0};
// AbortPendingDonations reads a zero key as no thread having asked for a donation slot.
std::atomic<int> donation_candidate_key{0};

void DeleteDeferredCalls(void* calls) {
  delete static_cast<DeferredCalls*>(calls);
}

// The per-thread blocks are not memory the leak checkers look through: what a
// slot holds is kept on purpose until its thread ends.
template <typename T>
T* KeptInSlot(T* object) {
  // The object is reachable only through the per-thread slot, so the leak checkers are told to
  // ignore it.
  absl::IgnoreLeak(object);
#if defined(ABSL_HAVE_ADDRESS_SANITIZER)
  __lsan_ignore_object(object);
#endif
  return object;
}

DeferredCalls* ThreadDeferredCalls() {
  // The vector is created lazily per thread; DeleteDeferredCalls frees it when the thread ends.
  void** slot = PerThread::GetSlot(&deferred_calls_key, DeleteDeferredCalls);
  if (*slot == nullptr) *slot = KeptInSlot(new DeferredCalls);
  return static_cast<DeferredCalls*>(*slot);
}

// 0: none; 1: a region is open without a candidate; else a Schedulable.
uintptr_t* DonationCandidate() {
  // The slot's own storage holds the candidate value, and no destructor is given because the value
  // owns nothing.
  return reinterpret_cast<uintptr_t*>(
      PerThread::GetSlot(&donation_candidate_key, nullptr));
}

// Decisions nest, because HierarchicalPostAndSchedule can call ScheduleNext inside its own
// decision. The inside bit makes RunWhenSchedulingAllowed defer its calls.
void BeginDecision() {
  ThreadSchedulingState* state = CurrentState();
  ++state->decision_depth;
  state->state_bits |= internal::kInsideBit;
}

// The calling thread's own schedulable, read without its lock: only the owning
// thread writes it (other threads read it under the lock), so its own reads
// cannot race. The analysis cannot tell the owner's reads from another's.
Schedulable* OwnSchedulable(const ThreadSchedulingState* state)
    ABSL_NO_THREAD_SAFETY_ANALYSIS {
  return state->schedulable;
}

// The end of a scheduling decision; the outermost one runs the deferred calls.
Schedulable* FinishDecision(Schedulable* answer) {
  ThreadSchedulingState* state = CurrentState();
  // A nested decision only unwinds its depth. While deferred calls are draining, if it picks the
  // thread's own schedulable it returns null and sets the self-chosen bit, so the thread keeps
  // running.
  if (state->decision_depth > 1) {
    --state->decision_depth;
    if ((state->state_bits & internal::kDrainingBit) != 0 &&
        answer != nullptr && answer == OwnSchedulable(state)) {
      state->state_bits |= internal::kSelfChosenBit;
      return nullptr;
    }
    return answer;
  }
  // The pending bit is set only when RunWhenSchedulingAllowed deferred something.
  if ((state->state_bits & internal::kPendingBit) != 0) {
    state->state_bits |= internal::kDrainingBit;
    DeferredCalls* calls = ThreadDeferredCalls();
    // The inside bit stays set until the end, so a deferred call that defers more pushes onto the
    // same vector. This loop drains those calls too, last in, first out.
    while (!calls->empty()) {
      const auto call = calls->back();
      calls->pop_back();
      call.first(call.second);
    }
    if ((state->state_bits & internal::kSelfChosenBit) != 0) {
      // The thread's own schedulable was chosen while draining, so the outer answer is handed to
      // its domain to run elsewhere and the thread continues as itself.
      if (answer != nullptr) answer->domain()->Run(answer);
      answer = OwnSchedulable(state);
    }
    state->state_bits &= ~(internal::kDrainingBit | internal::kPendingBit |
                           internal::kSelfChosenBit);
  }
  state->state_bits &= ~internal::kInsideBit;
  // Reset rather than decremented, because this is the outermost decision.
  state->decision_depth = 0;
  return answer;
}

bool StillRunnableAfterDecrement(Schedulable* s) {
  // For example, a count of 1 becomes 0 and stays runnable, while 0 becomes -1 and does not.
  return s->runnable_count.fetch_sub(1, std::memory_order_acq_rel) - 1 >= 0;
}

ABSL_CONST_INIT absl::Mutex domains_mu(absl::kConstInit);
// Created by the first MarkFullyConstructed; a Domain's destructor removes its own entry.
std::vector<Domain*>* domains ABSL_GUARDED_BY(domains_mu) = nullptr;

}  // namespace

Schedulable::Schedulable(Scheduler* owner, int kind)
    : type(kind), scheduler(owner) {}

Domain* Schedulable::domain() const {
  // A top-level slot has no scheduler, so its domain comes from the scheduler it manages.
  if (scheduler != nullptr) return scheduler->domain();
  return managed_scheduler == nullptr ? nullptr : managed_scheduler->domain();
}

// Scheduler ------------------------------------------------------------------

Scheduler::Scheduler(Domain* domain)
    : domain_(domain),
      parent_(nullptr),
      depth_(0),
      num_slots_(domain->num_slots()) {
  domain->set_root_scheduler(this);
}

Scheduler::Scheduler(Scheduler* parent, int num_slots)
    : domain_(parent->domain()),
      parent_(parent),
      depth_(parent->depth() + 1),
      num_slots_(num_slots) {
  // A child may not have more slots than its parent. The reference taken on the parent is dropped
  // in the destructor.
  CHECK(parent->num_slots() >= num_slots_);
  parent->Ref();
}

Scheduler::~Scheduler() {
  if (parent_ != nullptr) parent_->Unref();
}

void Scheduler::Unref() {
  // fetch_sub returns the old value, so 1 means this was the last reference. Deletion is deferred
  // so that a decision in progress never sees the scheduler freed.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Downcalls::RunWhenSchedulingAllowed(
        [](void* self) { delete static_cast<Scheduler*>(self); }, this);
  }
}

void Scheduler::Orphan() {
  // Orphan gives up the reference that references_ starts with at construction.
  orphaned_ = true;
  NotifyOrphaned();
  Unref();
}

void Scheduler::Release() {
  // Deletes without consulting the reference count.
  Downcalls::RunWhenSchedulingAllowed(
      [](void* self) { delete static_cast<Scheduler*>(self); }, this);
}

Schedulable* Scheduler::NewManagedSchedulable(int type) {
  // Each managed schedulable holds a reference on its scheduler, which DeleteManagedSchedulable
  // drops.
  Ref();
  return new Schedulable(this, type);
}

void Scheduler::DeleteManagedSchedulable(Schedulable* schedulable) {
  delete schedulable;
  Unref();
}

void DeleteSchedulable(Schedulable* schedulable) {
  // A top-level slot has no scheduler and is deleted directly.
  if (schedulable->scheduler != nullptr) {
    schedulable->scheduler->DeleteManagedSchedulable(schedulable);
  } else {
    delete schedulable;
  }
}

Schedulable* Scheduler::NewManagingSlot() {
  // The root's managing slot comes from no parent, so it is a free top-level slot.
  Schedulable* slot = parent_ != nullptr
                          ? parent_->NewManagedSchedulable(Schedulable::kSlot)
                          : new Schedulable(nullptr, Schedulable::kSlot);
  slot->managed_scheduler = this;
  return slot;
}

void Scheduler::DeleteManagingSlot(Schedulable* slot) {
  DeleteSchedulable(slot);
}

void Scheduler::ScheduleAdditionalSlot(Schedulable* slot) {
  ABSL_RAW_CHECK(slot->managed_scheduler == this, "slot does not manage *this");
  // Posting waits until any decision in progress on this thread has finished.
  Downcalls::RunWhenSchedulingAllowed(
      [](void* s) { Downcalls::Post(static_cast<Schedulable*>(s)); }, slot);
}

// Domain ---------------------------------------------------------------------

Domain::Domain(std::string name, int num_slots)
    : name_(std::move(name)), num_slots_(num_slots) {
  // By default this calls the weak no-op at the end of this file.
  Thread_Fiber_InitStreamz();
  static std::once_flag leak_checker;
  std::call_once(leak_checker, [] { absl::LeakCheckDisabler disabler; });
}

Domain::~Domain() {
  absl::MutexLock lock(&domains_mu);
  if (domains != nullptr) {
    domains->erase(std::remove(domains->begin(), domains->end(), this),
                   domains->end());
  }
}

void Domain::MarkFullyConstructed() {
  absl::MutexLock lock(&domains_mu);
  if (domains == nullptr) domains = new std::vector<Domain*>;
  domains->push_back(this);
}

void Domain::Iterate(const std::function<void(Domain*)>& function) {
  // The lock is held while `function` runs, and absl::Mutex is not reentrant. A `function` that
  // constructs, lists or destroys a Domain would therefore deadlock.
  absl::MutexLock lock(&domains_mu);
  if (domains == nullptr) return;
  for (Domain* domain : *domains) function(domain);
}

void Domain::set_root_scheduler(Scheduler* scheduler) {
  ABSL_RAW_CHECK(!root_scheduler_, "domain already has a root scheduler");
  root_scheduler_ = scheduler;
}

void Domain::SetCurrentThreadSchedulable(Schedulable* schedulable) {
  ThreadSchedulingState* state = CurrentState();
  // Only the first call on a thread fetches the identity and registers the state; later calls just
  // swap the pointer, which may be null.
  if (state->identity == nullptr) {
    state->identity = absl_adapters::GetOrCreateCurrentThreadIdentity();
    internal::Register(state);
  }
  // Written under the lock because other threads read the pointer.
  absl_adapters::SpinLockHolder lock(state->schedulable_lock);
  state->schedulable = schedulable;
}

Schedulable* Domain::CurrentThreadSchedulable() {
  return internal::CurrentSchedulable();
}

void Domain::DomainStartPotentiallyBlockingRegion(Schedulable* current) {
  ThreadSchedulingState* state = CurrentState();
  ABSL_RAW_CHECK(absl_adapters::CurrentThreadIdentityIfPresent() != nullptr,
                 "Unexpected DomainStartPBR call: no thread identity.");
  // This stays raised until DomainFinishPotentiallyBlockingRegion lowers it; meanwhile a nested
  // enter only deepens it.
  ++state->rescheduling_disabled_depth;
  Schedulable* next = Downcalls::DomainObservedBlocking(current);
  // While this thread blocks, its processor goes to whatever the scheduler chose.
  if (next != nullptr) Run(next);
}

void Domain::DomainFinishPotentiallyBlockingRegion(Schedulable* current) {
  Schedulable* resumed = Downcalls::DomainObservedWakeup(current);
  // Null means nothing resumed this schedulable, so it parks. Getting itself back means it simply
  // continues.
  if (resumed == nullptr) {
    Block(current, KernelTimeout::Never());
  } else if (resumed != current) {
    SwitchTo(current, resumed, KernelTimeout::Never());
  }
  --CurrentState()->rescheduling_disabled_depth;
}

// Downcalls ------------------------------------------------------------------

bool Downcalls::UserSchedule(bool yield, KernelTimeout timeout) {
  // A donation candidate left pending is posted first, so it is not lost when this thread
  // reschedules.
  DomainThreadDonator::AbortPendingDonations();
  SchedulingGuard guard;
  Schedulable* prev = internal::CurrentSchedulable();
  ABSL_RAW_CHECK(prev != nullptr && prev->managing_slot != nullptr,
                 "Attempt to reschedule without a slot (inside PBR?).");
  Domain* domain = prev->domain();
  domain->EnteringScheduler(prev);
  Schedulable* next = ScheduleNext(prev, yield);
  // Null parks the thread, and picking itself means it keeps running without a switch.
  if (next == nullptr) return domain->Block(prev, timeout);
  if (next == prev) return true;
  return domain->SwitchTo(prev, next, timeout);
}

Schedulable* Downcalls::ScheduleNext(Schedulable* current, bool yield) {
  BeginDecision();
  // When `current` is a slot, the decision starts in it with no previous occupant. Otherwise
  // `current` is the previous occupant of its managing slot.
  Schedulable* slot =
      current->type == Schedulable::kSlot ? current : current->managing_slot;
  Schedulable* previous = slot == current ? nullptr : current;
  bool previous_runnable = false;
  if (previous != nullptr) {
    // A yield keeps the occupant runnable without taking its count down.
    previous_runnable = yield || StillRunnableAfterDecrement(previous);
  }
  Domain* domain = current->domain();
  // Asked to decide from the root: stop running upward first.
  while (slot != nullptr && slot->managed_scheduler != nullptr &&
         slot->managed_scheduler != domain->root_scheduler_ &&
         slot->managing_slot != nullptr) {
    // Each request from ScheduleNextFromRoot lets the decision climb one level. Climbing stops
    // when no requests remain, at the root's slot or at a slot with no parent.
    int pending = domain->schedule_next_from_root_.load();
    bool taken = false;
    while (pending > 0 && !taken) {
      // This decrements only while the count is above zero; on failure compare_exchange_weak
      // reloads `pending`.
      taken = domain->schedule_next_from_root_.compare_exchange_weak(
          pending, pending - 1);
    }
    if (!taken) break;
    if (previous != nullptr) previous->managing_slot = nullptr;
    previous = slot;
    previous_runnable = StillRunnableAfterDecrement(slot);
    Schedulable* higher = slot->managing_slot;
    slot->managing_slot = nullptr;
    slot = higher;
  }

  Schedulable* answer = nullptr;
  // Three cases. PickNext may return a slot, and the walk descends into it. It may return a
  // runnable, which is the answer. It may return null, and the slot then stops and is offered back
  // to the scheduler above as the previous occupant.
  while (slot != nullptr) {
    Schedulable* next =
        slot->managed_scheduler->PickNext(slot, previous, previous_runnable);
    if (next != nullptr && next->type == Schedulable::kSlot) {
      if (previous != nullptr && previous != next &&
          previous->managing_slot == slot) {
        previous->managing_slot = nullptr;
      }
      // The managing_slot links record the chain from the running entity up to the top, which
      // HierarchicalStopRunning later unwinds.
      next->managing_slot = slot;
      slot = next;
      previous = nullptr;
      previous_runnable = false;
      continue;
    }
    if (next != nullptr) {
      if (previous != nullptr && previous != next &&
          previous->managing_slot == slot) {
        previous->managing_slot = nullptr;
      }
      next->managing_slot = slot;
      answer = next;
      break;
    }
    // Nothing to run here: the slot stops and its own scheduler decides.
    if (previous != nullptr && previous->managing_slot == slot) {
      previous->managing_slot = nullptr;
    }
    previous = slot;
    previous_runnable = StillRunnableAfterDecrement(slot);
    Schedulable* higher = slot->managing_slot;
    slot->managing_slot = nullptr;
    slot = higher;
  }
  return FinishDecision(answer);
}

Schedulable* Downcalls::HierarchicalPostAndSchedule(Schedulable* schedulable,
                                                    int delta) {
  BeginDecision();
  Schedulable* answer = nullptr;
  const int before =
      schedulable->runnable_count.fetch_add(delta, std::memory_order_acq_rel);
  // Crossing from negative to non-negative means the schedulable just became runnable. For
  // example, -1 plus 1 is 0. The 64-bit sum avoids overflow when delta is kWakeDelta.
  if (before < 0 && static_cast<int64_t>(before) + delta >= 0) {
    Schedulable* current = schedulable;
    while (true) {
      // A top-level slot has no scheduler to enqueue in, so a decision is made for it directly.
      if (current->scheduler == nullptr) {
        answer = ScheduleNext(current, false);
        break;
      }
      Schedulable* slot = current->scheduler->Enqueue(current);
      if (slot == nullptr) break;
      // The slot's count going from -1 to 0 means the slot itself just became runnable and must be
      // posted upward. Any other old value means it was already runnable.
      if (slot->runnable_count.fetch_add(1, std::memory_order_acq_rel) != -1) {
        break;
      }
      current = slot;
    }
  }
  return FinishDecision(answer);
}

Schedulable* Downcalls::HierarchicalStopRunning(Schedulable* schedulable,
                                                bool yield, int depth) {
  // The chain of managing slots is unlinked upward, and each scheduler is told that its child
  // stopped.
  Schedulable* slot = schedulable->managing_slot;
  schedulable->managing_slot = nullptr;
  bool runnable = true;
  if (!yield) runnable = StillRunnableAfterDecrement(schedulable);
  Schedulable* child = schedulable;
  while (slot != nullptr) {
    Schedulable* higher = slot->managing_slot;
    slot->managing_slot = nullptr;
    const bool slot_runnable = StillRunnableAfterDecrement(slot);
    if (slot->managed_scheduler->StopRunning(slot, child, runnable)) {
      // The scheduler keeps the slot busy, so the decrement above is undone. At the top, or at a
      // scheduler at or below `depth`, the link is restored and the slot is returned to run.
      slot->runnable_count.fetch_add(1, std::memory_order_acq_rel);
      if (higher == nullptr || slot->managed_scheduler->depth() <= depth) {
        slot->managing_slot = higher;
        return slot;
      }
    }
    child = slot;
    runnable = slot_runnable;
    slot = higher;
  }
  return nullptr;
}

void Downcalls::Post(Schedulable* schedulable) {
  SchedulingGuard guard;
  // A decision made by the post may pick something; it is started through its domain.
  Schedulable* next = HierarchicalPostAndSchedule(schedulable, 1);
  if (next != nullptr) next->domain()->Run(next);
}

Schedulable* Downcalls::DomainObservedBlocking(Schedulable* schedulable) {
  SchedulingGuard guard;
  // Blocking subtracts kBlockDelta here, and ScheduleNext subtracts 1 more from the occupant. A
  // running count of 0 becomes -2147483647, and the wake-up's kWakeDelta brings it back to 0.
  schedulable->runnable_count.fetch_sub(kBlockDelta, std::memory_order_acq_rel);
  return ScheduleNext(schedulable, false);
}

Schedulable* Downcalls::DomainObservedWakeup(Schedulable* woken) {
  SchedulingGuard guard;
  // A count below kSynchronizeBlockMinCount shows that a block is outstanding. Without one, this
  // wake-up has nothing to match.
  ABSL_RAW_CHECK(woken->runnable_count.load(std::memory_order_relaxed) <
                     kSynchronizeBlockMinCount,
                 "unmatched DomainObservedWakeup()");
  return HierarchicalPostAndSchedule(woken, kWakeDelta);
}

Schedulable* Downcalls::DomainObservedTimeout(Schedulable* schedulable) {
  SchedulingGuard guard;
  return HierarchicalPostAndSchedule(schedulable, 1);
}

void Downcalls::RunWhenSchedulingAllowed(void (*function)(void*),
                                         void* argument) {
  ThreadSchedulingState* state = CurrentState();
  if ((state->state_bits & internal::kInsideBit) != 0) {
    state->state_bits |= internal::kPendingBit;
    ThreadDeferredCalls()->emplace_back(function, argument);
    return;
  }
  // Outside any decision the call runs at once, with rescheduling disabled.
  SchedulingGuard guard;
  function(argument);
}

// Donation -------------------------------------------------------------------

void DomainThreadDonator::StartRegion() {
  uintptr_t* candidate = DonationCandidate();
  // Regions do not nest: a region opens only from 0 and sets 1.
  CHECK(*candidate == 0) << "donation_candidate.get() == nullptr";
  *candidate = 1;
}

bool DomainThreadDonator::ConsiderDonatingTo(Schedulable* schedulable) {
  uintptr_t* candidate = DonationCandidate();
  Schedulable* current = internal::CurrentSchedulable();
  // Only one candidate per region is kept, and only a schedulable with a scheduler in the caller's
  // domain qualifies.
  if (*candidate != 1 || current == nullptr ||
      schedulable->scheduler == nullptr ||
      current->domain() != schedulable->scheduler->domain()) {
    return false;
  }
  *candidate = reinterpret_cast<uintptr_t>(schedulable);
  return true;
}

bool DomainThreadDonator::HaveCandidate() { return *DonationCandidate() >= 2; }

void DomainThreadDonator::FinishRegion() {
  uintptr_t* candidate = DonationCandidate();
  const uintptr_t value = *candidate;
  *candidate = 0;
  // Values of 2 or more are Schedulable pointers; 0 and 1 carry no candidate.
  if (value >= 2) AttemptDonation(reinterpret_cast<Schedulable*>(value));
}

void DomainThreadDonator::AbortPendingDonations() {
  // Only a thread that ever opened a region has a candidate slot value.
  if (donation_candidate_key.load(std::memory_order_acquire) == 0) return;
  uintptr_t* candidate = DonationCandidate();
  // The pending target is posted normally and the region stays open with no candidate.
  if (*candidate >= 2) {
    Schedulable* target = reinterpret_cast<Schedulable*>(*candidate);
    *candidate = 1;
    Downcalls::Post(target);
  }
}

bool DomainThreadDonator::AttemptDonation(Schedulable* target) {
  Schedulable* current = internal::CurrentSchedulable();
  // Without a schedulable there is nothing to donate, so the target is just posted.
  if (current == nullptr) {
    Downcalls::Post(target);
    return false;
  }
  Domain* domain = current->domain();
  std::vector<Schedulable*> picked;
  {
    // The target is posted and the current schedulable blocks within one guarded section, and each
    // pick is collected to be run later.
    SchedulingGuard guard;
    if (Schedulable* s = Downcalls::HierarchicalPostAndSchedule(target, 1)) {
      picked.push_back(s);
    }
    if (Schedulable* s = Downcalls::DomainObservedBlocking(current)) {
      picked.push_back(s);
    }
  }
  bool donated = false;
  const bool target_picked =
      std::find(picked.begin(), picked.end(), target) != picked.end();
  if (target_picked) {
    std::function<void()> callback;
    if (domain->Donate(current, target, &callback)) {
      picked.erase(std::remove(picked.begin(), picked.end(), target),
                   picked.end());
      // While the callback runs target, this thread's schedulable is target, so scheduling calls
      // inside the callback act on it.
      Domain::SetCurrentThreadSchedulable(target);
      if (callback) callback();
      Domain::SetCurrentThreadSchedulable(current);
      donated = true;
    }
  }
  Schedulable* woken = nullptr;
  {
    SchedulingGuard guard;
    // The current schedulable is woken again whether or not the donation happened, undoing the
    // block above.
    woken = Downcalls::DomainObservedWakeup(current);
  }
  if (woken != nullptr && woken != current) picked.push_back(woken);
  // Every pick but the last is run elsewhere; the last replaces this thread unless it is this
  // thread itself.
  for (size_t i = 0; i + 1 < picked.size(); ++i) domain->Run(picked[i]);
  if (!picked.empty() && picked.back() != current) {
    domain->SwitchTo(current, picked.back(), KernelTimeout::Never());
  }
  return donated;
}

}  // namespace scheduling
}  // namespace base

namespace thread {
// These weak no-ops are used unless the program links strong definitions.
ABSL_ATTRIBUTE_WEAK void InternalSetCurrentFiberName(const char*) {}
ABSL_ATTRIBUTE_WEAK const char* InternalGetCurrentFiberName() { return ""; }
}  // namespace thread

ABSL_ATTRIBUTE_WEAK void Thread_Fiber_InitStreamz() {}
