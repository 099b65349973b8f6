#include "base/hashtablez_flags.h"

#include <cstdint>

#include "absl/container/internal/hashtablez_sampler.h"
#include "absl/flags/flag.h"

// The flags' listeners use the sampler's setters that do not call its
// configuration listener back: the listener writes the flags, whose listeners
// would otherwise call it again without end.

ABSL_FLAG(bool, hashtablez_sample_enabled, true,
          "Enable the global hashtablez sampler.")
    .OnUpdate([] {
      absl::container_internal::SetHashtablezEnabledInternal(
          absl::GetFlag(FLAGS_hashtablez_sample_enabled));
    });

ABSL_FLAG(int32_t, hashtablez_sample_parameter, 1024,
          "Sample 1 in every N hashtables on average.")
    .OnUpdate([] {
      absl::container_internal::SetHashtablezSampleParameterInternal(
          absl::GetFlag(FLAGS_hashtablez_sample_parameter));
    });

ABSL_FLAG(int32_t, hashtablez_max_samples, 1048576,
          "Soft limit for number of samples to keep for hashtablez.")
    .OnUpdate([] {
      absl::container_internal::SetHashtablezMaxSamplesInternal(
          absl::GetFlag(FLAGS_hashtablez_max_samples));
    });

void HashtablezConfigListener() {
  absl::SetFlag(&FLAGS_hashtablez_sample_enabled,
                absl::container_internal::IsHashtablezEnabled());
  absl::SetFlag(&FLAGS_hashtablez_sample_parameter,
                absl::container_internal::GetHashtablezSampleParameter());
  absl::SetFlag(&FLAGS_hashtablez_max_samples,
                absl::container_internal::GetHashtablezMaxSamples());
}

namespace absl_vantor {

void InitFlags() { InitHashtablezFlags(); }

void InitHashtablezFlags() {
  absl::container_internal::SetHashtablezConfigListener(
      HashtablezConfigListener);
}

}  // namespace absl_vantor
