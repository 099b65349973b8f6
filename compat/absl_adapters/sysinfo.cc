/*
 * Forwards the thread id and processor count to abseil's internal sysinfo functions.
 */
#include "compat/absl_adapters/sysinfo.h"

#include "absl/base/internal/sysinfo.h"

namespace absl_adapters {

pid_t CurrentThreadId() { return absl::base_internal::GetTID(); }

int NumCPUs() { return absl::base_internal::NumCPUs(); }

}  // namespace absl_adapters
