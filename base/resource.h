// The resource limits the process start applies.

#ifndef BASE_RESOURCE_H_
#define BASE_RESOURCE_H_

#include <cstdint>

#include "absl/flags/declare.h"

// The largest address space of the process in MB; 0 or less: no limit.
ABSL_DECLARE_FLAG(int32_t, virtual_memory_limit_mb);

namespace base {
namespace internal {

// Sets RLIMIT_AS (soft and hard) to --virtual_memory_limit_mb MB when that is
// positive, logging the limit unless --silent_init. A limit the system refuses
// ends the process.
void InitResourceLimits();

}  // namespace internal
}  // namespace base

#endif  // BASE_RESOURCE_H_
