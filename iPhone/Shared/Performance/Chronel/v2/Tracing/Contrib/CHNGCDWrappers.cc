/*
 * Wraps dispatch submissions, group operations and semaphores so that each block runs inside a
 * trace slice tied to the context of the code that submitted it. Each public entry wraps its name
 * as a name object or literal bytes and passes it to a body function. That function captures the
 * caller's context under a "-dispatch" mark and submits a block that calls RunSlice on the target
 * queue. RunSlice gathers the slices the new one must follow (previous serial slice, pending
 * ordinary slices and last barrier), installs the context, and updates those links before running
 * the user's block. Group and semaphore signals become marks that later waits and notify blocks
 * follow; with no tracing hint, every call goes straight to the plain dispatch operation.
 */
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"

#include <utility>

#include "Shared/Logging/CHNLog.h"
#include "Shared/Logging/VSPLogInternal.h"
#include "absl/functional/any_invocable.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDQueueHelpers.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNTraceContextManager.h"

namespace {

using platform::Queue;
using platform::Task;
using Action = absl::AnyInvocable<void(const CHNSliceReference*)>;
// Submits a block with the wrapped call.
using DispatchFunction = absl::FunctionRef<void(Task)>;

// A barrier slice follows every ordinary slice recorded since the previous barrier; an ordinary
// slice only records itself for the next barrier.
enum class DispatchType { kBarrier = 0, kNonBarrier = 1 };

// A name object, or a literal's bytes that become one only when traced.
struct NameOrStaticCstr {
  // Points at the caller's name object; it is read only on the submitting thread, before anything
  // is dispatched, so it needs to live only for the call.
  const CHNNameRef* name = nullptr;
  const char* bytes = nullptr;
  size_t length = 0;

