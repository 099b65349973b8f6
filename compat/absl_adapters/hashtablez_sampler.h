// The configuration of abseil's hash-table sampler (which samples tables for
// memory profiles): whether it samples, one table in how many, and how many
// samples it keeps, plus the listener it calls when the configuration changes.
// abseil keeps these in an internal header; this file is the one place that
// names them (hashtablez_sampler_test.cc checks that the setters reach the
// getters and that only the listener-calling path calls the listener).

#ifndef COMPAT_ABSL_ADAPTERS_HASHTABLEZ_SAMPLER_H_
#define COMPAT_ABSL_ADAPTERS_HASHTABLEZ_SAMPLER_H_

#include <cstdint>

namespace absl_adapters {

bool IsHashtablezEnabled();
int32_t GetHashtablezSampleParameter();
int32_t GetHashtablezMaxSamples();

// Setters that do not call the configuration listener: for a listener's own
// flags, whose update hooks would otherwise call it again without end.
void SetHashtablezEnabledWithoutListener(bool enabled);
void SetHashtablezSampleParameterWithoutListener(int32_t one_in);
void SetHashtablezMaxSamplesWithoutListener(int32_t max_samples);

// Called after every configuration change made through abseil's public setters.
// One per process.
using HashtablezConfigListener = void (*)();
void SetHashtablezConfigListener(HashtablezConfigListener listener);

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_HASHTABLEZ_SAMPLER_H_
