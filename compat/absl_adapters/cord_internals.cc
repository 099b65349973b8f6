/*
 * Forwards each cord tuning setting unchanged to the matching function in abseil's internal cord
 * code; nothing is stored here.
 */
#include "compat/absl_adapters/cord_internals.h"

#include "absl/strings/internal/cordz_functions.h"

namespace absl_adapters {

void SetCordzMeanInterval(int32_t interval) {
  absl::cord_internal::set_cordz_mean_interval(interval);
}

void EnableCordRingBuffer(bool enable) {
  absl::cord_internal::enable_cord_ring_buffer(enable);
}

void EnableShallowSubcords(bool enable) {
  absl::cord_internal::enable_shallow_subcords(enable);
}

}  // namespace absl_adapters
