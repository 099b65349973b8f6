#include "privacy/net/tundra/datapath/connecting_deadline.h"

#include <utility>

namespace privacy::tundra::datapath {

ConnectingDeadline::ConnectingDeadline(TimerManager* timer_manager,
                                       absl::Mutex* owner_mutex,
                                       std::shared_ptr<CallbackGuard> guard,
                                       bool keep_id_after_expiry,
                                       RetryHandler retry, FailHandler fail)
    : retry_(std::move(retry)),
      fail_(std::move(fail)),
      timer_(timer_manager, owner_mutex, std::move(guard),
             {.label = "DatapathConnecting",
              .start_log = "Starting DatapathConnecting timer.",
              .refusal_log = "Cannot StartTimer for connecting datapath",
              .keep_id_after_expiry = keep_id_after_expiry},
             [this](absl::ReleasableMutexLock& owner_lock) {
               Expired(owner_lock);
             }) {}

void ConnectingDeadline::Start() {
  if (timer_.Start(kTimeout)) ++started_count_;
}

void ConnectingDeadline::Cancel() { timer_.Cancel(); }

void ConnectingDeadline::ResetCount() { started_count_ = 0; }

void ConnectingDeadline::Expired(absl::ReleasableMutexLock& owner_lock) {
  if (started_count_ < 2) {
    retry_(owner_lock);
    return;
  }
  owner_lock.Release();
  fail_(absl::DeadlineExceededError(
      "Timeout waiting for datapath to be connected."));
}

}  // namespace privacy::tundra::datapath
