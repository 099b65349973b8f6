#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNMEMORYUSAGE_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNMEMORYUSAGE_H_

#include <cstdint>

// The physical memory the running process accounts for, in bytes (its
// resident anonymous and shared-memory pages plus what it has swapped out);
// 0 when the system does not answer, which callers cannot tell from a real 0.
// Thread-safe.
uint64_t ZarnMemoryUsageInBytes();

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNMEMORYUSAGE_H_
