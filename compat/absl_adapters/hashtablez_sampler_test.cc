/*
 * Checks that the three listener-free setters change what the getters return without calling the
 * installed listener, while abseil's public setter calls it once. The test changes process-wide
 * sampler state, so it saves the starting values first and puts them back, with no listener, at
 * the end.
 */
#include "compat/absl_adapters/hashtablez_sampler.h"

#include <cstdint>

#include "absl/container/internal/hashtablez_sampler.h"
#include "gtest/gtest.h"

namespace {

// Counts listener calls; the test resets it to zero when it finishes.
int listener_calls = 0;
void Listener() { ++listener_calls; }

// The setters without the listener reach the getters and leave the listener
// alone; abseil's own setters call it.
TEST(HashtablezSamplerAdapterTest,
     SettersReachGettersAndOnlyAbseilsCallTheListener) {
  // Saved before any change so the cleanup at the end can restore them.
  const bool enabled = absl_adapters::IsHashtablezEnabled();
  const int32_t one_in = absl_adapters::GetHashtablezSampleParameter();
  const int32_t max_samples = absl_adapters::GetHashtablezMaxSamples();
  absl_adapters::SetHashtablezConfigListener(Listener);

  absl_adapters::SetHashtablezEnabledWithoutListener(!enabled);
  // Offsets from the current values, so each equality check below proves the setter took effect.
  absl_adapters::SetHashtablezSampleParameterWithoutListener(one_in + 17);
  absl_adapters::SetHashtablezMaxSamplesWithoutListener(max_samples + 3);
  EXPECT_EQ(absl_adapters::IsHashtablezEnabled(), !enabled);
  EXPECT_EQ(absl_adapters::GetHashtablezSampleParameter(), one_in + 17);
  EXPECT_EQ(absl_adapters::GetHashtablezMaxSamples(), max_samples + 3);
  EXPECT_EQ(listener_calls, 0);

  // abseil's public setter calls the listener; it also puts back the saved enabled flag.
  absl::container_internal::SetHashtablezEnabled(enabled);
  EXPECT_EQ(listener_calls, 1);

  // Cleanup: removes the listener and restores the saved parameter and maximum.
  absl_adapters::SetHashtablezConfigListener(nullptr);
  absl_adapters::SetHashtablezSampleParameterWithoutListener(one_in);
  absl_adapters::SetHashtablezMaxSamplesWithoutListener(max_samples);
  listener_calls = 0;
}

}  // namespace
