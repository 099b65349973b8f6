/*
 * Keeps a UDP session's state as reported by its observer so that another thread can block until a
 * goal state. Set records each reported change and counts it, SetInitial stores a read taken after
 * registration unless a change arrived while it ran, and Abandon marks the state so every wait
 * ends. WaitFor sleeps on `changed_` and re-checks the shared fields under `mu_`, which every call
 * takes.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnObservedUDPSessionState.h"

#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "platform/network_extension/udp_session.h"

namespace privacy::tundra {
namespace {

using platform::UDPSessionState;

// Gives the platform number of a state so it can be compared with the stored `state_`.
constexpr int64_t StateNumber(UDPSessionState state) {
  return static_cast<int64_t>(state);
}

}  // namespace

void ZarnObservedUDPSessionState::Set(int64_t state) {
  {
    base::MutexLock lock(mu_);
    state_ = state;
    // The count rises on every Set, even when the value repeats, so SetInitial can tell that any
    // change came in.
    ++changes_seen_;
  }
  // Waiters are woken only after the lock is released, so they do not wake just to block on `mu_`
  // again.
  changed_.SignalAll();
}

void ZarnObservedUDPSessionState::SetInitial(
    absl::FunctionRef<int64_t()> read_state) {
  uint64_t changes_before;
  {
    base::MutexLock lock(mu_);
    changes_before = changes_seen_;
  }
  // Read without the lock, which the observer's Set takes: a change it records
  // meanwhile shows in the count.
  const int64_t state = read_state();
  {
    base::MutexLock lock(mu_);
    // Example: the count is 0 before the read, and the observer's Set(3) makes it 1 during the
    // read. The read "preparing" (2) is then dropped and 3 stays.
    if (changes_seen_ != changes_before) return;
    state_ = state;
  }
  changed_.SignalAll();
}

void ZarnObservedUDPSessionState::Abandon() {
  {
    base::MutexLock lock(mu_);
    abandoned_ = true;
  }
  changed_.SignalAll();
}

absl::Status ZarnObservedUDPSessionState::WaitFor(ZarnUDPSessionWaitGoal goal,
                                                  const void* owner,
                                                  platform::Clock& clock,
                                                  absl::Duration timeout) {
  base::MutexLock lock(mu_);
  const bool for_ready = goal == ZarnUDPSessionWaitGoal::kReady;
  const int64_t target = StateNumber(for_ready ? UDPSessionState::kReady
                                               : UDPSessionState::kCancelled);
  const absl::Time deadline = clock.Now() + timeout;
  // A cancelled session does not end a wait for ready early (nor a waiting or
  // preparing one a wait for cancellation): only the goal, failure and
  // invalidity do.
  auto settled = [this, target] {
    mu_.AssertHeld();
    return abandoned_ || state_ == target ||
           state_ == StateNumber(UDPSessionState::kFailed) ||
           state_ == StateNumber(UDPSessionState::kInvalid);
  };
  while (true) {
    // Abandonment is tested first, so it wins even when the state already equals the goal.
    if (abandoned_) {
      return absl::CancelledError("Stopped while waiting for NWUDPSession");
    }
    if (state_ == target) return absl::OkStatus();
    if (state_ == StateNumber(UDPSessionState::kFailed)) {
      if (for_ready) {
        ZarnLog("[%p] NWUDPSession is failed while waiting for ready.", owner);
      } else {
        ZarnLog("[%p] NWUDPSession is failed while waiting for cancellation.",
                owner);
      }
      return absl::InternalError("NWUDPSession is failed");
    }
    if (state_ == StateNumber(UDPSessionState::kInvalid)) {
      if (for_ready) {
        ZarnLog("[%p] NWUDPSession is invalid while waiting for ready.", owner);
      } else {
        ZarnLog("[%p] NWUDPSession is invalid while waiting for cancellation.",
                owner);
      }
      return absl::InternalError("NWUDPSession is invalid");
    }
    // A true return means `settled` held, and the next pass returns through one of the tests
    // above. Only a deadline passing with `settled` still false leaves the loop.
    if (!clock.WaitUntil(mu_, changed_, deadline, settled)) break;
  }
  const char* const word = for_ready ? "ready" : "cancelled";
  ZarnLog("[%p] Timeout in state %d waiting for NWUDPSession to become %s.",
          owner, state_, word);
  return absl::DeadlineExceededError(absl::StrCat(
      "Timeout in state ", state_, " waiting for pipe to become ", word, "."));
}

}  // namespace privacy::tundra
