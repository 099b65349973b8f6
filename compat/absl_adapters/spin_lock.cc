#include "compat/absl_adapters/spin_lock.h"

#include <cstdint>
#include <type_traits>

namespace absl_adapters {

// What lets a SpinLock be a global that is usable before any constructor has
// run, and be taken in a signal handler without allocating: abseil's lock is a
// plain word with a constant-expression constructor.
static_assert(
    std::is_constructible_v<absl::base_internal::SpinLock, absl::ConstInitType,
                            absl::base_internal::SchedulingMode>);
static_assert(sizeof(absl::base_internal::SpinLock) == sizeof(uint32_t),
              "abseil's spin lock is no longer one lock word: check that it "
              "still neither allocates nor registers");

}  // namespace absl_adapters
