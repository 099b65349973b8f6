// Flags that tune abseil's synchronisation and cords. Each change (and the
// default, when the program starts) is pushed into abseil at once.
//
//   --synch_check_invariants    absl::EnableMutexInvariantDebugging
//   --synch_deadlock_detection  absl::SetMutexDeadlockDetectionMode: 0 or less
//                               ignore, 1 report, anything else abort; the
//                               default comes from
//                               VANTOR_SYNCH_DEADLOCK_DETECTION (2 when unset
//                               or not a number). Once off, detection stays
//                               off: abseil cannot start tracking locks that
//                               are already held (a warning says so).
//   --cordz_mean_interval       the cord sampler's mean interval
//   --cord_enable_ring_buffer, --cord_shallow_subcords   cord switches
//   --copy_sharing_threshold, --cord_steals_from_rvalue_strings   registered
//                               only: this abseil version has no such setting
// cord_enable_btree is a retired name: accepted and ignored.
//
// They register while the program starts (target base_startup).

#ifndef BASE_ABSEIL_FLAGS_H_
#define BASE_ABSEIL_FLAGS_H_

#include <cstdint>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, synch_check_invariants);
ABSL_DECLARE_FLAG(int32_t, synch_deadlock_detection);
ABSL_DECLARE_FLAG(int32_t, cordz_mean_interval);
ABSL_DECLARE_FLAG(int32_t, copy_sharing_threshold);
ABSL_DECLARE_FLAG(bool, cord_steals_from_rvalue_strings);
ABSL_DECLARE_FLAG(bool, cord_enable_ring_buffer);
ABSL_DECLARE_FLAG(bool, cord_shallow_subcords);

#endif  // BASE_ABSEIL_FLAGS_H_