  CHNNameRef AsName() const {
    // A null name object falls back to the literal bytes.
    if (name != nullptr && *name != nullptr) return *name;
    return _CHNCompileTimeCstrName(bytes, length);
  }
};

NameOrStaticCstr Named(const CHNNameRef& name) { return {&name, nullptr, 0}; }
NameOrStaticCstr Cstr(const char* bytes, size_t length) {
  return {nullptr, bytes, length};
}

// `hint` is set only when `manager` exists, so a non-null hint lets later code use `manager`
// without a separate check.
struct Tracing {
  std::shared_ptr<CHNTraceContextManagerPrivate> manager;
  CHNTraceContextHint hint = nullptr;
};

Tracing CurrentTracing() {
  Tracing tracing{CHNGetTraceContextManagerPrivate()};
  if (tracing.manager != nullptr)
    tracing.hint = tracing.manager->traceContextHint();
  return tracing;
}

void LogMissingBarrierTracing(const Queue& queue) {
  CHNLogInitialize();
  static constexpr int kTypes[] = {VSPLogParameterTypeWord};
  VSPLogInternal(VSPLogLevelInfo, __FILE__, __func__, __LINE__,
                 CHNLogStandardMetadata(), 1, kTypes,
                 "Missing barrier tracing on queue %s", queue.label_bytes());
}

// Runs on the queue: gathers what the slice follows, installs the captured
// context in a slice named `base`, and keeps the queue's links current.
void RunSlice(const std::shared_ptr<CHNTraceContextManagerPrivate>& manager,
              const CHNObject& context, const CHNNameRef& base, Queue& queue,
              DispatchType type, Action& action) {
  // Collects the slices the new slice follows, in the order found, with no duplicates.
  CHNEntityIDs follows;
  auto add = [&follows](uint64_t id) {
    for (uint64_t present : follows)
      if (present == id) return;
    follows.push_back(id);
  };
  const CHNQueueType kind = CHNMemoizeQueueType(queue);
  // On a serial queue each slice follows the one before it, so slices A then B give B a link to A.
  if (kind == CHNQueueTypeSerial) {
    if (const uint64_t last = CHNGetLastSerialQueueSliceID(queue); last != 0)
      add(last);
  }
  const std::shared_ptr<CHNQueueBarrierTracker> tracker =
      CHNGetQueueBarrierTracker(queue);
  if (tracker != nullptr) {
    // Example: barrier X, then ordinary slices 5 and 6, then barrier Y; 5 and 6 each follow X, and
    // Y follows 5, 6 and X, after which the pending list is empty.
    if (type == DispatchType::kBarrier) {
      for (uint64_t id : tracker->consumeNonBarrierIDs()) add(id);
    }
    // Reading the last barrier is allowed here because RunSlice runs on the queue itself.
    if (tracker->lastBarrierID() != 0) add(tracker->lastBarrierID());
  } else if (type == DispatchType::kBarrier) {
    // A barrier on a queue without a tracker still runs and is still traced, only without barrier
    // links.
    LogMissingBarrierTracing(queue);
  }
  const uint64_t queue_id = CHNGetOrCreateDispatchQueueID(queue);
  const CHNNameRef queue_name = CHNDispatchQueueTracingName(queue);
  // The callback receives the new slice, or null, and updates the queue's links before the user's
  // action runs, so blocks started later see them.
  manager->installTraceContext(
      context, base, queue_id, queue_name, kind, follows,
      [&](const CHNSliceReference* slice) {
        if (tracker != nullptr) {
          if (type == DispatchType::kNonBarrier) {
            if (slice != nullptr)
              tracker->recordNonBarrierOperation(slice->entityID());
          } else {
            // A barrier that got no slice stores 0, so the next blocks follow no barrier rather
            // than an older one.
            tracker->setLastBarrierID(slice != nullptr ? slice->entityID() : 0);
          }
        }
        if (slice != nullptr && kind == CHNQueueTypeSerial)
          CHNSetLastSerialQueueSliceID(queue, slice->entityID());
        action(slice);
      });
}

void DispatchOperationBodyWithSlice(const Tracing& tracing,
                                    const NameOrStaticCstr& name, Queue& queue,
                                    DispatchType type, Action action,
                                    DispatchFunction dispatch) {
  // The untraced path still goes through `dispatch` and gives the action a null slice.
  auto untraced = [&] {
    dispatch([action = std::move(action)]() mutable { action(nullptr); });
  };
  if (tracing.hint == nullptr) return untraced();
  CHNNameRef base = name.AsName();
  // The mark is taken on the submitting thread at submission time; the returned context is what
  // the block later installs on the queue.
  CHNObject context = tracing.manager->captureContextWithMarkName(
      CHNNameWithSuffix(base, "-dispatch"), tracing.hint);
  if (context == nullptr) return untraced();
  // Everything the block needs is moved or copied into it, because it runs after this function has
  // returned.
  dispatch([manager = tracing.manager, context = std::move(context),
            base = std::move(base), queue = &queue, type,
            action = std::move(action)]() mutable {
    RunSlice(manager, context, base, *queue, type, action);
  });
}

void AsyncBody(const NameOrStaticCstr& name, Queue& queue, DispatchType type,
               Task block, DispatchFunction dispatch) {
  const Tracing tracing = CurrentTracing();
  // With tracing off the block is submitted as is, without any wrapper.
  if (tracing.hint == nullptr) return dispatch(std::move(block));
  DispatchOperationBodyWithSlice(
      tracing, name, queue, type,
      [block = std::move(block)](const CHNSliceReference*) mutable { block(); },
      dispatch);
}

// The blocking forms: `call` submits a block and returns after it ran.
void BlockingBody(const NameOrStaticCstr& name, Queue& queue, DispatchType type,
                  absl::FunctionRef<void()> block,
                  absl::FunctionRef<void(absl::FunctionRef<void()>)> call) {
  const Tracing tracing = CurrentTracing();
  if (tracing.hint == nullptr) return call(block);
  // Converted once so the slice and the "-continue" mark share the same base name.
  const CHNNameRef base = name.AsName();
  uint64_t slice_id = 0;  // written by the block, read after it ran
  DispatchOperationBodyWithSlice(
      tracing, Named(base), queue, type,
      [&slice_id, block](const CHNSliceReference* slice) {
        slice_id = slice != nullptr ? slice->entityID() : 0;
        block();
      },
      [&call](Task task) { call([&task] { task(); }); });
  // The mark ties the caller's resumption to the slice it waited for; if the slice got no number,
  // no mark is made.
  if (slice_id != 0)
    tracing.manager->addMarkWithName(CHNNameWithSuffix(base, "-continue"),
                                     {slice_id}, tracing.hint);
}

void GroupAsyncBody(const NameOrStaticCstr& name, const platform::Group& group,
                    std::shared_ptr<Queue> queue, Task block) {
  const Tracing tracing = CurrentTracing();
  if (tracing.hint == nullptr) return queue->Async(group, std::move(block));
  // Taken before `queue` is captured by reference in the submit function below.
  Queue& target = *queue;
  DispatchOperationBodyWithSlice(
      tracing, name, target, DispatchType::kNonBarrier,
      [group,
       block = std::move(block)](const CHNSliceReference* slice) mutable {
        if (slice != nullptr) {
          // The slice is counted as a group signal, so a notify block or group wait later follows
          // it.
          if (auto tracker = CHNGetSignalTracker(group))
            tracker->recordSignal(slice->entityID());
        }
        block();
      },
      [&](Task task) { queue->Async(group, std::move(task)); });
}

void GroupNotifyBody(const NameOrStaticCstr& name, const platform::Group& group,
                     std::shared_ptr<Queue> queue, Task block) {
  const Tracing tracing = CurrentTracing();
  if (tracing.hint == nullptr)
    return group.Notify(std::move(queue), std::move(block));
  // Unlike the async forms, the context is captured under a "-wait" mark when the notify is
  // registered.
  const CHNNameRef base = name.AsName();
  CHNObject context = tracing.manager->captureContextWithMarkName(
      CHNNameWithSuffix(base, "-wait"), tracing.hint);
  if (context == nullptr)
    return group.Notify(std::move(queue), std::move(block));
  // Kept as a raw pointer because `queue` itself is moved into Notify.
  Queue* target = queue.get();
  group.Notify(std::move(queue), [manager = tracing.manager,
                                  context = std::move(context), base, group,
                                  target, block = std::move(block)]() mutable {
    std::shared_ptr<CHNTraceContextManager> public_manager =
        manager->traceContextManager();
    std::shared_ptr<CHNSignalTracker> tracker = CHNGetSignalTracker(group);
    // The signals are read when the notify block runs, so they include every signal recorded up to
    // then.
    const CHNEntityIDs follows =
        tracker != nullptr ? tracker->signaledEntityIDs() : CHNEntityIDs{};
    // The slice is installed through the public manager; with none, the block runs untraced.
    if (public_manager == nullptr) return block();
    public_manager->installTraceContext(
        context, CHNNameWithSuffix(base, "-worker"),
        CHNGetOrCreateDispatchQueueID(*target),
        CHNDispatchQueueTracingName(*target), CHNMemoizeQueueType(*target),
        follows, [&block] { block(); });
  });
}

// `wait` returns 0 on success and any other value on timeout, the same convention as the results
// returned here.
long TraceWaitOperation(const NameOrStaticCstr& name,
                        const std::shared_ptr<CHNSignalTracker>& tracker,
                        absl::FunctionRef<long()> wait) {
  const Tracing tracing = CurrentTracing();
  if (tracing.hint == nullptr) return wait();
  const CHNNameRef base = name.AsName();
  tracing.manager->addMarkWithName(CHNNameWithSuffix(base, "-wait"), {},
                                   tracing.hint);
  // A "-wait" mark is made before blocking; afterwards either "-timeout" or a "-continue" mark
  // that follows every signal the tracker holds.
  const long result = wait();
  if (result != 0) {
    tracing.manager->addMarkWithName(CHNNameWithSuffix(base, "-timeout"), {},
                                     tracing.hint);
  } else {
    tracing.manager->addMarkWithName(
        CHNNameWithSuffix(base, "-continue"),
        tracker != nullptr ? tracker->signaledEntityIDs() : CHNEntityIDs{},
        tracing.hint);
  }
  return result;
}

void Async(const NameOrStaticCstr& name, std::shared_ptr<Queue> queue,
           Task block) {
  // Taken before `queue` is captured by reference in the submit function, which runs before
  // AsyncBody returns.
  Queue& target = *queue;
  AsyncBody(name, target, DispatchType::kNonBarrier, std::move(block),
            [&](Task task) { queue->Async(std::move(task)); });
}

void After(const NameOrStaticCstr& name, absl::Duration delay,
           std::shared_ptr<Queue> queue, Task block, platform::Clock& clock) {
  Queue& target = *queue;
  AsyncBody(name, target, DispatchType::kNonBarrier, std::move(block),
            [&](Task task) { queue->After(delay, std::move(task), clock); });
}

void BarrierAsync(const NameOrStaticCstr& name, std::shared_ptr<Queue> queue,
                  Task block) {
  Queue& target = *queue;
  // The same path as Async, with the barrier type and the queue's barrier submission.
  AsyncBody(name, target, DispatchType::kBarrier, std::move(block),
            [&](Task task) { queue->BarrierAsync(std::move(task)); });
}

void Sync(const NameOrStaticCstr& name, Queue& queue,
          absl::FunctionRef<void()> block) {
  // The blocking forms differ only in dispatch type and in which queue operation waits for the
  // block.
  BlockingBody(name, queue, DispatchType::kNonBarrier, block,
               [&queue](absl::FunctionRef<void()> b) { queue.Sync(b); });
}

void AsyncAndWait(const NameOrStaticCstr& name, Queue& queue,
                  absl::FunctionRef<void()> block) {
  BlockingBody(
      name, queue, DispatchType::kNonBarrier, block,
      [&queue](absl::FunctionRef<void()> b) { queue.AsyncAndWait(b); });
}

void BarrierSync(const NameOrStaticCstr& name, Queue& queue,
                 absl::FunctionRef<void()> block) {
  BlockingBody(name, queue, DispatchType::kBarrier, block,
               [&queue](absl::FunctionRef<void()> b) { queue.BarrierSync(b); });
}

void BarrierAsyncAndWait(const NameOrStaticCstr& name, Queue& queue,
                         absl::FunctionRef<void()> block) {
  BlockingBody(
      name, queue, DispatchType::kBarrier, block,
      [&queue](absl::FunctionRef<void()> b) { queue.BarrierAsyncAndWait(b); });
}

long GroupWait(const NameOrStaticCstr& name, const platform::Group& group,
               absl::Duration timeout) {
  return TraceWaitOperation(name, CHNGetSignalTracker(group), [&]() -> long {
    // Maps the group's success flag to 0 and a timeout to 1.
    return group.Wait(timeout) ? 0 : 1;
  });
}

}  // namespace

