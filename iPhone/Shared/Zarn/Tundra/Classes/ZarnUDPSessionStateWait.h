#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNUDPSESSIONSTATEWAIT_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNUDPSESSIONSTATEWAIT_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "platform/dispatch/clock.h"

namespace privacy::tundra {

// What a waiter for a UDP session's state waits for.
enum class ZarnUDPSessionWaitGoal {
  kReady,      // state 3: the session carries datagrams
  kCancelled,  // state 5: the session has let go of its socket
};

// The wait that the forwarder and the UDP-session pipe share. Both keep the
// session's last observed state (platform numbering: 0 invalid, 1 waiting,
// 2 preparing, 3 ready, 4 failed, 5 cancelled) under a lock and signal
// `changed` whenever it changes.
//
// With `lock` held on entry (and on return), waits until `state` reaches the
// goal (OK), turns failed (Internal "NWUDPSession is failed") or invalid
// (Internal "NWUDPSession is invalid"), or until `timeout` has passed on
// `clock` (DeadlineExceeded "Timeout in state <n> waiting for pipe to become
// ready." or "... cancelled."). Every other state keeps waiting. The deadline
// is fixed at entry and the state re-tested after every wake-up. The failures
// are logged through ZarnLog with `owner`'s address.
absl::Status WaitForUDPSessionState(ZarnUDPSessionWaitGoal goal,
                                    const void* owner, platform::Clock& clock,
                                    absl::Duration timeout,
                                    std::unique_lock<std::mutex>& lock,
                                    std::condition_variable& changed,
                                    const int64_t& state);

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNUDPSESSIONSTATEWAIT_H_
