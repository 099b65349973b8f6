#ifndef TESTING_ENGINE_NOTIFICATION_RECORDER_H_
#define TESTING_ENGINE_NOTIFICATION_RECORDER_H_

#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/proto/connection_status.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/tundra_notification_interface.h"

namespace privacy::tundra::fakes {

// One notification as the engine sent it. Only the fields of its kind are
// filled.
struct RecordedNotification {
  // The operation's name: "Connected", "Disconnected", "WaitingToReconnect",
  // ...
  std::string name;
  // Name of the looper the call ran on ("Tundra Looper" in the engine); empty
  // when not on a looper.
  std::string looper_name;
  ConnectionStatus connection_status;  // Connected, StatusUpdated
  ConnectingStatus connecting_status;
  DisconnectionStatus disconnection_status;
  NetworkInfo network_info;  // NetworkDisconnected
  absl::Status status;       // NetworkDisconnected, PermanentFailure
  ReconnectionStatus reconnection_status;
  SnoozeStatus snooze_status;
  ResumeStatus resume_status;
};

// A TundraNotificationInterface that records every event, with a copy of its
// record, in arrival order. It returns at once and never calls into the engine.
// Thread-safe.
//
// A running engine may send the next event before the test reads, so a test
// compares the events it waited for, not everything recorded so far; it reads
// everything (names(), size()) only where nothing more can arrive, such as
// after the engine's Stop has returned.
//
//   NotificationRecorder notifications;
//   ... engine runs ...
//   ASSERT_TRUE(notifications.WaitForCount(4));
//   EXPECT_THAT(notifications.FirstNames(4),
//               ElementsAre("Connecting", "Initialized",
//                           "ControlPlaneConnected", "Connected"));
class NotificationRecorder : public TundraNotificationInterface {
 public:
  // Generous: a safety net against a hung test, never a timing assertion.
  static constexpr absl::Duration kDefaultWait = absl::Seconds(30);

  void Initialized() override;
  void Connected(const ConnectionStatus& status) override;
  void Connecting(const ConnectingStatus& status) override;
  void ControlPlaneConnected() override;
  void StatusUpdated(const ConnectionStatus& status) override;
  void Disconnected(const DisconnectionStatus& status) override;
  void NetworkDisconnected(const NetworkInfo& network_info,
                           const absl::Status& status) override;
  void PermanentFailure(const absl::Status& status) override;
  void Crashed() override;
  void WaitingToReconnect(const ReconnectionStatus& status) override;
  void Snoozed(const SnoozeStatus& status) override;
  void Resumed(const ResumeStatus& status) override;

  std::vector<RecordedNotification> events() const;
  // The events' names, in order.
  std::vector<std::string> names() const;
  // The names of the first `count` events, or of all when fewer arrived.
  std::vector<std::string> FirstNames(int count) const;
  int size() const;

  // Blocks until at least `count` events were recorded; false when `timeout`
  // passed first.
  bool WaitForCount(int count, absl::Duration timeout = kDefaultWait);
  // Blocks until the event at `index` (0 is the first) was recorded and returns
  // a copy of it; nothing when `timeout` passed first.
  std::optional<RecordedNotification> WaitForEventAt(
      int index, absl::Duration timeout = kDefaultWait);

  void Clear();

 private:
  void Record(RecordedNotification event);

  mutable absl::Mutex mutex_;
  absl::CondVar recorded_;
  std::vector<RecordedNotification> events_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_NOTIFICATION_RECORDER_H_
