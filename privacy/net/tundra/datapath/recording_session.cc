/*
 * A test double for the session side of a data path. It records each notification as text,
 * together with the looper that delivered it, so a test can check both what arrived and where it
 * ran. Add appends under the mutex and wakes waiters, and every reader takes the same mutex. Drain
 * lets a test flush a looper's queue before it inspects the record.
 */
#include "privacy/net/tundra/datapath/recording_session.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"

namespace privacy::tundra::datapath::testing {

void RecordingSession::DatapathEstablished() { Add("Established"); }

void RecordingSession::DatapathFailed(const absl::Status& status) {
  Add(absl::StrCat("Failed ", status.ToString()));
}

void RecordingSession::DatapathPermanentFailure(const absl::Status& status) {
  Add(absl::StrCat("PermanentFailure ", status.ToString()));
}

void RecordingSession::Add(std::string event) {
  absl::MutexLock lock(&mutex_);
  events_.push_back(std::move(event));
  // loopers_ stays index-parallel to events_: entry i is the looper that delivered event i.
  loopers_.push_back(utils::LooperThread::GetCurrentLooper());
  // Wakes every WaitForEvents caller so it can recheck the count.
  changed_.SignalAll();
}

std::vector<std::string> RecordingSession::events() const {
  absl::MutexLock lock(&mutex_);
  return events_;
}

bool RecordingSession::all_on_looper(const utils::LooperThread* looper) const {
  absl::MutexLock lock(&mutex_);
  for (const utils::LooperThread* ran_on : loopers_) {
    if (ran_on != looper) return false;
  }
  return true;
}

// Returns true at once when count is already reached, including count 0.
bool RecordingSession::WaitForEvents(size_t count, absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  absl::MutexLock lock(&mutex_);
  while (events_.size() < count) {
    // WaitWithDeadline returns true on timeout, so the result is the final count check. For
    // example, with count 2 and one event at the deadline, it returns false.
    if (changed_.WaitWithDeadline(&mutex_, deadline))
      return events_.size() >= count;
  }
  return true;
}

void Drain(utils::LooperThread* looper, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    absl::Notification drained;
    // If the looper refuses the task, nothing would ever notify, so waiting would hang. Drain
    // returns instead.
    if (!looper->Post([&drained]() { drained.Notify(); })) return;
    // The marker runs after everything queued before it, and tasks those post run before the next
    // round's marker.
    drained.WaitForNotification();
  }
}

}  // namespace privacy::tundra::datapath::testing
