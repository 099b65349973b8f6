// abseil's system information kept in an internal header: the kernel's id of
// the calling thread and the number of processors abseil's locks and samplers
// size themselves by. sysinfo_test.cc checks both against the system's own
// answers.

#ifndef COMPAT_ABSL_ADAPTERS_SYSINFO_H_
#define COMPAT_ABSL_ADAPTERS_SYSINFO_H_

#include <sys/types.h>

namespace absl_adapters {

// The calling thread's kernel id (gettid). Async-signal-safe.
pid_t CurrentThreadId();

// The processors abseil counts (what it read at its first call, and keeps).
int NumCPUs();

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_SYSINFO_H_
