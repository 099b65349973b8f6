/*
 * Kinds of queue as 64-bit values; zero means unknown, so a zero-initialised value reads as
 * unknown.
 */
#ifndef IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNQUEUETYPE_H_
#define IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNQUEUETYPE_H_

#include <cstdint>

// The memoised kind of a queue.
enum CHNQueueType : int64_t {
  CHNQueueTypeUnknown = 0,
  CHNQueueTypeMain = 1,
  CHNQueueTypeSerial = 2,
  CHNQueueTypeConcurrent = 3,
  CHNQueueTypeGlobal = 4,
  CHNQueueTypeWorkloop = 5,
};

#endif  // IPHONE_SHARED_PERFORMANCE_CHRONEL_V2_TRACING_CONTRIB_CHNQUEUETYPE_H_
