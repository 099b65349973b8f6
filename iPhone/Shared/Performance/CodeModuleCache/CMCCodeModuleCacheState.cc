/*
 * Keeps the module table as two parallel vectors sorted by base address, plus a set of pointers to
 * the modules that lie in the main bundle. Every add goes through AddLocked, which does a binary
 * search and rejects overlaps. Lookups binary-search the bases under a reader lock.
 * completeInitialLoad fills the table once and only then marks it loaded.
 */
#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModuleCacheState.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"

CMCCodeModuleCacheState::CMCCodeModuleCacheState(std::string mainBundlePath)
    : main_bundle_path_(std::move(mainBundlePath)) {}

bool CMCCodeModuleCacheState::InMainBundle(const CMCCodeModule& module) const {
  // StartsWith with an empty prefix would match every path, so an empty bundle path marks no
  // module as the bundle's.
  return !main_bundle_path_.empty() &&
         absl::StartsWith(module.filePath(), main_bundle_path_);
}

void CMCCodeModuleCacheState::addCodeModule(
    std::shared_ptr<const CMCCodeModule> module) {
  absl::MutexLock lock(&rwlock_);
  AddLocked(std::move(module));
}

void CMCCodeModuleCacheState::AddLocked(
    std::shared_ptr<const CMCCodeModule> module) {
  if (module == nullptr || module->filePath().empty()) return;
  const int64_t base = module->baseAddress();
  const int64_t end = base + static_cast<int64_t>(module->size());
  // i is the first recorded base greater than `base`, so i - 1 is the nearest module starting at
  // or before it. With bases {0x1000, 0x3000} and both sizes 0x1000, adding 0x2800 with size 0x801
  // gives i = 1. The earlier module ends at 0x2000, which is fine, but the next one starts at
  // 0x3000, which is below the new end 0x3001, so the module is rejected.
  const size_t i = static_cast<size_t>(
      std::upper_bound(base_addresses_.begin(), base_addresses_.end(), base) -
      base_addresses_.begin());
  if (i > 0 && base < base_addresses_[i - 1] +
                          static_cast<int64_t>(modules_[i - 1]->size()))
    return;
  if (i < base_addresses_.size() && base_addresses_[i] < end) return;
  // The set holds raw pointers. Each stays valid while modules_ owns the matching shared pointer.
  if (InMainBundle(*module)) modules_in_main_bundle_.insert(module.get());
  base_addresses_.insert(base_addresses_.begin() + static_cast<ptrdiff_t>(i),
                         base);
  modules_.insert(modules_.begin() + static_cast<ptrdiff_t>(i),
                  std::move(module));
}

void CMCCodeModuleCacheState::removeCodeModuleWithBaseAddress(
    int64_t baseAddress) {
  std::shared_ptr<const CMCCodeModule> removed;  // released outside the lock
  absl::MutexLock lock(&rwlock_);
  const auto it = std::lower_bound(base_addresses_.begin(),
                                   base_addresses_.end(), baseAddress);
  // Only an exact base match is removed. An address inside a span is ignored.
  if (it == base_addresses_.end() || *it != baseAddress) return;
  const auto index = it - base_addresses_.begin();
  removed = std::move(modules_[static_cast<size_t>(index)]);
  modules_.erase(modules_.begin() + index);
  base_addresses_.erase(it);
  // `removed` still owns the module here, so its pointer is valid for the set erase.
  modules_in_main_bundle_.erase(removed.get());
}

std::shared_ptr<const CMCCodeModule> CMCCodeModuleCacheState::moduleForAddress(
    int64_t address) const {
  absl::ReaderMutexLock lock(&rwlock_);
  // With one module at 0x1000 of size 0x1000, the address 0x1fff gives i = 1 and is found. 0x2000
  // lies past the end, and 0xfff gives i = 0, so both return null.
  const size_t i =
      static_cast<size_t>(std::upper_bound(base_addresses_.begin(),
                                           base_addresses_.end(), address) -
                          base_addresses_.begin());
  if (i > 0 && address < base_addresses_[i - 1] +
                             static_cast<int64_t>(modules_[i - 1]->size()))
    return modules_[i - 1];
  return nullptr;
}

std::vector<std::shared_ptr<const CMCCodeModule>>
CMCCodeModuleCacheState::modulesInMainBundle() const {
  absl::ReaderMutexLock lock(&rwlock_);
  std::vector<std::shared_ptr<const CMCCodeModule>> result;
  for (const auto& module : modules_) {
    // modules_ is in base-address order, so the result comes out in that order too.
    if (modules_in_main_bundle_.contains(module.get()))
      result.push_back(module);
  }
  return result;
}

std::vector<std::shared_ptr<const CMCCodeModule>>
CMCCodeModuleCacheState::modules() const {
  absl::ReaderMutexLock lock(&rwlock_);
  // Returns a copy, so callers such as Rescan can change the table while iterating the copy.
  return modules_;
}

bool CMCCodeModuleCacheState::completeInitialLoad(
    absl::FunctionRef<std::vector<std::shared_ptr<const CMCCodeModule>>()>
        scan) {
  absl::MutexLock lock(&rwlock_);
  // The flag is checked under the write lock, so concurrent callers run the scan at most once.
  if (initial_load_complete_.load(std::memory_order_seq_cst)) return false;
  for (auto& module : scan()) AddLocked(std::move(module));
  // The flag is set only after every module is added, so a true initialLoadComplete means the
  // table is filled.
  initial_load_complete_.store(true, std::memory_order_seq_cst);
  return true;
}
