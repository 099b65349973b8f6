#include "platform/dispatch/clock.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "platform/dispatch/blocking_call.h"
#include "platform/foundation/alternate_signal_stack.h"

namespace platform {
namespace {

// Single waits are cut into pieces of at most this much, so that a huge finite
// time-out never overflows std::chrono arithmetic; the loop around them
// re-tests the deadline.
constexpr absl::Duration kLongestSingleWait = absl::Hours(24);

class AbslWaitTarget final : public Clock::WaitTarget {
 public:
  AbslWaitTarget(absl::Mutex& mu, absl::CondVar& cv) : mu_(mu), cv_(cv) {}
  void Lock() override ABSL_NO_THREAD_SAFETY_ANALYSIS { mu_.Lock(); }
  void Unlock() override ABSL_NO_THREAD_SAFETY_ANALYSIS { mu_.Unlock(); }
  void Wait() override { cv_.Wait(&mu_); }
  void WaitFor(absl::Duration timeout) override {
    cv_.WaitWithTimeout(&mu_, std::min(timeout, kLongestSingleWait));
  }
  void NotifyUnderLock() override {
    absl::MutexLock guard(&mu_);
    cv_.SignalAll();
  }

 private:
  absl::Mutex& mu_;
  absl::CondVar& cv_;
};

class BaseWaitTarget final : public Clock::WaitTarget {
 public:
  BaseWaitTarget(base::Mutex& mu, base::CondVar& cv) : mu_(mu), cv_(cv) {}
  // The clock takes and releases the caller's lock through this interface,
  // which the analysis cannot follow.
  void Lock() override ABSL_NO_THREAD_SAFETY_ANALYSIS { mu_.Lock(); }
  void Unlock() override ABSL_NO_THREAD_SAFETY_ANALYSIS { mu_.Unlock(); }
  void Wait() override ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { cv_.Wait(mu_); }
  void WaitFor(absl::Duration timeout) override
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // One wait: the predicate is false before it and true after it, whatever
    // ended it.
    bool waited = false;
    cv_.WaitFor(mu_, std::min(timeout, kLongestSingleWait),
                [&waited] { return std::exchange(waited, true); });
  }
  void NotifyUnderLock() override {
    base::MutexLock guard(mu_);
    cv_.SignalAll();
  }

 private:
  base::Mutex& mu_;
  base::CondVar& cv_;
};

// The real clock. Alarms are kept in deadline order and fired by one thread
// that sleeps until the earliest.
class SteadyClockImpl final : public Clock {
 public:
  absl::Time Now() const override {
    return absl::UnixEpoch() +
           absl::FromChrono(
               std::chrono::steady_clock::now().time_since_epoch());
  }

  AlarmId ScheduleAlarm(absl::Time deadline,
                        absl::AnyInvocable<void()> alarm) override {
    base::MutexLock lock(mu_);
    if (!thread_started_) {
      thread_started_ = true;
      // The clock is immortal, so its thread never has to be joined.
      StartThreadWithSignalStack([this] { Run(); }).detach();
    }
    const AlarmId id = ++last_id_;
    auto order_it = order_.emplace(deadline, id);
    alarms_.emplace(id, Entry{std::move(alarm), order_it});
    // The thread sleeps until the earliest alarm: it needs waking only when
    // this one comes first (a watchdog armed per batch, say, mostly does not).
    if (order_it == order_.begin()) cv_.Signal();
    return id;
  }

  bool CancelAlarm(AlarmId id) override {
    absl::AnyInvocable<void()>
        dropped;  // released outside the lock: it may own anything
    {
      base::MutexLock lock(mu_);
      auto it = alarms_.find(id);
      if (it == alarms_.end()) return false;
      dropped = std::move(it->second.alarm);
      order_.erase(it->second.order_it);
      alarms_.erase(it);
    }
    return true;
  }

 protected:
  bool DoWaitUntil(WaitTarget& target, absl::Time deadline,
                   absl::FunctionRef<bool()> pred) override {
    for (;;) {
      if (pred()) return true;
      const absl::Time now = Now();
      if (now >= deadline) return false;
      if (deadline == absl::InfiniteFuture()) {
        target.Wait();
      } else {
        target.WaitFor(deadline - now);
      }
    }
  }

 private:
  struct Entry {
    absl::AnyInvocable<void()> alarm;
    std::multimap<absl::Time, AlarmId>::iterator order_it;
  };

  void Run() {
    pthread_setname_np(pthread_self(), "platform.clock");
    base::MutexLock lock(mu_);
    for (;;) {
      if (order_.empty()) {
        cv_.Wait(mu_);
        continue;
      }
      const absl::Time now = Now();
      auto first = order_.begin();
      if (first->first > now) {
        // Until the earliest alarm is due, or an earlier one comes (which is
        // what signals).
        const absl::Time earliest = first->first;
        cv_.WaitFor(mu_, std::min(earliest - now, kLongestSingleWait), [&] {
          mu_.AssertHeld();
          return order_.empty() || order_.begin()->first < earliest;
        });
        continue;
      }
      auto it = alarms_.find(first->second);
      absl::AnyInvocable<void()> alarm = std::move(it->second.alarm);
      alarms_.erase(it);
      order_.erase(first);
      lock.Unlock();
      alarm();
      alarm = nullptr;  // destroy captures before re-taking the lock
      lock.Lock();
    }
  }

  base::Mutex mu_;
  base::CondVar cv_;
  bool thread_started_ ABSL_GUARDED_BY(mu_) = false;
  AlarmId last_id_ ABSL_GUARDED_BY(mu_) = 0;
  std::multimap<absl::Time, AlarmId> order_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<AlarmId, Entry> alarms_ ABSL_GUARDED_BY(mu_);
};

std::atomic<Clock*> g_default_clock{nullptr};

}  // namespace

bool Clock::WaitUntil(absl::Mutex& mu, absl::CondVar& cv, absl::Time deadline,
                      absl::FunctionRef<bool()> pred) {
  AbslWaitTarget target(mu, cv);
  return WaitUntilTarget(target, deadline, pred);
}

bool Clock::WaitUntil(base::Mutex& mu, base::CondVar& cv, absl::Time deadline,
                      absl::FunctionRef<bool()> pred) {
  BaseWaitTarget target(mu, cv);
  return WaitUntilTarget(target, deadline, pred);
}

bool Clock::WaitUntilTarget(WaitTarget& target, absl::Time deadline,
                            absl::FunctionRef<bool()> pred) {
  if (pred()) return true;
  if (Now() >= deadline) return false;
  ScopedBlockingCall blocking;
  return DoWaitUntil(target, deadline, pred);
}

Clock& SteadyClock() {
  static SteadyClockImpl* const clock =
      new SteadyClockImpl();  // immortal: alarms may fire during exit
  return *clock;
}

Clock& DefaultClock() {
  Clock* clock = g_default_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : SteadyClock();
}

Clock* SetDefaultClock(Clock* clock) {
  Clock* previous = g_default_clock.exchange(clock, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &SteadyClock();
}

}  // namespace platform
