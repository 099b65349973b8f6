#ifndef IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNGCDQUEUEHELPERS_H_
#define IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNGCDQUEUEHELPERS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNName.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNQueueType.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNTraceContextManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/queue_checker.h"

// Remembers the ordinary slices of a queue since its last barrier, and that
// barrier, so the next barrier can follow them. Recording is locked; the last
// barrier is not, since only the queue's blocks touch it and only a barrier
// block, which runs alone, writes it.
class CHNQueueBarrierTracker {
 public:
  // The tracker of `queue`, which it does not keep alive.
  explicit CHNQueueBarrierTracker(const platform::Queue& queue)
      : on_queue_(queue) {}

  void recordNonBarrierOperation(uint64_t entityID);
  // The recorded numbers, in order; empties the set.
  CHNEntityIDs consumeNonBarrierIDs();
  // On the queue.
  uint64_t lastBarrierID() const {
    on_queue_.AssertOnQueue();
    return last_barrier_id_;
  }
  void setLastBarrierID(uint64_t id) {
    on_queue_.AssertOnQueue();
    last_barrier_id_ = id;
  }

 private:
  absl::Mutex mu_;
  CHNEntityIDs non_barrier_ids_ ABSL_GUARDED_BY(mu_);
  const platform::QueueChecker on_queue_;
  uint64_t last_barrier_id_ ABSL_GUARDED_BY(on_queue_) = 0;
};

// Gathers the signal marks of a group or semaphore. Thread-safe.
class CHNSignalTracker final : public platform::Object {
 public:
  // A mark named `name` through the public manager, recorded when one was
  // made. With no manager bound nothing happens.
  void signalWithName(const CHNNameRef& name);
  void recordSignal(uint64_t entityID);
  CHNEntityIDs signaledEntityIDs() const;
  void clearSignaledEntityIDs();

 private:
  mutable absl::Mutex mu_;
  CHNEntityIDs signaled_entity_ids_ ABSL_GUARDED_BY(mu_);
};

// The queue's kind, determined once and kept on the queue. A queue of no
// known kind is logged once ("Queue type unknown: %@") and answers unknown.
CHNQueueType CHNMemoizeQueueType(platform::Queue& queue);
// The queue's label; nothing when it has none.
std::optional<std::string> CHNDispatchQueueLabel(const platform::Queue& queue);
// Keeps `name` as the queue's tracing name; null removes it.
void CHNSetDispatchQueueTracingName(platform::Queue& queue, CHNNameRef name);
// The kept tracing name, else one judged from the label and kept: a literal
// label is traced as itself, a label made at run time as "(dynamic dispatch
// queue label omitted)", none or an empty one as "(unnamed dispatch queue)".
CHNNameRef CHNDispatchQueueTracingName(platform::Queue& queue);
// The same for the queue running the caller, keeping nothing; null outside a
// queue.
CHNNameRef CHNCurrentDispatchQueueTracingName();
// The queue's number, given on first use from a counter that starts at 2; the
// main queue, asked from itself, is 1 and keeps nothing.
uint64_t CHNGetOrCreateDispatchQueueID(platform::Queue& queue);
uint64_t CHNCreateQueueID();
// 1 on the main queue, the number kept on the queue running the caller, else
// 0.
uint64_t CHNCurrentDispatchQueueID();
void CHNAttachQueueBarrierTracker(platform::Queue& queue);
std::shared_ptr<CHNQueueBarrierTracker> CHNGetQueueBarrierTracker(
    const platform::Queue& queue);
void CHNAttachSignalTracker(const platform::Group& group);
void CHNAttachSignalTracker(const platform::Semaphore& semaphore);
std::shared_ptr<CHNSignalTracker> CHNGetSignalTracker(
    const platform::Group& group);
std::shared_ptr<CHNSignalTracker> CHNGetSignalTracker(
    const platform::Semaphore& semaphore);
void CHNSetLastSerialQueueSliceID(platform::Queue& queue, uint64_t entityID);
uint64_t CHNGetLastSerialQueueSliceID(const platform::Queue& queue);
void CHNSetDispatchSemaphoreName(const platform::Semaphore& semaphore,
                                 CHNNameRef name);
// The name given, else the literal "semaphore".
CHNNameRef CHNGetDispatchSemaphoreName(const platform::Semaphore& semaphore);

#endif  // IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNGCDQUEUEHELPERS_H_
