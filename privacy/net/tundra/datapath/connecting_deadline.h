#ifndef PRIVACY_NET_TUNDRA_DATAPATH_CONNECTING_DEADLINE_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_CONNECTING_DEADLINE_H_

#include "absl/time/time.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/timer_slot.h"

namespace privacy::tundra::datapath {

// The time a data path gives each new connection to show traffic from the
// egress: a "DatapathConnecting" timer of 10 s, started after every new
// transport and cancelled when the transport reports itself connected or is
// shut down.
//
// Only the first connection of a data path's life gets a second chance: a
// deadline that expires before two were started (counting since construction
// or ResetCount) asks for a retry; any later one fails the data path.
//
// Part of its owner's state: every call needs the owner's mutex.
class ConnectingDeadline {
 public:
  static constexpr absl::Duration kTimeout = absl::Seconds(10);

  // What an expiry asks of the owner.
  enum class Expired {
    kStale,  // not the running deadline's: nothing
    kRetry,  // the first connection's first deadline: try once more
    kFail,   // fail with DeadlineExceeded "Timeout waiting for datapath to be
             // connected."
  };

  explicit ConnectingDeadline(TimerManager* timer_manager)
      : timer_(timer_manager) {}

  ConnectingDeadline(const ConnectingDeadline&) = delete;
  ConnectingDeadline& operator=(const ConnectingDeadline&) = delete;

  // Cancels a running deadline and starts a new one whose expiry calls
  // `on_expiry`. A deadline the timer manager refuses is logged and not
  // counted; the connection then has none.
  void Start(TimerSlot::Callback on_expiry);
  void Cancel() { timer_.Cancel(); }
  // A connection that showed traffic before its deadline could start needs
  // none, but it was a connection all the same: later ones are not the
  // first.
  void CountConnectedWithoutDeadline() { ++started_count_; }
  // The owner stopped: its next connection is a first one again.
  void ResetCount() { started_count_ = 0; }
  // `keep_id` as in TimerSlot::Claim.
  Expired Claim(TimerSlot::Expiry expiry, bool keep_id);

 private:
  TimerSlot timer_;
  int started_count_ = 0;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_CONNECTING_DEADLINE_H_
