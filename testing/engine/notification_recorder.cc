/*
 * Records engine notifications in arrival order so tests can read them back or wait for them. Each
 * notification callback builds a RecordedNotification through Named, which stamps the callback's
 * name and the calling thread's looper, copies its arguments into the matching field and hands it
 * to Record. Record appends under the mutex and wakes every waiter on `recorded_`. The readers
 * copy the log under the same mutex, and the Wait methods block until enough events exist or the
 * timeout runs out.
 */
#include "testing/engine/notification_recorder.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "privacy/net/tundra/utils/looper.h"
#include "testing/engine/wait_until.h"

namespace privacy::tundra::fakes {
namespace {

// The looper is read on the calling thread at call time, so `looper_name` shows where the callback
// ran; off a looper the name is not set.
RecordedNotification Named(std::string name) {
  RecordedNotification event;
  event.name = std::move(name);
  if (utils::LooperThread* looper = utils::LooperThread::GetCurrentLooper()) {
    event.looper_name = looper->name();
  }
  return event;
}

}  // namespace

void NotificationRecorder::Initialized() { Record(Named("Initialized")); }

void NotificationRecorder::Connected(const ConnectionStatus& status) {
  // Only the field that matches the callback is filled; the other status fields keep their default
  // values.
  RecordedNotification event = Named("Connected");
  event.connection_status = status;
  Record(std::move(event));
}

void NotificationRecorder::Connecting(const ConnectingStatus& status) {
  RecordedNotification event = Named("Connecting");
  event.connecting_status = status;
  Record(std::move(event));
}

void NotificationRecorder::ControlPlaneConnected() {
  Record(Named("ControlPlaneConnected"));
}

void NotificationRecorder::StatusUpdated(const ConnectionStatus& status) {
  RecordedNotification event = Named("StatusUpdated");
  event.connection_status = status;
  Record(std::move(event));
}

void NotificationRecorder::Disconnected(const DisconnectionStatus& status) {
  RecordedNotification event = Named("Disconnected");
  event.disconnection_status = status;
  Record(std::move(event));
}

void NotificationRecorder::NetworkDisconnected(const NetworkInfo& network_info,
                                               const absl::Status& status) {
  RecordedNotification event = Named("NetworkDisconnected");
  event.network_info = network_info;
  event.status = status;
  Record(std::move(event));
}

void NotificationRecorder::PermanentFailure(const absl::Status& status) {
  RecordedNotification event = Named("PermanentFailure");
  event.status = status;
  Record(std::move(event));
}

void NotificationRecorder::Crashed() { Record(Named("Crashed")); }

void NotificationRecorder::WaitingToReconnect(
    const ReconnectionStatus& status) {
  RecordedNotification event = Named("WaitingToReconnect");
  event.reconnection_status = status;
  Record(std::move(event));
}

void NotificationRecorder::Snoozed(const SnoozeStatus& status) {
  RecordedNotification event = Named("Snoozed");
  event.snooze_status = status;
  Record(std::move(event));
}

void NotificationRecorder::Resumed(const ResumeStatus& status) {
  RecordedNotification event = Named("Resumed");
  event.resume_status = status;
  Record(std::move(event));
}

std::vector<RecordedNotification> NotificationRecorder::events() const {
  absl::MutexLock lock(&mutex_);
  return events_;
}

std::vector<std::string> NotificationRecorder::names() const {
  // The largest int acts as no limit, because FirstNames clamps the count to the log size.
  return FirstNames(std::numeric_limits<int>::max());
}

std::vector<std::string> NotificationRecorder::FirstNames(int count) const {
  absl::MutexLock lock(&mutex_);
  // The count is clamped to the range from zero to the size: with four events, FirstNames(9)
  // returns four names and FirstNames(-1) returns none.
  const size_t end =
      std::min(events_.size(), static_cast<size_t>(std::max(count, 0)));
  std::vector<std::string> names;
  names.reserve(end);
  for (size_t i = 0; i < end; ++i) names.push_back(events_[i].name);
  return names;
}

int NotificationRecorder::size() const {
  absl::MutexLock lock(&mutex_);
  return static_cast<int>(events_.size());
}

bool NotificationRecorder::WaitForCount(int count, absl::Duration timeout) {
  absl::MutexLock lock(&mutex_);
  // Returns true once at least `count` events exist and false if the timeout passes first; events
  // added by Record wake the wait through `recorded_`.
  return WaitUntil(mutex_, recorded_, timeout, [&] {
    mutex_.AssertHeld();
    return static_cast<int>(events_.size()) >= count;
  });
}

std::optional<RecordedNotification> NotificationRecorder::WaitForEventAt(
    int index, absl::Duration timeout) {
  // The index is zero-based, so event 3 needs four recorded events.
  if (!WaitForCount(index + 1, timeout)) return std::nullopt;
  absl::MutexLock lock(&mutex_);
  // The lock is released between the wait and this read, so a Clear in that gap can shrink the log
  // again; the size check guards the index.
  if (static_cast<int>(events_.size()) <= index)
    return std::nullopt;  // Cleared meanwhile.
  return events_[index];
}

void NotificationRecorder::Clear() {
  absl::MutexLock lock(&mutex_);
  // Clearing signals nobody, so a waiter keeps waiting until new events reach its count.
  events_.clear();
}

void NotificationRecorder::Record(RecordedNotification event) {
  {
    absl::MutexLock lock(&mutex_);
    events_.push_back(std::move(event));
  }
  // Waiters are woken after the lock is released, and each one checks the size again under the
  // lock before it returns.
  recorded_.SignalAll();
}

}  // namespace privacy::tundra::fakes
