// Linked into the engine's session and whole-engine test programs.
//
// Under ThreadSanitizer, abseil's mutex deadlock detector (active in the
// distribution's build) records every nested lock in a graph that it guards
// with an internal spin lock ThreadSanitizer cannot see, so the engine's
// nested locks (reconnector, session manager, session, timer manager) are
// reported as races inside abseil. ThreadSanitizer checks lock order itself,
// so the detector is switched off there and only there.

#include "absl/synchronization/mutex.h"

namespace {

#if defined(__SANITIZE_THREAD__)
const bool kDeadlockDetectorOff = [] {
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  return true;
}();
#endif

}  // namespace
