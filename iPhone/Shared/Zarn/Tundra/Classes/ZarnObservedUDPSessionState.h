#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNOBSERVEDUDPSESSIONSTATE_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNOBSERVEDUDPSESSIONSTATE_H_

#include <cstdint>

#include "absl/base/thread_annotations.h"
#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/clock.h"

namespace privacy::tundra {

// What a waiter for a UDP session's state waits for.
enum class ZarnUDPSessionWaitGoal {
  kReady,      // state 3: the session carries datagrams
  kCancelled,  // state 5: the session has let go of its socket
};

// A UDP session's state as its observer last saw it (platform numbering: 0
// invalid, 1 waiting, 2 preparing, 3 ready, 4 failed, 5 cancelled), and the
// wait for a state that the forwarder and the UDP-session pipe share. The
// observer records every change, from the session's observation thread, while
// another thread may wait.
class ZarnObservedUDPSessionState {
 public:
  // Records `state`, a change the observer saw, and wakes every waiter.
  void Set(int64_t state);
  // Records the state that `read_state` returns: the session's state, read
  // once the observer is registered, so that no change falls between the two.
  // A change the observer records while `read_state` runs wins over what it
  // returns: the read may be older than the change (a "preparing" read just
  // before the session turned ready), and whatever is newer than the change
  // reaches the observer after it. `read_state` runs without the lock.
  void SetInitial(absl::FunctionRef<int64_t()> read_state);
  // Ends every wait, now and later, with Cancelled "Stopped while waiting for
  // NWUDPSession": the waiter's owner stopped and wants nothing more of the
  // session.
  void Abandon();

  // Waits until the state reaches the goal (OK), turns failed (Internal
  // "NWUDPSession is failed") or invalid (Internal "NWUDPSession is invalid"),
  // or until `timeout` has passed on `clock` (DeadlineExceeded "Timeout in
  // state <n> waiting for pipe to become ready." or "... cancelled."). Every
  // other state keeps waiting, until Abandon. The deadline is fixed at entry
  // and the state re-tested after every wake-up. The failures are logged
  // through ZarnLog with `owner`'s address.
  absl::Status WaitFor(ZarnUDPSessionWaitGoal goal, const void* owner,
                       platform::Clock& clock, absl::Duration timeout);

 private:
  base::Mutex mu_;
  base::CondVar changed_;
  int64_t state_ ABSL_GUARDED_BY(mu_) = 0;
  // How many changes the observer has recorded, so that an initial read can
  // tell whether one came in while it ran.
  uint64_t changes_seen_ ABSL_GUARDED_BY(mu_) = 0;
  bool abandoned_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNOBSERVEDUDPSESSIONSTATE_H_
