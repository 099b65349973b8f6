#ifndef PRIVACY_NET_TUNDRA_DATAPATH_CONNECTING_DEADLINE_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_CONNECTING_DEADLINE_H_

#include <functional>
#include <memory>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath/callback_guard.h"
#include "privacy/net/tundra/datapath/guarded_timer.h"
#include "privacy/net/tundra/timer_manager.h"

namespace privacy::tundra::datapath {

// The time a data path gives each new connection to show traffic from the
// egress: a "DatapathConnecting" timer of 10 s, started after every new
// forwarder and cancelled when the forwarder reports itself connected or is
// shut down.
//
// Only the first connection of a data path's life gets a second chance: when
// a deadline expires before two were started (counting since construction or
// ResetCount), the owner retries the connection; any later expiry fails the
// data path with DeadlineExceeded "Timeout waiting for datapath to be
// connected.".
//
// Part of its owner's state: every call below needs the owner's mutex.
class ConnectingDeadline {
 public:
  static constexpr absl::Duration kTimeout = absl::Seconds(10);

  // Retries the connection, on the timer thread with the owner's mutex held
  // through `owner_lock`; may release it to report.
  using RetryHandler = GuardedTimer::ExpiryHandler;
  // Reports the timeout, on the timer thread without the owner's mutex.
  using FailHandler = std::function<void(const absl::Status& status)>;

  // `keep_id_after_expiry` as in GuardedTimer::Options.
  ConnectingDeadline(TimerManager* timer_manager, absl::Mutex* owner_mutex,
                     std::shared_ptr<CallbackGuard> guard,
                     bool keep_id_after_expiry, RetryHandler retry,
                     FailHandler fail);

  ConnectingDeadline(const ConnectingDeadline&) = delete;
  ConnectingDeadline& operator=(const ConnectingDeadline&) = delete;

  // Cancels a running deadline and starts a new one; a deadline the timer
  // manager refused is not counted, and the connection then has none.
  void Start();
  void Cancel();
  // The owner stopped: its next connection is a first one again.
  void ResetCount();

 private:
  void Expired(absl::ReleasableMutexLock& owner_lock);

  const RetryHandler retry_;
  const FailHandler fail_;
  GuardedTimer timer_;
  // Deadlines started since construction or ResetCount; guarded by the
  // owner's mutex.
  int started_count_ = 0;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_CONNECTING_DEADLINE_H_
