#ifndef PLATFORM_SYSTEM_MEMORY_FOOTPRINT_H_
#define PLATFORM_SYSTEM_MEMORY_FOOTPRINT_H_

#include <cstdint>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

namespace platform {

// The calling process's physical memory footprint in bytes: the memory that
// only it accounts for and that the system cannot simply drop, that is its
// resident anonymous and shared-memory pages plus what it has swapped out
// (clean file-backed pages, which can be re-read, are left out). Read from
// /proc/self/status; fails when that cannot be read or parsed.
absl::StatusOr<uint64_t> TaskPhysicalFootprint();

// The footprint as TaskPhysicalFootprint computes it, from the text of a
// /proc/<pid>/status file: RssAnon + RssShmem + VmSwap. Fails when RssAnon is
// missing or a field is malformed.
absl::StatusOr<uint64_t> PhysicalFootprintFromProcStatus(
    absl::string_view status_text);

// While alive, TaskPhysicalFootprint fails: for testing the paths that handle
// a failed query.
class ScopedTaskFootprintFailure {
 public:
  ScopedTaskFootprintFailure();
  ~ScopedTaskFootprintFailure();
  ScopedTaskFootprintFailure(const ScopedTaskFootprintFailure&) = delete;
  ScopedTaskFootprintFailure& operator=(const ScopedTaskFootprintFailure&) =
      delete;
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_MEMORY_FOOTPRINT_H_
