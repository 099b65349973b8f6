/*
 * A TimerInterface fake whose timers fire only when the test calls Fire, FireNext, AdvanceBy or
 * DeliverExpiry. StartTimer and CancelTimer update a map of pending timers keyed by id and append
 * to the starts and cancels logs under one mutex. The firing calls pick and remove an id under
 * that lock, release it, then call `timer_expiry`, so a handler can start or cancel timers without
 * deadlock. Virtual time lives in the FakeClock when one is given and in `now_` otherwise; both
 * NowLocked and SetNowLocked choose the same source.
 */
#include "testing/engine/manual_timer.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_format.h"

namespace privacy::tundra::fakes {

// Without a clock, virtual time begins at FakeClock's default start, so timers with and without a
// clock start from the same instant; with a clock, `now_` is never read.
ManualTimer::ManualTimer(FakeClock* clock)
    : clock_(clock),
      now_(absl::FromUnixSeconds(FakeClock::kDefaultStartUnixSeconds)) {}

absl::Status ManualTimer::StartTimer(int timer_id, absl::Duration duration) {
  absl::MutexLock lock(&mutex_);
  // A staged failure is consumed before the duplicate check, so it fails even a duplicate id, and
  // it leaves no entry in starts().
  if (next_start_failure_.has_value()) {
    absl::Status status = std::move(*next_start_failure_);
    next_start_failure_.reset();
    return status;
  }
  if (pending_.contains(timer_id)) {
    return absl::FailedPreconditionError(
        absl::StrFormat("timer_id %d already exists.", timer_id));
  }
  // The deadline is measured from the virtual time of the call, so a timer started from inside an
  // expiry counts from that expiry's deadline.
  const absl::Time deadline = NowLocked() + duration;
  pending_[timer_id] = Pending{duration, deadline};
  starts_.push_back(Start{timer_id, duration, deadline});
  return absl::OkStatus();
}

void ManualTimer::CancelTimer(int timer_id) {
  absl::MutexLock lock(&mutex_);
  // Every call is logged, even for ids that are not pending; erasing an unknown id does nothing.
  cancels_.push_back(timer_id);
  pending_.erase(timer_id);
}

void ManualTimer::FailNextStart(absl::Status status) {
  absl::MutexLock lock(&mutex_);
  next_start_failure_ = std::move(status);
}

std::vector<ManualTimer::Start> ManualTimer::starts() const {
  absl::MutexLock lock(&mutex_);
  return starts_;
}

std::vector<int> ManualTimer::cancels() const {
  absl::MutexLock lock(&mutex_);
  return cancels_;
}

std::vector<int> ManualTimer::PendingIds() const {
  absl::MutexLock lock(&mutex_);
  std::vector<std::pair<absl::Time, int>> by_deadline;
  for (const auto& [id, pending] : pending_)
    by_deadline.emplace_back(pending.deadline, id);
  // Pairs sort by deadline and then by id, which is the same order TakeEarliest uses to pick
  // timers.
  std::sort(by_deadline.begin(), by_deadline.end());
  std::vector<int> ids;
  for (const auto& entry : by_deadline) ids.push_back(entry.second);
  return ids;
}

bool ManualTimer::IsPending(int timer_id) const {
  absl::MutexLock lock(&mutex_);
  return pending_.contains(timer_id);
}

std::optional<absl::Duration> ManualTimer::PendingDuration(int timer_id) const {
  absl::MutexLock lock(&mutex_);
  auto it = pending_.find(timer_id);
  if (it == pending_.end()) return std::nullopt;
  return it->second.duration;
}

bool ManualTimer::Fire(int timer_id) {
  {
    absl::MutexLock lock(&mutex_);
    // Fire leaves virtual time unchanged; the lock is released before Expire so the handler can
    // call back into the timer.
    if (pending_.erase(timer_id) == 0) return false;
  }
  Expire(timer_id);
  return true;
}

std::optional<int> ManualTimer::FireNext() {
  std::optional<int> timer_id = TakeEarliest(absl::InfiniteFuture());
  if (timer_id.has_value()) Expire(*timer_id);
  return timer_id;
}

int ManualTimer::AdvanceBy(absl::Duration duration) {
  // The target is fixed from the time at the call, and each loop pass rescans, so a timer started
  // by a callback fires here if its deadline is at or before the target.
  const absl::Time target = Now() + duration;
  int fired = 0;
  while (std::optional<int> timer_id = TakeEarliest(target)) {
    Expire(*timer_id);
    ++fired;
  }
  absl::MutexLock lock(&mutex_);
  // Time ends at the target even if nothing fired, but it is not moved back if it already stands
  // past the target.
  if (NowLocked() < target) SetNowLocked(target);
  return fired;
}

void ManualTimer::DeliverExpiry(int timer_id) {
  {
    absl::MutexLock lock(&mutex_);
    // Removing a pending id keeps it from firing a second time after this late delivery.
    pending_.erase(timer_id);
  }
  Expire(timer_id);
}

absl::Time ManualTimer::Now() const {
  absl::MutexLock lock(&mutex_);
  return NowLocked();
}

absl::Time ManualTimer::NowLocked() const {
  return clock_ != nullptr ? clock_->Now() : now_;
}

void ManualTimer::SetNowLocked(absl::Time now) {
  if (clock_ != nullptr) {
    clock_->SetNow(now);
  } else {
    now_ = now;
  }
}

std::optional<int> ManualTimer::TakeEarliest(absl::Time limit) {
  absl::MutexLock lock(&mutex_);
  auto earliest = pending_.end();
  // A linear scan with strict less-than keeps the lowest id among equal deadlines, since the map
  // iterates in id order.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    // The map is ordered by id, so the first of equal deadlines wins.
    if (earliest == pending_.end() ||
        it->second.deadline < earliest->second.deadline)
      earliest = it;
  }
  // With pending deadlines of 3 s and 10 s and a 5 s limit, the 3 s timer is taken and then the 10
  // s one stops the loop.
  if (earliest == pending_.end() || earliest->second.deadline > limit)
    return std::nullopt;
  const int timer_id = earliest->first;
  // Time only moves forward: a deadline already behind the current time (for example after Fire)
  // leaves the time where it is.
  if (NowLocked() < earliest->second.deadline)
    SetNowLocked(earliest->second.deadline);
  pending_.erase(earliest);
  return timer_id;
}

void ManualTimer::Expire(int timer_id) {
  // Called with no lock held: the expiry handler starts and cancels timers.
  if (timer_expiry) timer_expiry(timer_id);
}

}  // namespace privacy::tundra::fakes