std::shared_ptr<Queue> chn_dispatch_queue_create(
    const char* label, platform::QueueAttributes attributes) {
  // No barrier tracker is attached here; barrier links need chn_enable_barrier_tracing_on_queue.
  return platform::CreateQueue(label, attributes);
}

void chn_dispatch_sync_named(const CHNNameRef& name, Queue& queue,
                             absl::FunctionRef<void()> block) {
  Sync(Named(name), queue, block);
}
void _chn_dispatch_sync_named_cstr(const char* bytes, size_t length,
                                   Queue& queue,
                                   absl::FunctionRef<void()> block) {
  Sync(Cstr(bytes, length), queue, block);
}

void chn_dispatch_async_named(const CHNNameRef& name,
                              std::shared_ptr<Queue> queue, Task block) {
  Async(Named(name), std::move(queue), std::move(block));
}
void _chn_dispatch_async_named_cstr(const char* bytes, size_t length,
                                    std::shared_ptr<Queue> queue, Task block) {
  Async(Cstr(bytes, length), std::move(queue), std::move(block));
}

void chn_dispatch_async_and_wait_named(const CHNNameRef& name, Queue& queue,
                                       absl::FunctionRef<void()> block) {
  AsyncAndWait(Named(name), queue, block);
}
void _chn_dispatch_async_and_wait_named_cstr(const char* bytes, size_t length,
                                             Queue& queue,
                                             absl::FunctionRef<void()> block) {
  AsyncAndWait(Cstr(bytes, length), queue, block);
}

