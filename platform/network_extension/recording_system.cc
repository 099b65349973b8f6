/*
 * Records, under one mutex, each answer the driver reports and each request the provider makes of
 * the system, and signals WaitFor callers on every record. An alert is dismissed at once with the
 * preset answer, or queued until AnswerAlert dismisses it, oldest first.
 */
#include "platform/network_extension/recording_system.h"

#include <utility>

namespace platform::testing {

void RecordingSystem::SetAlertAnswer(std::optional<bool> answer) {
  base::MutexLock lock(mu_);
  alert_answer_ = answer;
}

// The completion is taken out under the lock but called after releasing it, so it may call back
// into this object without deadlock.
bool RecordingSystem::AnswerAlert(bool acknowledged) {
  absl::AnyInvocable<void(bool)> dismissed;
  {
    base::MutexLock lock(mu_);
    if (shown_alerts_.empty()) return false;
    dismissed = std::move(shown_alerts_.front());
    shown_alerts_.pop_front();
  }
  dismissed(acknowledged);
  return true;
}

std::vector<RecordingSystem::Event> RecordingSystem::events() const {
  base::MutexLock lock(mu_);
  return events_;
}

std::vector<RecordingSystem::Event> RecordingSystem::events(
    Event::Kind kind) const {
  std::vector<Event> matching;
  // Filters a copy taken under the lock, so matching events can be moved out of it.
  for (Event& event : events()) {
    if (event.kind == kind) matching.push_back(std::move(event));
  }
  return matching;
}

size_t RecordingSystem::CountLocked(Event::Kind kind) const {
  size_t count = 0;
  for (const Event& event : events_) count += event.kind == kind ? 1 : 0;
  return count;
}

bool RecordingSystem::WaitFor(Event::Kind kind, size_t count,
                              absl::Duration limit) const {
  base::MutexLock lock(mu_);
  // The predicate runs with mu_ held. Every Record signals, so each new event makes the wait check
  // the count again.
  return changed_.WaitFor(mu_, limit, [&] {
    mu_.AssertHeld();
    return CountLocked(kind) >= count;
  });
}

void RecordingSystem::Record(Event event) {
  base::MutexLock lock(mu_);
  events_.push_back(std::move(event));
  changed_.SignalAll();
}

void RecordingSystem::TunnelStartCompleted(ErrorPtr error) {
  Record({Event::kStartCompleted, std::move(error), ""});
}

void RecordingSystem::TunnelStopCompleted() {
  Record({Event::kStopCompleted, nullptr, ""});
}

void RecordingSystem::SleepCompleted() {
  Record({Event::kSleepCompleted, nullptr, ""});
}

void RecordingSystem::TunnelCancelled(ErrorPtr error) {
  Record({Event::kTunnelCancelled, std::move(error), ""});
}

void RecordingSystem::MessageDisplayed(
    std::string message, absl::AnyInvocable<void(bool)> dismissed) {
  std::optional<bool> answer;
  {
    base::MutexLock lock(mu_);
    answer = alert_answer_;
    // With no preset answer, the dismissal is kept for AnswerAlert; the event is recorded in both
    // cases.
    if (!answer.has_value()) shown_alerts_.push_back(std::move(dismissed));
    events_.push_back({Event::kMessageDisplayed, nullptr, std::move(message)});
    changed_.SignalAll();
  }
  // The preset answer is delivered outside the lock, after the event is already visible to
  // WaitFor.
  if (answer.has_value()) dismissed(*answer);
}

}  // namespace platform::testing
