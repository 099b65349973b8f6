/*
 * Implements a clock moved by hand. Alarms sit under mu_ in order_, a deadline-sorted multimap of
 * ids, and alarms_, keyed by id and holding each callback with its iterator into order_, so a
 * cancel erases both directly. AdvanceTo takes due alarms one at a time, setting the reading to
 * each deadline and running it unlocked, then wakes waits registered in waiters_ by DoWaitUntil.
 * changed_ is signalled on each change for the real-time Await helpers.
 */
#include "platform/dispatch/virtual_clock.h"

#include <algorithm>
#include <utility>

namespace platform {

VirtualClock::VirtualClock()
    : VirtualClock(absl::FromUnixSeconds(1'000'000'000)) {}

VirtualClock::VirtualClock(absl::Time start) : origin_(start) {}

VirtualClock::~VirtualClock() = default;

absl::Time VirtualClock::Now() const {
  // Origin plus an atomic nanosecond count, so Now needs no lock and works inside alarms.
  return origin_ +
         absl::Nanoseconds(elapsed_ns_.load(std::memory_order_acquire));
}

AlarmId VirtualClock::ScheduleAlarm(absl::Time deadline,
                                    absl::AnyInvocable<void()> alarm) {
  base::MutexLock lock(mu_);
  // Ids start at 1 and only grow, so 0 is never a valid id.
  const AlarmId id = ++last_id_;
  auto order_it = order_.emplace(deadline, id);
  alarms_.emplace(id, std::make_pair(std::move(alarm), order_it));
  changed_.SignalAll();
  return id;
}

bool VirtualClock::CancelAlarm(AlarmId id) {
  // The callback is destroyed after mu_ is released.
  absl::AnyInvocable<void()> dropped;
  {
    base::MutexLock lock(mu_);
    auto it = alarms_.find(id);
    if (it == alarms_.end()) return false;
    dropped = std::move(it->second.first);
    order_.erase(it->second.second);
    alarms_.erase(it);
    changed_.SignalAll();
  }
  return true;
}

void VirtualClock::Advance(absl::Duration delta) {
  if (delta > absl::ZeroDuration()) AdvanceTo(Now() + delta);
}

void VirtualClock::AdvanceTo(absl::Time time) {
  base::MutexLock advance_lock(advance_mu_);
  auto set_now = [this](absl::Time t) {
    const int64_t ns = absl::ToInt64Nanoseconds(t - origin_);
    // The reading never moves backward; a target before now leaves it unchanged.
    if (ns > elapsed_ns_.load(std::memory_order_relaxed))
      elapsed_ns_.store(ns, std::memory_order_release);
  };
  for (;;) {
    absl::AnyInvocable<void()> alarm;
    {
      base::MutexLock lock(mu_);
      auto first = order_.begin();
      if (first == order_.end() || first->first > time) {
        set_now(time);
        changed_.SignalAll();
        break;
      }
      // Example: alarms at 1 s and 3 s, AdvanceTo(5 s): reading 1 s, run; 3 s, run; then 5 s. An
      // alarm scheduled by one of them and due by 5 s fires in this same loop.
      set_now(first->first);
      auto it = alarms_.find(first->second);
      alarm = std::move(it->second.first);
      alarms_.erase(it);
      order_.erase(first);
      changed_.SignalAll();
    }
    alarm();
  }
  // Waits are woken once, after all alarms, and re-test their deadlines against the final reading.
  WakeWaiters();
}

void VirtualClock::WakeWaiters() {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    base::MutexLock lock(mu_);
    // A copy, so each waiter's mutex is taken without mu_, keeping lock order.
    waiters = waiters_;
  }
  for (const auto& waiter : waiters) {
    base::MutexLock lock(waiter->mu);
    if (waiter->target == nullptr) continue;
    // Taking the waiter's own mutex orders this wake-up after its deadline test
    // or inside its wait, never between.
    waiter->target->NotifyUnderLock();
  }
}

bool VirtualClock::DoWaitUntil(WaitTarget& target, absl::Time deadline,
                               absl::FunctionRef<bool()> pred) {
  auto waiter = std::make_shared<Waiter>(&target);
  // Registration takes this clock's mutex, which must never be taken while a
  // wait target's mutex is held (an advancing thread takes them the other way
  // round), hence the brief release.
  target.Unlock();
  {
    base::MutexLock lock(mu_);
    waiters_.push_back(waiter);
    changed_.SignalAll();
  }
  target.Lock();
  while (!pred() && Now() < deadline) target.Wait();
  target.Unlock();
  {
    base::MutexLock waiter_lock(waiter->mu);
    // An advancing thread that already copied this waiter now skips it, as the target is about to
    // be returned from.
    waiter->target = nullptr;
  }
  {
    base::MutexLock lock(mu_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
    changed_.SignalAll();
  }
  // Returns holding the target as on entry, with pred tested again under it.
  target.Lock();
  return pred();
}

size_t VirtualClock::waiters() const {
  base::MutexLock lock(mu_);
  return waiters_.size();
}

size_t VirtualClock::pending_alarms() const {
  base::MutexLock lock(mu_);
  return alarms_.size();
}

std::optional<absl::Time> VirtualClock::next_alarm() const {
  base::MutexLock lock(mu_);
  if (order_.empty()) return std::nullopt;
  return order_.begin()->first;
}

bool VirtualClock::AwaitWaiters(size_t count, absl::Duration real_limit) const {
  base::MutexLock lock(mu_);
  return changed_.WaitFor(mu_, real_limit, [&] {
    mu_.AssertHeld();
    return waiters_.size() >= count;
  });
}

bool VirtualClock::AwaitAlarms(size_t count, absl::Duration real_limit) const {
  base::MutexLock lock(mu_);
  return changed_.WaitFor(mu_, real_limit, [&] {
    mu_.AssertHeld();
    return alarms_.size() >= count;
  });
}

}  // namespace platform
