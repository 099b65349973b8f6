/*
 * Forwards each adapter call to the matching function in abseil's container_internal namespace, so
 * that namespace is named in one place. The getters and all the setters share abseil's
 * process-wide sampler configuration.
 */
#include "compat/absl_adapters/hashtablez_sampler.h"

#include <type_traits>

#include "absl/container/internal/hashtablez_sampler.h"

namespace absl_adapters {

// Fails to compile if abseil changes the listener's signature, so a function written against the
// adapter's type is always one abseil accepts.
static_assert(
    std::is_same_v<HashtablezConfigListener,
                   absl::container_internal::HashtablezConfigListener>);

bool IsHashtablezEnabled() {
  return absl::container_internal::IsHashtablezEnabled();
}

int32_t GetHashtablezSampleParameter() {
  return absl::container_internal::GetHashtablezSampleParameter();
}

int32_t GetHashtablezMaxSamples() {
  return absl::container_internal::GetHashtablezMaxSamples();
}

// Uses abseil's Internal setter, which skips the listener, unlike the public SetHashtablezEnabled
// the test calls.
void SetHashtablezEnabledWithoutListener(bool enabled) {
  absl::container_internal::SetHashtablezEnabledInternal(enabled);
}

void SetHashtablezSampleParameterWithoutListener(int32_t one_in) {
  absl::container_internal::SetHashtablezSampleParameterInternal(one_in);
}

void SetHashtablezMaxSamplesWithoutListener(int32_t max_samples) {
  absl::container_internal::SetHashtablezMaxSamplesInternal(max_samples);
}

void SetHashtablezConfigListener(HashtablezConfigListener listener) {
  absl::container_internal::SetHashtablezConfigListener(listener);
}

}  // namespace absl_adapters
