#include "base/hashtablez_flags.h"

#include <cstdint>

#include "absl/flags/flag.h"
#include "compat/absl_adapters/hashtablez_sampler.h"

// The flags' listeners use the sampler's setters that do not call its
// configuration listener back: the listener writes the flags, whose listeners
// would otherwise call it again without end.

ABSL_FLAG(bool, hashtablez_sample_enabled, true,
          "Enable the global hashtablez sampler.")
    .OnUpdate([] {
      absl_adapters::SetHashtablezEnabledWithoutListener(
          absl::GetFlag(FLAGS_hashtablez_sample_enabled));
    });

ABSL_FLAG(int32_t, hashtablez_sample_parameter, 1024,
          "Sample 1 in every N hashtables on average.")
    .OnUpdate([] {
      absl_adapters::SetHashtablezSampleParameterWithoutListener(
          absl::GetFlag(FLAGS_hashtablez_sample_parameter));
    });

ABSL_FLAG(int32_t, hashtablez_max_samples, 1048576,
          "Soft limit for number of samples to keep for hashtablez.")
    .OnUpdate([] {
      absl_adapters::SetHashtablezMaxSamplesWithoutListener(
          absl::GetFlag(FLAGS_hashtablez_max_samples));
    });

void HashtablezConfigListener() {
  absl::SetFlag(&FLAGS_hashtablez_sample_enabled,
                absl_adapters::IsHashtablezEnabled());
  absl::SetFlag(&FLAGS_hashtablez_sample_parameter,
                absl_adapters::GetHashtablezSampleParameter());
  absl::SetFlag(&FLAGS_hashtablez_max_samples,
                absl_adapters::GetHashtablezMaxSamples());
}

namespace absl_vantor {

void InitFlags() { InitHashtablezFlags(); }

void InitHashtablezFlags() {
  absl_adapters::SetHashtablezConfigListener(HashtablezConfigListener);
}

}  // namespace absl_vantor
