/*
 * StartTimer takes a fresh id, starts the platform timer, then records the label and callback
 * under the mutex. The platform reports expiries through the handler installed at construction.
 * TimerExpiry removes the entry under the lock and runs its callback after releasing it, so a
 * callback may start or cancel timers. CancelTimer always forwards to the platform before dropping
 * the entry.
 */
#include "privacy/net/tundra/timer_manager.h"

#include <string>
#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"

namespace privacy::tundra {

TimerManager::TimerManager(TimerInterface* timer) : timer_(timer) {
  CHECK(timer_ != nullptr) << "timer";
  timer_->timer_expiry = [this](int timer_id) { TimerExpiry(timer_id); };
}

TimerManager::~TimerManager() {
  absl::MutexLock lock(&mutex_);
  running_timers_.clear();
}

absl::StatusOr<int> TimerManager::StartTimer(absl::Duration duration,
                                             Callback callback,
                                             absl::string_view label) {
  absl::MutexLock lock(&mutex_);
  // fetch_add returns the previous value, so the id is spent before the platform call, even if
  // that call fails.
  const int timer_id = next_timer_id_.fetch_add(1);
  // Holding mutex_ here makes an expiry that arrives at once wait in TimerExpiry until the entry
  // below exists.
  absl::Status status = timer_->StartTimer(timer_id, duration);
  if (!status.ok()) return status;
  LOG(INFO) << "Starting timer " << label << " of "
            << absl::FormatDuration(duration) << " with id: " << timer_id;
  running_timers_.emplace(
      timer_id, TimerDetails{std::string(label), std::move(callback)});
  return timer_id;
}

void TimerManager::CancelTimer(int timer_id) {
  LOG(INFO) << "Cancelling timer with id: " << timer_id;
  // The entry is destroyed after the lock is released: what its callback
  // captured may call back in here.
  std::map<int, TimerDetails>::node_type removed;
  absl::MutexLock lock(&mutex_);
  timer_->CancelTimer(timer_id);
  auto it = running_timers_.find(timer_id);
  if (it == running_timers_.end()) {
    LOG(WARNING) << "Cancelled unknown timer with id: " << timer_id;
    return;
  }
  LOG(INFO) << "Cancelled timer " << it->second.label
            << " with id: " << timer_id;
  removed = running_timers_.extract(it);
}

void TimerManager::TimerExpiry(int timer_id) {
  Callback callback;
  std::string label;
  {
    absl::MutexLock lock(&mutex_);
    auto it = running_timers_.find(timer_id);
    if (it == running_timers_.end()) {
      LOG(ERROR) << "Timer expiry for timer_id: " << timer_id
                 << " that is not running";
      return;
    }
    callback = std::move(it->second.callback);
    label = it->second.label;
    // Erasing before the call means each id's callback runs at most once; a repeated expiry finds
    // nothing.
    running_timers_.erase(it);
  }
  if (callback) {
    LOG(INFO) << "Calling callback for timer " << label
              << " with id: " << timer_id;
    callback();
  }
}

}  // namespace privacy::tundra
