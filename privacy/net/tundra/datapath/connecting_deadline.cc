/*
 * Decides what a connecting-deadline expiry means. Start counts only the deadlines the timer
 * manager accepted.
 */
#include "privacy/net/tundra/datapath/connecting_deadline.h"

#include <utility>

#include "absl/log/log.h"

namespace privacy::tundra::datapath {

void ConnectingDeadline::Start(TimerSlot::Callback on_expiry) {
  timer_.Cancel();
  LOG(INFO) << "Starting DatapathConnecting timer.";
  if (!timer_.Start(kTimeout, std::move(on_expiry), "DatapathConnecting")
           .ok()) {
    LOG(ERROR) << "Cannot StartTimer for connecting datapath";
    return;
  }
  ++started_count_;
}

ConnectingDeadline::Expired ConnectingDeadline::Claim(TimerSlot::Expiry expiry,
                                                      bool keep_id) {
  if (!timer_.Claim(expiry, keep_id)) return Expired::kStale;
  // A count of 1 means only the first connection's deadline ran, so the answer is a retry; the
  // retry's Start makes the count 2, and its expiry fails.
  return started_count_ < 2 ? Expired::kRetry : Expired::kFail;
}

}  // namespace privacy::tundra::datapath
