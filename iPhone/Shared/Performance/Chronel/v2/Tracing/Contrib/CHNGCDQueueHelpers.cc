/*
 * Keeps per-queue tracing state as queue-specific values, one key per kind of value, and defines
 * the two trackers that link trace slices to each other. Queue kind, tracing name and queue number
 * are computed on first request and then stored on the queue, so later lookups only read. The
 * dispatch wrappers write the last serial slice and use the barrier tracker as blocks run on the
 * queue. Signal trackers hang off groups and semaphores and gather mark numbers under a mutex,
 * which waits and notifications later read; 0 stands for "no number" throughout.
 */
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDQueueHelpers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "Shared/Logging/CHNLog.h"
#include "Shared/Logging/VSPLogInternal.h"
#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModuleCache.h"

namespace {

// Keys of the values kept on queues: each the address of its own byte.
const char kQueueTypeKey = 0;
const char kTracingNameKey = 0;
const char kQueueIDKey = 0;
const char kBarrierTrackerKey = 0;
const char kLastSerialSliceKey = 0;

// Starts at 2 because 0 already means "no number" and 1 is the main queue, so numbers handed out
// never collide with either.
std::atomic<uint64_t> gNextQueueID{2};

constexpr char kUnnamedQueue[] = "(unnamed dispatch queue)";
constexpr char kDynamicLabel[] = "(dynamic dispatch queue label omitted)";
constexpr char kSemaphore[] = "semaphore";

// Linear scan, so the list keeps first-insertion order and holds no duplicates; a second record of
// the same number is ignored.
void AddUnique(CHNEntityIDs& ids, uint64_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Any kind not matched by a case, including kUnknown, falls through to the final unknown result.
CHNQueueType KindOf(platform::QueueKind kind) {
  switch (kind) {
    case platform::QueueKind::kMain:
      return CHNQueueTypeMain;
    case platform::QueueKind::kSerial:
      return CHNQueueTypeSerial;
    case platform::QueueKind::kConcurrent:
      return CHNQueueTypeConcurrent;
    case platform::QueueKind::kGlobal:
      return CHNQueueTypeGlobal;
    case platform::QueueKind::kUnknown:
      break;
  }
  return CHNQueueTypeUnknown;
}

// The tracing name a label deserves, by the three rules.
CHNNameRef NameForLabel(const platform::Queue& queue) {
  // Checked in order: no label or an empty one, then a label whose bytes are compile-time
  // constant, then any other label.
  const char* bytes = queue.label_bytes();
  if (bytes == nullptr || bytes[0] == '\0')
    return CHNKnownSafeName::OverStaticBytes(kUnnamedQueue);
  const size_t length = std::strlen(bytes);
  // Only a label whose bytes lie in constant memory is used directly as a name; a label built at
  // run time is replaced by the fixed placeholder, so its text never enters a trace.
  if (CMCCodeModuleCache::sharedInstance().isCompileTimeConstantMemoryAddress(
          bytes, length))
    return _CHNCompileTimeCstrName(bytes, length);
  return CHNKnownSafeName::OverStaticBytes(kDynamicLabel);
}

}  // namespace

// Called from the slice callback of each ordinary block, possibly from several threads at once on
// a concurrent queue, hence the lock.
void CHNQueueBarrierTracker::recordNonBarrierOperation(uint64_t entityID) {
  absl::MutexLock lock(&mu_);
  AddUnique(non_barrier_ids_, entityID);
}

// Swaps in an empty list, so each recorded number is handed to exactly one barrier.
CHNEntityIDs CHNQueueBarrierTracker::consumeNonBarrierIDs() {
  absl::MutexLock lock(&mu_);  // cheap, and keeps the annotations honest
  return std::exchange(non_barrier_ids_, {});
}

void CHNSignalTracker::signalWithName(const CHNNameRef& name) {
  std::shared_ptr<CHNTraceContextManager> manager = CHNGetTraceContextManager();
  if (manager == nullptr) return;
  // An id of 0 means no mark was made, and nothing is recorded then.
  const uint64_t id = manager->addMarkWithName(name);
  if (id != 0) recordSignal(id);
}

void CHNSignalTracker::recordSignal(uint64_t entityID) {
  absl::MutexLock lock(&mu_);
  AddUnique(signaled_entity_ids_, entityID);
}

// Returns a copy taken under the lock; the recorded numbers stay in place for later readers.
CHNEntityIDs CHNSignalTracker::signaledEntityIDs() const {
  absl::MutexLock lock(&mu_);
  return signaled_entity_ids_;
}

void CHNSignalTracker::clearSignaledEntityIDs() {
  absl::MutexLock lock(&mu_);
  signaled_entity_ids_.clear();
}

CHNQueueType CHNMemoizeQueueType(platform::Queue& queue) {
  // Each key only ever stores one value type, which this unchecked cast depends on.
  if (auto stored = std::static_pointer_cast<const CHNQueueType>(
          queue.GetSpecific(&kQueueTypeKey)))
    return *stored;
  const CHNQueueType kind = KindOf(queue.kind());
  if (kind == CHNQueueTypeUnknown) {
    CHNLogInitialize();
    static constexpr int kTypes[] = {VSPLogParameterTypeObject};
    VSPLogInternal(VSPLogLevelFault, __FILE__, __func__, __LINE__,
                   CHNLogStandardMetadata(), 1, kTypes,
                   "Queue type unknown: %@", queue.label());
  }
  // The unknown kind is kept too, so that it is logged once.
  queue.SetSpecific(&kQueueTypeKey, std::make_shared<CHNQueueType>(kind));
  return kind;
}

std::optional<std::string> CHNDispatchQueueLabel(const platform::Queue& queue) {
  // The label is copied into the returned string.
  if (queue.label().empty()) return std::nullopt;
  return queue.label();
}

void CHNSetDispatchQueueTracingName(platform::Queue& queue, CHNNameRef name) {
  queue.SetSpecific(&kTracingNameKey,
                    name != nullptr
                        ? std::make_shared<CHNNameRef>(std::move(name))
                        : nullptr);
}

CHNNameRef CHNDispatchQueueTracingName(platform::Queue& queue) {
  // After the first call the computed name is stored, so the label is judged only once per queue.
  if (auto stored = std::static_pointer_cast<const CHNNameRef>(
          queue.GetSpecific(&kTracingNameKey)))
    return *stored;
  CHNNameRef name = NameForLabel(queue);
  CHNSetDispatchQueueTracingName(queue, name);
  return name;
}

CHNNameRef CHNCurrentDispatchQueueTracingName() {
  // Reads the value stored on whichever queue is running the caller, without needing a queue
  // object.
  if (auto stored = std::static_pointer_cast<const CHNNameRef>(
          platform::Queue::GetSpecificOfCurrentQueue(&kTracingNameKey)))
    return *stored;
  const platform::Queue* current = platform::Queue::Current();
  // Nothing is stored here because only a const queue is available.
  return current != nullptr ? NameForLabel(*current) : nullptr;
}

uint64_t CHNCreateQueueID() {
  // Relaxed ordering is enough since only uniqueness matters; fetch_add returns the old value, so
  // the first call yields 2 and the next 3.
  return gNextQueueID.fetch_add(1, std::memory_order_relaxed);
}

uint64_t CHNGetOrCreateDispatchQueueID(platform::Queue& queue) {
  if (auto stored = std::static_pointer_cast<const uint64_t>(
          queue.GetSpecific(&kQueueIDKey)))
    return *stored;
  // The check looks at the caller's current queue, not at `queue`, and runs before any number is
  // stored.
  const platform::Queue* current = platform::Queue::Current();
  if (current != nullptr && current->kind() == platform::QueueKind::kMain)
    return 1;
  const uint64_t id = CHNCreateQueueID();
  queue.SetSpecific(&kQueueIDKey, std::make_shared<uint64_t>(id));
  return id;
}

uint64_t CHNCurrentDispatchQueueID() {
  const platform::Queue* current = platform::Queue::Current();
  if (current == nullptr) return 0;
  if (current->kind() == platform::QueueKind::kMain) return 1;
  // A queue that was never given a number yields 0; this never assigns one.
  auto stored = std::static_pointer_cast<const uint64_t>(
      current->GetSpecific(&kQueueIDKey));
  return stored != nullptr ? *stored : 0;
}

void CHNAttachQueueBarrierTracker(platform::Queue& queue) {
  // Replaces any earlier tracker on the queue, together with the numbers it had recorded.
  queue.SetSpecific(&kBarrierTrackerKey,
                    std::make_shared<CHNQueueBarrierTracker>(queue));
}

std::shared_ptr<CHNQueueBarrierTracker> CHNGetQueueBarrierTracker(
    const platform::Queue& queue) {
  return std::static_pointer_cast<CHNQueueBarrierTracker>(
      queue.GetSpecific(&kBarrierTrackerKey));
}

void CHNAttachSignalTracker(const platform::Group& group) {
  group.set_tracker(std::make_shared<CHNSignalTracker>());
}

void CHNAttachSignalTracker(const platform::Semaphore& semaphore) {
  semaphore.set_tracker(std::make_shared<CHNSignalTracker>());
}

std::shared_ptr<CHNSignalTracker> CHNGetSignalTracker(
    const platform::Group& group) {
  // The dynamic cast yields null when no tracker is attached or the attached object is of another
  // type.
  return std::dynamic_pointer_cast<CHNSignalTracker>(group.tracker());
}

std::shared_ptr<CHNSignalTracker> CHNGetSignalTracker(
    const platform::Semaphore& semaphore) {
  return std::dynamic_pointer_cast<CHNSignalTracker>(semaphore.tracker());
}

void CHNSetLastSerialQueueSliceID(platform::Queue& queue, uint64_t entityID) {
  queue.SetSpecific(&kLastSerialSliceKey, std::make_shared<uint64_t>(entityID));
}

uint64_t CHNGetLastSerialQueueSliceID(const platform::Queue& queue) {
  auto stored = std::static_pointer_cast<const uint64_t>(
      queue.GetSpecific(&kLastSerialSliceKey));
  // 0 means no serial slice has run yet.
  return stored != nullptr ? *stored : 0;
}

void CHNSetDispatchSemaphoreName(const platform::Semaphore& semaphore,
                                 CHNNameRef name) {
  semaphore.set_name(std::move(name));
}

CHNNameRef CHNGetDispatchSemaphoreName(const platform::Semaphore& semaphore) {
  // A name stored as some other object type also falls back to the default.
  if (auto name = std::dynamic_pointer_cast<const CHNName>(semaphore.name()))
    return name;
  return CHNKnownSafeName::OverStaticBytes(kSemaphore);
}
