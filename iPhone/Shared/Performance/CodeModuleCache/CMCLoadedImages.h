#ifndef IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCLOADEDIMAGES_H_
#define IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCLOADEDIMAGES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iPhone/Shared/Performance/CodeModuleCache/CMCCodeModule.h"

// What the dynamic loader tells about the images it mapped. Linux has no
// callbacks for loads and unloads, so the cache compares the loader's running
// counts of both and rescans the images when they moved.

// The loader's counts of images added and removed since the process began.
struct CMCLoaderCounts {
  uint64_t adds = 0;
  uint64_t subs = 0;
  bool operator==(const CMCLoaderCounts&) const = default;
};
CMCLoaderCounts CMCCurrentLoaderCounts();

// Every loaded image with a path, as a module: its span runs from its first
// loadable segment to the end of the last read-only one before the first
// writable one, so that constant data (string literals) counts with the code.
// The main executable's path is the executable's own.
struct CMCImageScan {
  std::vector<std::shared_ptr<const CMCCodeModule>> modules;
  CMCLoaderCounts counts;  // as they stood during the scan
};
CMCImageScan CMCScanLoadedImages();

// Whether the mapping holding `address` is readable and not writable, from
// /proc/self/maps; false when no mapping holds it or the file cannot be read.
bool CMCIsReadOnlyMappedAddress(uintptr_t address);

// The folder of the running executable with a trailing "/"; empty when the
// executable's path cannot be found.
std::string CMCExecutableFolderPath();

#endif  // IPHONE_SHARED_PERFORMANCE_CODEMODULECACHE_CMCLOADEDIMAGES_H_
