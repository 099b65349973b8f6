#ifndef IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCCODEMODULECACHESTATE_H_
#define IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCCODEMODULECACHESTATE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModule.h"

// A table of code modules sorted by base address, whose spans never overlap,
// and the subset that lies in the main bundle. Thread-safe: queries share a
// reader lock, changes take it exclusively.
class CMCCodeModuleCacheState {
 public:
  // The modules whose path begins with `mainBundlePath` are the bundle's.
  explicit CMCCodeModuleCacheState(std::string mainBundlePath);

  // Records `module` unless its path is empty or its span overlaps a recorded
  // one (an equal base address included).
  void addCodeModule(std::shared_ptr<const CMCCodeModule> module)
      ABSL_LOCKS_EXCLUDED(rwlock_);
  // Forgets the module at `baseAddress`; an unknown address changes nothing.
  void removeCodeModuleWithBaseAddress(int64_t baseAddress)
      ABSL_LOCKS_EXCLUDED(rwlock_);

  // The module whose span [base, base + size) holds `address`, or null.
  std::shared_ptr<const CMCCodeModule> moduleForAddress(int64_t address) const
      ABSL_LOCKS_EXCLUDED(rwlock_);
  std::vector<std::shared_ptr<const CMCCodeModule>> modulesInMainBundle() const
      ABSL_LOCKS_EXCLUDED(rwlock_);
  std::vector<std::shared_ptr<const CMCCodeModule>> modules() const
      ABSL_LOCKS_EXCLUDED(rwlock_);

  bool initialLoadComplete() const {
    return initial_load_complete_.load(std::memory_order_seq_cst);
  }
  // Once: under the write lock, records what `scan` lists, then marks the
  // initial load complete. Later calls do nothing. Returns whether it loaded.
  bool completeInitialLoad(
      absl::FunctionRef<std::vector<std::shared_ptr<const CMCCodeModule>>()>
          scan) ABSL_LOCKS_EXCLUDED(rwlock_);

  const std::string& mainBundlePath() const { return main_bundle_path_; }

 private:
  void AddLocked(std::shared_ptr<const CMCCodeModule> module)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(rwlock_);
  bool InMainBundle(const CMCCodeModule& module) const;

  const std::string main_bundle_path_;
  std::atomic<bool> initial_load_complete_{false};
  mutable absl::Mutex rwlock_;
  std::vector<std::shared_ptr<const CMCCodeModule>> modules_
      ABSL_GUARDED_BY(rwlock_);
  absl::flat_hash_set<const CMCCodeModule*> modules_in_main_bundle_
      ABSL_GUARDED_BY(rwlock_);
  std::vector<int64_t> base_addresses_ ABSL_GUARDED_BY(rwlock_);
};

#endif  // IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCCODEMODULECACHESTATE_H_
