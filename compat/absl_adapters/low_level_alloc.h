// abseil's low-level allocator: memory straight from the kernel (mmap), for
// code that must not call malloc, such as the per-thread slots made while a
// thread starts or ends. abseil keeps it in an internal header; this file is
// the one place that names it (low_level_alloc_test.cc checks the blocks'
// alignment, independence and reuse).

#ifndef COMPAT_ABSL_ADAPTERS_LOW_LEVEL_ALLOC_H_
#define COMPAT_ABSL_ADAPTERS_LOW_LEVEL_ALLOC_H_

#include <cstddef>

namespace absl_adapters {

// A block of at least `bytes` bytes, aligned for any fundamental type, from the
// default arena; never null (abseil ends the process when the kernel refuses
// memory). Free it with LowLevelFree.
void* LowLevelAlloc(size_t bytes);
void LowLevelFree(void* block);

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_LOW_LEVEL_ALLOC_H_
