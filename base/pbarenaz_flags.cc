/*
 * Defines the three pbarenaz flags. Each flag's update hook passes its new value to the matching
 * protobuf sampler setter, so a value set at start or later reaches the sampler. The two functions
 * at the end have empty bodies.
 */
#include "base/pbarenaz_flags.h"

#include <cstdint>

#include "absl/flags/flag.h"
#include "google/protobuf/arenaz_sampler.h"

ABSL_FLAG(bool, pbarenaz_sample_enabled, true,
          "Enable the global pbarenaz sampler.")
    .OnUpdate([] {
      google::protobuf::internal::SetThreadSafeArenazEnabled(
          absl::GetFlag(FLAGS_pbarenaz_sample_enabled));
    });

ABSL_FLAG(int32_t, pbarenaz_sample_parameter, 1024,
          "Sample 1 in every N thread safe arenas on average.")
    .OnUpdate([] {
      google::protobuf::internal::SetThreadSafeArenazSampleParameter(
          absl::GetFlag(FLAGS_pbarenaz_sample_parameter));
    });

ABSL_FLAG(int32_t, pbarenaz_max_samples, 1048576,
          "Soft limit for number of samples to keep for pbarenaz.")
    .OnUpdate([] {
      google::protobuf::internal::SetThreadSafeArenazMaxSamples(
          absl::GetFlag(FLAGS_pbarenaz_max_samples));
    });

void PbarenazConfigListener() {}

namespace protobuf_vantor {

void InitProtobufFlags() {}

}  // namespace protobuf_vantor
