/*
 * Task physical footprint in bytes, or 0 when the platform call has no value.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnMemoryUsage.h"

#include "platform/system/memory_footprint.h"

uint64_t ZarnMemoryUsageInBytes() {
  return platform::TaskPhysicalFootprint().value_or(0);
}