void chn_dispatch_after_named(const CHNNameRef& name, absl::Duration delay,
                              std::shared_ptr<Queue> queue, Task block,
                              platform::Clock& clock) {
  After(Named(name), delay, std::move(queue), std::move(block), clock);
}
void _chn_dispatch_after_named_cstr(const char* bytes, size_t length,
                                    absl::Duration delay,
                                    std::shared_ptr<Queue> queue, Task block,
                                    platform::Clock& clock) {
  After(Cstr(bytes, length), delay, std::move(queue), std::move(block), clock);
}

void chn_dispatch_barrier_async_named(const CHNNameRef& name,
                                      std::shared_ptr<Queue> queue,
                                      Task block) {
  BarrierAsync(Named(name), std::move(queue), std::move(block));
}
void _chn_dispatch_barrier_async_named_cstr(const char* bytes, size_t length,
                                            std::shared_ptr<Queue> queue,
                                            Task block) {
  BarrierAsync(Cstr(bytes, length), std::move(queue), std::move(block));
}

void chn_dispatch_barrier_sync_named(const CHNNameRef& name, Queue& queue,
                                     absl::FunctionRef<void()> block) {
  BarrierSync(Named(name), queue, block);
}
void _chn_dispatch_barrier_sync_named_cstr(const char* bytes, size_t length,
                                           Queue& queue,
                                           absl::FunctionRef<void()> block) {
  BarrierSync(Cstr(bytes, length), queue, block);
}

