/*
 * Builds a unique string from a new UUID, the process id and a per-process counter.
 */
#include "platform/foundation/globally_unique_string.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "absl/strings/str_format.h"
#include "platform/foundation/uuid.h"

namespace platform {

std::string GloballyUniqueString() {
  static std::atomic<uint64_t> counter{0};
  // The atomic counter starts at 1 and is printed as 16 upper-case hex digits, zero-padded.
  return absl::StrFormat("%s-%d-%016X", NewUUIDString(),
                         static_cast<int64_t>(::getpid()),
                         counter.fetch_add(1) + 1);
}

}  // namespace platform
