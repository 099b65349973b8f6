/*
 * Implements the wait on a UDP session's observed state that the forwarder and the UDP-session
 * pipe share. It turns the goal into the platform state number to reach and fixes a deadline on
 * the given clock. It then loops, testing the state under the caller's lock before each clock
 * wait. The wait's predicate wakes the loop only for the goal, failed or invalid, so any other
 * change leaves it sleeping until the deadline. Failure and invalidity are logged and return
 * Internal; running out of time logs the last state and returns DeadlineExceeded.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnUDPSessionStateWait.h"

#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "platform/network_extension/udp_session.h"

namespace privacy::tundra {
namespace {

using platform::UDPSessionState;

// Casts to the same int64_t numbering the callers store, so the target and the terminal states
// compare directly against the shared `state`.
constexpr int64_t StateNumber(UDPSessionState state) {
  return static_cast<int64_t>(state);
}

}  // namespace

absl::Status WaitForUDPSessionState(ZarnUDPSessionWaitGoal goal,
                                    const void* owner, platform::Clock& clock,
                                    absl::Duration timeout,
                                    std::unique_lock<std::mutex>& lock,
                                    std::condition_variable& changed,
                                    const int64_t& state) {
  const bool for_ready = goal == ZarnUDPSessionWaitGoal::kReady;
  const int64_t target = StateNumber(for_ready ? UDPSessionState::kReady
                                               : UDPSessionState::kCancelled);
  // For example, a 60 s timeout entered at t=10 s on the clock ends the wait at t=70 s, however
  // many times `changed` fires in between.
  const absl::Time deadline = clock.Now() + timeout;
  // A cancelled session does not end a wait for ready early (nor a waiting or
  // preparing one a wait for cancellation): only the goal, failure and
  // invalidity do.
  auto settled = [&state, target] {
    return state == target || state == StateNumber(UDPSessionState::kFailed) ||
           state == StateNumber(UDPSessionState::kInvalid);
  };
  // Testing before the first wait means a state already at the goal, failed or invalid returns at
  // once without waiting on the clock.
  while (true) {
    if (state == target) return absl::OkStatus();
    if (state == StateNumber(UDPSessionState::kFailed)) {
      if (for_ready) {
        ZarnLog("[%p] NWUDPSession is failed while waiting for ready.", owner);
      } else {
        ZarnLog("[%p] NWUDPSession is failed while waiting for cancellation.",
                owner);
      }
      return absl::InternalError("NWUDPSession is failed");
    }
    if (state == StateNumber(UDPSessionState::kInvalid)) {
      if (for_ready) {
        ZarnLog("[%p] NWUDPSession is invalid while waiting for ready.", owner);
      } else {
        ZarnLog("[%p] NWUDPSession is invalid while waiting for cancellation.",
                owner);
      }
      return absl::InternalError("NWUDPSession is invalid");
    }
    // A false result from the clock's wait is taken as the deadline having passed, so the loop
    // leaves for the timeout report; otherwise the state is tested again from the top.
    if (!clock.WaitUntil(lock, changed, deadline, settled)) break;
  }
  const char* const word = for_ready ? "ready" : "cancelled";
  // The state reported is the last one read under the lock, for example 2 when the session was
  // still preparing at the deadline.
  ZarnLog("[%p] Timeout in state %d waiting for NWUDPSession to become %s.",
          owner, state, word);
  return absl::DeadlineExceededError(absl::StrCat(
      "Timeout in state ", state, " waiting for pipe to become ", word, "."));
}

}  // namespace privacy::tundra
