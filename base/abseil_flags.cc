/*
 * Registers abseil tuning flags. Each flag with an OnUpdate callback reads its own value back with
 * GetFlag and hands it to an abseil or adapter setter, so every later change reaches abseil as
 * well. The deadlock-detection flag takes its default from an environment variable during static
 * initialization. It maps values to a mode and keeps a one-way latch in
 * `deadlock_detection_turned_off`, which the callback checks before it changes abseil's mode. Two
 * flags have no callback, so setting them changes nothing beyond the flag's own value.
 */
#include "base/abseil_flags.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/marshalling.h"
#include "absl/synchronization/mutex.h"
#include "compat/absl_adapters/cord_internals.h"
#include "compat/absl_adapters/raw_logging.h"

namespace {

// Unset variable or text that ParseFlag rejects both give 2. For example, "1" gives 1, while "abc"
// or an unset variable gives 2. Resetting `value` after a failed parse keeps any partial write by
// ParseFlag out of the result.
int32_t DeadlockDetectionDefault() {
  int32_t value = 2;
  if (const char* env = std::getenv("VANTOR_SYNCH_DEADLOCK_DETECTION")) {
    std::string error;
    if (!absl::ParseFlag(env, &value, &error)) value = 2;
  }
  return value;
}

// Values are read as ranges, not exact codes. For example, -3 and 0 give kIgnore, 1 gives kReport,
// and 2 or 7 give kAbort.
absl::OnDeadlockCycle DeadlockMode(int32_t value) {
  if (value <= 0) return absl::OnDeadlockCycle::kIgnore;
  if (value == 1) return absl::OnDeadlockCycle::kReport;
  return absl::OnDeadlockCycle::kAbort;
}

// Whether the listener has turned detection off. abseil tracks the locks each
// thread holds only while detection is on, and ends the process when a lock it
// did not see being taken is released with detection on; a flag's listener
// always runs under the flag's callback lock. So detection, once off, stays
// off: turning it on again from the listener would end the process as soon
// as the listener returned.
ABSL_CONST_INIT std::atomic<bool> deadlock_detection_turned_off{false};

// kIgnore is always applied and sets the latch first. After that, a report or abort value only
// logs a warning and returns before SetMutexDeadlockDetectionMode. For example, setting 0 and then
// 2 leaves abseil in kIgnore.
void ApplyDeadlockDetection(int32_t value) {
  const absl::OnDeadlockCycle mode = DeadlockMode(value);
  if (mode == absl::OnDeadlockCycle::kIgnore) {
    deadlock_detection_turned_off.store(true, std::memory_order_relaxed);
  } else if (deadlock_detection_turned_off.load(std::memory_order_relaxed)) {
    ABSL_RAW_LOG(WARNING,
                 "--synch_deadlock_detection=%d ignored: deadlock detection "
                 "that was off cannot be turned on in a running process",
                 value);
    return;
  }
  absl::SetMutexDeadlockDetectionMode(mode);
}

}  // namespace

ABSL_FLAG(bool, synch_check_invariants, false,
          "Check invariants set with Mutex::EnableInvariantDebugging()")
    .OnUpdate([] {
      absl::EnableMutexInvariantDebugging(
          absl::GetFlag(FLAGS_synch_check_invariants));
    });

// The default is computed once, when the flag object is built at static initialization. The
// environment variable therefore has to be set before the process starts; changing it later has no
// effect.
ABSL_FLAG(int32_t, synch_deadlock_detection, DeadlockDetectionDefault(),
          "0 and opt mode: no deadlock reporting; 1: report potential "
          "deadlocks (dbg mode only); 2: die on potential deadlock (dbg mode "
          "only)")
    .OnUpdate([] {
      ApplyDeadlockDetection(absl::GetFlag(FLAGS_synch_deadlock_detection));
    });

// The value goes unchecked to the adapter; by the help text, 0 turns cord sampling off.
ABSL_FLAG(int32_t, cordz_mean_interval, 50000,
          "Sample 1 in every N Cords on average. Set to 0 to disable.")
    .OnUpdate([] {
      absl_adapters::SetCordzMeanInterval(
          absl::GetFlag(FLAGS_cordz_mean_interval));
    });

// This flag has no OnUpdate, so it only exists for command lines and lookups that name it.
ABSL_FLAG(int32_t, copy_sharing_threshold, 512,
          "DEPRECATED flag for diagnosing memory problems. When copying from a "
          "databuffer/cord to another databuffer/cord blindly copy if the "
          "size is less than this flag. Otherwise, try to share blocks "
          "between the source and destination.");

ABSL_FLAG(bool, cord_steals_from_rvalue_strings, false,
          "Change the behavior of Cord::Cord(string&&), "
          "Cord::operator=(string&&), Cord::Append(string&&), and "
          "Cord::Prepend(string&&). If false, copy data into flat chunks (at "
          "most 4083-byte each). If true, steal string data and embed it into "
          "the Cord as a single external chunk. The copying behavior can be "
          "forced without a flag by explicitly converting the string to "
          "absl::string_view.");

// A retired flag is parsed and dropped, so command lines that still pass it do not fail.
ABSL_RETIRED_FLAG(bool, cord_enable_btree, false, "");

// The ring-buffer and shallow-subcord switches are forwarded on their own. Neither callback reads
// the other flag.
ABSL_FLAG(bool, cord_enable_ring_buffer, false,
          "Enable Cord ring buffer logic. Ignored if cord_enable_btree is set")
    .OnUpdate([] {
      absl_adapters::EnableCordRingBuffer(
          absl::GetFlag(FLAGS_cord_enable_ring_buffer));
    });

ABSL_FLAG(bool, cord_shallow_subcords, false,
          "Enable shallow subcords for ring buffers")
    .OnUpdate([] {
      absl_adapters::EnableShallowSubcords(
          absl::GetFlag(FLAGS_cord_shallow_subcords));
    });
