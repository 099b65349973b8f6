// The listeners that push the flags tuning abseil into it, and back. (That
// the flags exist with their defaults in a program of the runtime is in
// startup_test.cc.)

#include <string>

#include "absl/container/internal/hashtablez_sampler.h"
#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/strings/internal/cord_internal.h"
#include "absl/strings/internal/cordz_functions.h"
#include "absl/synchronization/mutex.h"
#include "base/abseil_flags.h"
#include "base/hashtablez_flags.h"
#include "base/pbarenaz_flags.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

// Each flag reaches abseil's settings through its listener as soon as it is set, and the getters
// read the result back. FlagSaver restores the flags at the end of the test.
TEST(RuntimeFlagsTest, ListenersReachAbseilsSettings) {
  absl::FlagSaver saver;
  // The defaults are in place from the start.
  EXPECT_TRUE(absl::container_internal::IsHashtablezEnabled());
  EXPECT_EQ(absl::container_internal::GetHashtablezSampleParameter(), 1024);
  EXPECT_EQ(absl::container_internal::GetHashtablezMaxSamples(), 1048576);
  EXPECT_EQ(absl::cord_internal::get_cordz_mean_interval(), 50000);

  absl::SetFlag(&FLAGS_hashtablez_sample_enabled, false);
  absl::SetFlag(&FLAGS_hashtablez_sample_parameter, 77);
  absl::SetFlag(&FLAGS_hashtablez_max_samples, 99);
  absl::SetFlag(&FLAGS_cordz_mean_interval, 123);
  absl::SetFlag(&FLAGS_cord_enable_ring_buffer, true);
  absl::SetFlag(&FLAGS_cord_shallow_subcords, true);
  EXPECT_FALSE(absl::container_internal::IsHashtablezEnabled());
  EXPECT_EQ(absl::container_internal::GetHashtablezSampleParameter(), 77);
  EXPECT_EQ(absl::container_internal::GetHashtablezMaxSamples(), 99);
  EXPECT_EQ(absl::cord_internal::get_cordz_mean_interval(), 123);
  EXPECT_TRUE(absl::cord_internal::cord_ring_buffer_enabled.load());
  EXPECT_TRUE(absl::cord_internal::shallow_subcords_enabled.load());
}

TEST(RuntimeFlagsTest, SamplerChangesReachTheFlagsOnceConnected) {
  absl::FlagSaver saver;
  // InitFlags connects abseil's sampler setters back to the flags. After it runs, calls made
  // straight to the sampler show up in the flag values.
  absl_vantor::InitFlags();
  absl::container_internal::SetHashtablezSampleParameter(55);
  absl::container_internal::SetHashtablezMaxSamples(66);
  absl::container_internal::SetHashtablezEnabled(false);
  EXPECT_EQ(absl::GetFlag(FLAGS_hashtablez_sample_parameter), 55);
  EXPECT_EQ(absl::GetFlag(FLAGS_hashtablez_max_samples), 66);
  EXPECT_FALSE(absl::GetFlag(FLAGS_hashtablez_sample_enabled));
  // And the flags' own listeners, run again by those writes, agree.
  EXPECT_EQ(absl::container_internal::GetHashtablezSampleParameter(), 55);
  protobuf_vantor::InitProtobufFlags();  // Nothing to connect in this build.
}

// Counts how often a mutex's invariant callback has run.
int invariant_checks = 0;
void CountInvariantCheck(void*) { ++invariant_checks; }

// Each mutex is created after the flag is set. With the flag true, a lock and unlock run the
// registered check at least once. With it false, the same registration runs no check.
TEST(RuntimeFlagsTest, InvariantCheckingFollowsItsFlag) {
  absl::FlagSaver saver;
  absl::SetFlag(&FLAGS_synch_check_invariants, true);
  absl::Mutex checked;
  checked.EnableInvariantDebugging(CountInvariantCheck, nullptr);
  checked.Lock();
  checked.Unlock();
  EXPECT_GT(invariant_checks, 0);

  absl::SetFlag(&FLAGS_synch_check_invariants, false);
  // The count is cleared so that only calls made on the second mutex are counted.
  invariant_checks = 0;
  absl::Mutex unchecked;
  unchecked.EnableInvariantDebugging(CountInvariantCheck, nullptr);
  unchecked.Lock();
  unchecked.Unlock();
  EXPECT_EQ(invariant_checks, 0);
}

}  // namespace