void chn_dispatch_barrier_async_and_wait_named(
    const CHNNameRef& name, Queue& queue, absl::FunctionRef<void()> block) {
  BarrierAsyncAndWait(Named(name), queue, block);
}
void _chn_dispatch_barrier_async_and_wait_named_cstr(
    const char* bytes, size_t length, Queue& queue,
    absl::FunctionRef<void()> block) {
  BarrierAsyncAndWait(Cstr(bytes, length), queue, block);
}

platform::Group chn_dispatch_group_create() {
  platform::Group group;
  // Attaches the tracker that leave, async, notify and wait use to record and read signals.
  CHNAttachSignalTracker(group);
  return group;
}

void chn_dispatch_group_enter(const platform::Group& group) { group.Enter(); }

void chn_dispatch_group_leave_named(const CHNNameRef& name,
                                    const platform::Group& group) {
  // The mark is recorded before Leave, so a notify block or wait released by this leave already
  // finds it among the signals.
  if (auto tracker = CHNGetSignalTracker(group)) tracker->signalWithName(name);
  group.Leave();
}

void chn_dispatch_group_async_named(const CHNNameRef& name,
                                    const platform::Group& group,
                                    std::shared_ptr<Queue> queue, Task block) {
  GroupAsyncBody(Named(name), group, std::move(queue), std::move(block));
}
void _chn_dispatch_group_async_named_cstr(const char* bytes, size_t length,
                                          const platform::Group& group,
                                          std::shared_ptr<Queue> queue,
                                          Task block) {
  GroupAsyncBody(Cstr(bytes, length), group, std::move(queue),
                 std::move(block));
}

void chn_dispatch_group_notify_named(const CHNNameRef& name,
                                     const platform::Group& group,
                                     std::shared_ptr<Queue> queue, Task block) {
  GroupNotifyBody(Named(name), group, std::move(queue), std::move(block));
}
void _chn_dispatch_group_notify_named_cstr(const char* bytes, size_t length,
                                           const platform::Group& group,
                                           std::shared_ptr<Queue> queue,
                                           Task block) {
  GroupNotifyBody(Cstr(bytes, length), group, std::move(queue),
                  std::move(block));
}

long chn_dispatch_group_wait_named(const CHNNameRef& name,
                                   const platform::Group& group,
                                   absl::Duration timeout) {
  return GroupWait(Named(name), group, timeout);
}
long _chn_dispatch_group_wait_named_cstr(const char* bytes, size_t length,
                                         const platform::Group& group,
                                         absl::Duration timeout) {
  return GroupWait(Cstr(bytes, length), group, timeout);
}

platform::Semaphore chn_dispatch_semaphore_create_named(const CHNNameRef& name,
                                                        int64_t value) {
  // Both the tracker and the name are attached before the semaphore is returned.
  platform::Semaphore semaphore(value);
  CHNAttachSignalTracker(semaphore);
  CHNSetDispatchSemaphoreName(semaphore, name);
  return semaphore;
}

long chn_dispatch_semaphore_signal(const platform::Semaphore& semaphore) {
  // Example: a semaphore named "cache" signals under the mark "cache-signal"; one with no stored
  // name uses "semaphore-signal".
  const CHNNameRef name =
      CHNNameWithSuffix(CHNGetDispatchSemaphoreName(semaphore), "-signal");
  if (auto tracker = CHNGetSignalTracker(semaphore))
    tracker->signalWithName(name);
  // Returns 1 when Signal reports true, else 0.
  return semaphore.Signal() ? 1 : 0;
}

long chn_dispatch_semaphore_wait(const platform::Semaphore& semaphore,
                                 absl::Duration timeout) {
  // The wait marks use the semaphore's own name, so they read like "cache-wait" and
  // "cache-continue".
  const CHNNameRef name = CHNGetDispatchSemaphoreName(semaphore);
  return TraceWaitOperation(
      Named(name), CHNGetSignalTracker(semaphore),
      [&]() -> long { return semaphore.Wait(timeout) ? 0 : 1; });
}

void chn_enable_barrier_tracing_on_queue(Queue& queue) {
  // Call this before dispatching barriers to the queue; barriers submitted earlier are logged as
  // missing barrier tracing and get no barrier links.
  CHNAttachQueueBarrierTracker(queue);
}
