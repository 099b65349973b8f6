#ifndef IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCCODEMODULECACHE_H_
#define IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCCODEMODULECACHE_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModule.h"
#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModuleCacheState.h"

// Answers which loaded image holds an address, which images lie in the main
// bundle, and whether memory is compile-time constant (inside an image's code
// and constant data). The shared instance's table is filled lazily, on the
// shared queue "com.vantor.CMCCodeModuleCache", by the first query that needs
// it, and follows later loads and unloads: each query checks the loader's
// counts and rescans when they moved. Thread-safe.
class CMCCodeModuleCache {
 public:
  // The shared cache over the process's table. Making it loads nothing.
  static CMCCodeModuleCache& sharedInstance();
  // Makes sure the shared table is loaded and current before returning.
  static void waitForLoadSharedInstanceState();

  // initWithState:
  explicit CMCCodeModuleCache(std::shared_ptr<CMCCodeModuleCacheState> state);

  // The module holding `address`, or null. Loads the shared table first.
  std::shared_ptr<const CMCCodeModule> codeModuleForAddress(
      int64_t address) const;
  // The modules whose path lies in the main bundle, in no set order.
  std::vector<std::shared_ptr<const CMCCodeModule>> codeModulesInAppBundle()
      const;

  // Never waits for the shared table. Once this cache's table is loaded:
  // whether a recorded module holds `address` (the length is not looked at).
  // Before: whether the memory there is mapped readable and not writable.
  bool isCompileTimeConstantMemoryAddress(const void* address,
                                          uint64_t length) const;
  // Whether the characters lie, where they are, in constant memory: null is
  // not constant, the empty string is.
  bool isCompileTimeConstantString(const char* string) const;
  bool isCompileTimeConstantString(std::string_view string) const;

  const std::shared_ptr<CMCCodeModuleCacheState>& state() const {
    return state_;
  }

 private:
  const std::shared_ptr<CMCCodeModuleCacheState> state_;
};

#endif  // IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCCODEMODULECACHE_H_
