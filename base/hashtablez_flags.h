// Flags of abseil's hashtable sampler, kept in step with it both ways: a
// change of a flag reaches the sampler, and once absl_vantor::InitFlags() has
// run, a change made through the sampler's own interface reaches the flags.
//
//   --hashtablez_sample_enabled    (true)
//   --hashtablez_sample_parameter  sample 1 in N hashtables (1024)
//   --hashtablez_max_samples       soft limit of samples kept (1048576)

#ifndef BASE_HASHTABLEZ_FLAGS_H_
#define BASE_HASHTABLEZ_FLAGS_H_

#include <cstdint>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, hashtablez_sample_enabled);
ABSL_DECLARE_FLAG(int32_t, hashtablez_sample_parameter);
ABSL_DECLARE_FLAG(int32_t, hashtablez_max_samples);

namespace absl_vantor {

// Connects the sampler's configuration back to the flags. The process start
// calls it first thing.
void InitFlags();
void InitHashtablezFlags();

}  // namespace absl_vantor

// Writes the sampler's current settings into the three flags.
void HashtablezConfigListener();

#endif  // BASE_HASHTABLEZ_FLAGS_H_
