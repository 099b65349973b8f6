/*
 * Backs the code module cache with one process-wide Shared record. It holds a serial queue, a
 * state whose bundle path is the executable's folder, and the loader counts seen at the last scan.
 * Queries call LoadSharedInstanceStateIfNeeded, which skips the queue when the table is loaded and
 * the counts have not moved. Otherwise it runs LoadStep on the queue, either waiting for it or
 * not. LoadStep does the one-time initial load and then rescans whenever the counts differ.
 * Loading does nothing until sharedInstance has created Shared.
 */
#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModuleCache.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "iPhone/Shared/Performance/CodeModuleCache/CMCLoadedImages.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/serial_queue.h"

namespace {

// Allocated once and never freed, because queued work may still refer to it.
struct Shared {
  std::shared_ptr<platform::SerialQueue> queue =
      platform::SerialQueue::Create("com.vantor.CMCCodeModuleCache");
  const platform::QueueChecker onQueue{*queue};
  std::shared_ptr<CMCCodeModuleCacheState> state =
      std::make_shared<CMCCodeModuleCacheState>(CMCExecutableFolderPath());
  // The loader's counts at the last scan; written on the queue only.
  std::atomic<uint64_t> adds{0};
  std::atomic<uint64_t> subs{0};
};

// Made with the shared instance and never destroyed: the queue may still run.
std::atomic<Shared*> g_shared{nullptr};

Shared& GetShared() {
  // Publishing with release lets LoadSharedInstanceStateIfNeeded, through its acquire load, see a
  // fully built Shared. Before this runs, every load request is skipped.
  static Shared* const shared = [] {
    auto* made = new Shared();
    g_shared.store(made, std::memory_order_release);
    return made;
  }();
  return *shared;
}

void RecordCounts(Shared& shared, const CMCLoaderCounts& counts)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(shared.onQueue) {
  shared.adds.store(counts.adds, std::memory_order_release);
  shared.subs.store(counts.subs, std::memory_order_release);
}

// Brings the loaded table in line with a fresh scan: forgets the images that
// went, records the ones that came.
void Rescan(Shared& shared) ABSL_EXCLUSIVE_LOCKS_REQUIRED(shared.onQueue) {
  // Modules are keyed by base address and path, so a different image at a reused base counts as
  // one removal plus one addition.
  CMCImageScan scan = CMCScanLoadedImages();
  absl::flat_hash_set<std::pair<int64_t, std::string>> scanned;
  for (const auto& module : scan.modules)
    scanned.emplace(module->baseAddress(), module->filePath());
  absl::flat_hash_set<std::pair<int64_t, std::string>> recorded;
  for (const auto& module : shared.state->modules()) {
    std::pair<int64_t, std::string> key(module->baseAddress(),
                                        module->filePath());
    if (scanned.contains(key)) {
      recorded.insert(std::move(key));
    } else {
      // All removals happen before any additions. Without that order, a new image at a freed base
      // would be rejected by the state's overlap check.
      shared.state->removeCodeModuleWithBaseAddress(module->baseAddress());
    }
  }
  for (auto& module : scan.modules) {
    if (!recorded.contains(
            std::pair(module->baseAddress(), module->filePath())))
      shared.state->addCodeModule(std::move(module));
  }
  // The counts are stored only after the table is updated. A caller whose fast-path check finds
  // the counts matching therefore sees the updated table.
  RecordCounts(shared, scan.counts);
}

void LoadStep(Shared& shared) ABSL_EXCLUSIVE_LOCKS_REQUIRED(shared.onQueue) {
  if (!shared.state->initialLoadComplete()) {
    CMCLoaderCounts counts;
    // The scan runs under the state's write lock, so queries block until the first table is
    // complete.
    shared.state->completeInitialLoad([&] {
      CMCImageScan scan = CMCScanLoadedImages();
      counts = scan.counts;
      return std::move(scan.modules);
    });
    RecordCounts(shared, counts);
    return;
  }
  // This is checked again on the queue because several steps may be queued, and an earlier one may
  // already have rescanned.
  const CMCLoaderCounts now = CMCCurrentLoaderCounts();
  if (now.adds != shared.adds.load(std::memory_order_acquire) ||
      now.subs != shared.subs.load(std::memory_order_acquire))
    Rescan(shared);
}

// Queues the load (or, once loaded, the check for loads and unloads since) on
// the shared queue, waiting for it when asked. Does nothing before the shared
// instance exists.
void LoadSharedInstanceStateIfNeeded(bool wait) {
  Shared* shared = g_shared.load(std::memory_order_acquire);
  if (shared == nullptr) return;
  // Before the initial load there is no fast path, so the step is always queued.
  if (shared->state->initialLoadComplete()) {
    const CMCLoaderCounts now = CMCCurrentLoaderCounts();
    if (now.adds == shared->adds.load(std::memory_order_acquire) &&
        now.subs == shared->subs.load(std::memory_order_acquire))
      return;
  }
  // Sync blocks the caller until the step has run. Async returns at once, so the table may still
  // be stale when the caller goes on.
  if (wait) {
    shared->queue->Sync([shared] {
      shared->onQueue.AssertOnQueue();
      LoadStep(*shared);
    });
  } else {
    shared->queue->Async([shared] {
      shared->onQueue.AssertOnQueue();
      LoadStep(*shared);
    });
  }
}

}  // namespace

