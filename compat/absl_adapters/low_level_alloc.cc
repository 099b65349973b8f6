/*
 * Forwards allocation and release to abseil's LowLevelAlloc on its default arena.
 */
#include "compat/absl_adapters/low_level_alloc.h"

#include "absl/base/internal/low_level_alloc.h"

namespace absl_adapters {

void* LowLevelAlloc(size_t bytes) {
  return absl::base_internal::LowLevelAlloc::Alloc(bytes);
}

void LowLevelFree(void* block) {
  absl::base_internal::LowLevelAlloc::Free(block);
}

}  // namespace absl_adapters
