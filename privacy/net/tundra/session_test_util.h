#ifndef PRIVACY_NET_TUNDRA_SESSION_TEST_UTIL_H_
#define PRIVACY_NET_TUNDRA_SESSION_TEST_UTIL_H_

// What the session and session-manager tests share: a receiver that records
// the session's events, and a way to wait for a looper to run what was posted.

#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/session_notification_interface.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::testing {

// One session event as the reconnector would have received it.
struct SessionEvent {
  std::string name;
  absl::Status status;
  NetworkInfo network;
};

// Records the session's events in arrival order. Thread-safe.
class RecordingSessionReceiver : public SessionNotificationInterface {
 public:
  void ControlPlaneConnected() override { Record({"ControlPlaneConnected"}); }
  void ControlPlaneDisconnected(const absl::Status& status) override {
    Record({"ControlPlaneDisconnected", status});
  }
  void PermanentFailure(const absl::Status& status) override {
    Record({"PermanentFailure", status});
  }
  void DatapathConnected() override { Record({"DatapathConnected"}); }
  void DatapathDisconnected(const NetworkInfo& network,
                            const absl::Status& status) override {
    Record({"DatapathDisconnected", status, network});
  }

  std::vector<SessionEvent> events() const {
    absl::MutexLock lock(&mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    absl::MutexLock lock(&mutex_);
    std::vector<std::string> names;
    for (const SessionEvent& event : events_) names.push_back(event.name);
    return names;
  }
  // Blocks until `count` events arrived; false after a generous safety net.
  bool WaitForCount(size_t count,
                    absl::Duration timeout = absl::Seconds(60)) const {
    absl::MutexLock lock(&mutex_);
    const absl::Time deadline = absl::Now() + timeout;
    while (events_.size() < count) {
      if (arrived_.WaitWithDeadline(&mutex_, deadline)) {
        return events_.size() >= count;
      }
    }
    return true;
  }

 private:
  void Record(SessionEvent event) {
    absl::MutexLock lock(&mutex_);
    events_.push_back(std::move(event));
    arrived_.SignalAll();
  }

  mutable absl::Mutex mutex_;
  mutable absl::CondVar arrived_;
  std::vector<SessionEvent> events_ ABSL_GUARDED_BY(mutex_);
};

// Returns once `looper` has run every task posted to it before the call.
inline void Drain(utils::LooperThread* looper) {
  absl::Notification drained;
  if (!looper->Post([&drained] { drained.Notify(); })) return;
  drained.WaitForNotification();
}

inline NetworkInfo WifiNetwork() {
  NetworkInfo network;
  network.set_network_type(WIFI);
  network.set_address_family(NetworkInfo::V4V6);
  return network;
}

}  // namespace privacy::tundra::testing

#endif  // PRIVACY_NET_TUNDRA_SESSION_TEST_UTIL_H_