CMCCodeModuleCache& CMCCodeModuleCache::sharedInstance() {
  // Building the instance also builds Shared, which is what lets later queries trigger loads.
  static CMCCodeModuleCache* const instance =
      new CMCCodeModuleCache(GetShared().state);
  return *instance;
}

void CMCCodeModuleCache::waitForLoadSharedInstanceState() {
  // Creates Shared first, since without it the load below would do nothing.
  sharedInstance();
  LoadSharedInstanceStateIfNeeded(/*wait=*/true);
}

CMCCodeModuleCache::CMCCodeModuleCache(
    std::shared_ptr<CMCCodeModuleCacheState> state)
    : state_(std::move(state)) {}

std::shared_ptr<const CMCCodeModule> CMCCodeModuleCache::codeModuleForAddress(
    int64_t address) const {
  // The load applies to the shared table. A cache made over another state queries that state as it
  // is.
  LoadSharedInstanceStateIfNeeded(/*wait=*/true);
  return state_->moduleForAddress(address);
}

std::vector<std::shared_ptr<const CMCCodeModule>>
CMCCodeModuleCache::codeModulesInAppBundle() const {
  LoadSharedInstanceStateIfNeeded(/*wait=*/true);
  return state_->modulesInMainBundle();
}

bool CMCCodeModuleCache::isCompileTimeConstantMemoryAddress(
    const void* address, uint64_t length) const {
  static_cast<void>(length);  // a start inside an image's span is enough
  LoadSharedInstanceStateIfNeeded(/*wait=*/false);
  const auto where = reinterpret_cast<uintptr_t>(address);
  // Once this cache's table is loaded, the answer comes from the table. Until then it comes from
  // the memory mapping, so the caller never waits for the scan.
  if (state_->initialLoadComplete())
    return state_->moduleForAddress(static_cast<int64_t>(where)) != nullptr;
  return CMCIsReadOnlyMappedAddress(where);
}

bool CMCCodeModuleCache::isCompileTimeConstantString(const char* string) const {
  if (string == nullptr) return false;
  return isCompileTimeConstantString(std::string_view(string));
}

bool CMCCodeModuleCache::isCompileTimeConstantString(
    std::string_view string) const {
  // A default-constructed view has null data and is treated like a null pointer.
  if (string.data() == nullptr) return false;
  // An empty, non-null string counts as constant without any memory being checked.
  if (string.empty()) return true;
  return isCompileTimeConstantMemoryAddress(string.data(), string.size());
}
