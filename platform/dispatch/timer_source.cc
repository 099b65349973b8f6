/*
 * Turns clock alarms into handler calls on a queue. SetTimer and Resume arm one clock alarm at a
 * time through ArmLocked; the alarm runs OnAlarm on the clock's thread, which picks the next
 * deadline, re-arms and posts Fire to the queue, where the handler runs outside the lock. A
 * generation counter voids alarms from earlier arms, and weak pointers let the source die with
 * alarms or firings outstanding.
 */
#include "platform/dispatch/timer_source.h"

#include <atomic>
#include <utility>

namespace platform {
namespace {

// Count of live ScopedTimerSourceCreationFailure objects; nested scopes stack, and Create fails
// while it is above zero.
std::atomic<int> g_creation_failures{0};

}  // namespace

ScopedTimerSourceCreationFailure::ScopedTimerSourceCreationFailure() {
  g_creation_failures.fetch_add(1);
}

ScopedTimerSourceCreationFailure::~ScopedTimerSourceCreationFailure() {
  g_creation_failures.fetch_sub(1);
}

std::shared_ptr<TimerSource> TimerSource::Create(std::shared_ptr<Queue> queue,
                                                 Clock& clock) {
  if (queue == nullptr || g_creation_failures.load() > 0) return nullptr;
  return std::shared_ptr<TimerSource>(new TimerSource(std::move(queue), clock));
}

TimerSource::TimerSource(std::shared_ptr<Queue> queue, Clock& clock)
    : queue_(std::move(queue)), clock_(clock) {}

TimerSource::~TimerSource() {
  if (alarm_ != 0) clock_.CancelAlarm(alarm_);
}

void TimerSource::SetTimer(absl::Duration start_delay, absl::Duration interval,
                           absl::Duration leeway) {
  base::MutexLock lock(mu_);
  if (cancelled_) return;
  deadline_ = clock_.Now() + start_delay;
  // A zero or negative interval means fire once.
  interval_ =
      interval <= absl::ZeroDuration() ? absl::InfiniteDuration() : interval;
  leeway_ = leeway;
  ++generation_;
  // Before Resume only the settings are stored; Resume later arms with this deadline, which may by
  // then have passed.
  if (resumed_) ArmLocked();
}

void TimerSource::SetEventHandler(absl::AnyInvocable<void()> handler) {
  base::MutexLock lock(mu_);
  if (cancelled_) return;
  handler_ = std::make_shared<absl::AnyInvocable<void()>>(std::move(handler));
}

void TimerSource::Resume() {
  base::MutexLock lock(mu_);
  if (resumed_ || cancelled_) return;
  resumed_ = true;
  ArmLocked();
}

void TimerSource::Cancel() {
  std::shared_ptr<absl::AnyInvocable<void()>>
      dropped;  // released outside the lock
  AlarmId alarm;
  {
    base::MutexLock lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    dropped = std::move(handler_);
    alarm = alarm_;
    alarm_ = 0;
  }
  if (alarm != 0) clock_.CancelAlarm(alarm);
}

bool TimerSource::IsCancelled() const {
  base::MutexLock lock(mu_);
  return cancelled_;
}

absl::Duration TimerSource::leeway() const {
  base::MutexLock lock(mu_);
  return leeway_;
}

void TimerSource::ArmLocked() {
  if (alarm_ != 0) clock_.CancelAlarm(alarm_);
  alarm_ = 0;
  if (deadline_ == absl::InfiniteFuture()) return;
  // The alarm keeps only a weak pointer and this generation, so a destroyed or re-armed source
  // makes it do nothing.
  std::weak_ptr<TimerSource> weak = weak_from_this();
  const uint64_t generation = generation_;
  alarm_ = clock_.ScheduleAlarm(deadline_, [weak, generation] {
    if (auto self = weak.lock()) self->OnAlarm(generation);
  });
}

// On the clock's thread: hand the firing to the queue and arm the next period.
void TimerSource::OnAlarm(uint64_t generation) {
  base::MutexLock lock(mu_);
  if (cancelled_ || generation != generation_) return;
  alarm_ = 0;
  if (interval_ == absl::InfiniteDuration()) {
    deadline_ = absl::InfiniteFuture();
  } else {
    const absl::Time now = clock_.Now();
    deadline_ += interval_;
    // Example: deadline 1 s, interval 1 s, alarm handled at 5.5 s: the deadline becomes 2 s, then
    // gains three whole periods plus one, landing at 6 s, the first boundary after now.
    if (deadline_ <= now) {
      // Late by whole periods: skip them rather than firing a burst.
      deadline_ +=
          interval_ * absl::IDivDuration(now - deadline_, interval_, nullptr) +
          interval_;
    }
    ArmLocked();
  }
  if (fire_pending_) return;  // the previous firing has not started yet: merge
  fire_pending_ = true;
  std::weak_ptr<TimerSource> weak = weak_from_this();
  queue_->Async([weak] {
    if (auto self = weak.lock()) self->Fire();
  });
}

void TimerSource::Fire() {
  std::shared_ptr<absl::AnyInvocable<void()>> handler;
  {
    base::MutexLock lock(mu_);
    // Cleared first so a later alarm can queue again; the handler is shared, so it runs unlocked
    // and survives a concurrent Cancel.
    fire_pending_ = false;
    if (cancelled_) return;
    handler = handler_;
  }
  if (handler != nullptr && *handler) (*handler)();
}

}  // namespace platform
