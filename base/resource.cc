/*
 * Applies --virtual_memory_limit_mb when the process starts by setting the address-space limit. A
 * flag of zero or less leaves the limits unchanged, and a limit the system refuses ends the
 * process.
 */
#include "base/resource.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "base/init_vantor_flags.h"

ABSL_FLAG(int32_t, virtual_memory_limit_mb, 0,
          "The maximum size of process's virtual memory (address space) in MB. "
          "Unlimited if a non-positive value is specified. This limits the "
          "virtual memory size.  In the presence of swap, or tcmalloc (which "
          "can madvise physical memory back to the system without reducing "
          "the virtual memory footprint), this is unlikely to be a useful way "
          "to limit real memory usage.");

namespace base {
namespace internal {

void InitResourceLimits() {
  const int32_t megabytes = absl::GetFlag(FLAGS_virtual_memory_limit_mb);
  if (megabytes <= 0) return;
  // The product is taken in 64 bits: 4096 MB gives 4294967296 bytes, which does not fit in
  // int32_t.
  const int64_t memory_limit = int64_t{megabytes} * 1048576;
  CHECK_GT(memory_limit, 0);
  rlimit r;
  r.rlim_cur = static_cast<rlim_t>(memory_limit);
  // The hard limit equals the soft one, and an unprivileged process cannot raise a hard limit
  // again once it is lowered.
  r.rlim_max = static_cast<rlim_t>(memory_limit);
  CHECK(setrlimit(RLIMIT_AS, &r) == 0)
      << ": cannot set virtual memory limit to " << memory_limit
      << " bytes: " << std::strerror(errno);
  if (!absl::GetFlag(FLAGS_silent_init)) {
    LOG(INFO) << "Virtual memory limit is " << memory_limit << " bytes";
  }
}

}  // namespace internal
}  // namespace base
