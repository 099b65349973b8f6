#ifndef PRIVACY_NET_TUNDRA_SESSION_TEST_UTIL_H_
#define PRIVACY_NET_TUNDRA_SESSION_TEST_UTIL_H_

// What the tests of the session, the session manager and Tundra share: the
// engine's collaborators as fakes, a receiver that records the session's
// events, and a network to switch to.

#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/session_notification_interface.h"
#include "privacy/net/tundra/timer_manager.h"
#include "testing/control_plane/fake_control_plane.h"
#include "testing/control_plane/scripted_control_plane.h"
#include "testing/engine/fake_clock.h"
#include "testing/engine/fake_oauth.h"
#include "testing/engine/fake_vpn_service.h"
#include "testing/engine/manual_timer.h"
#include "testing/engine/scripted_http_fetcher.h"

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

// The engine's collaborators as fakes: a configuration that points at the
// fake control plane, which answers behind the scripted fetcher; an OAuth
// source; a VPN service that builds fake data paths; and a timer manager on a
// manual timer that moves the fake clock.
class FakeEngineTest : public ::testing::Test {
 protected:
  FakeEngineTest() : timer_(&clock_), timer_manager_(&timer_) {
    control_plane_.ApplyTo(&config_);
    fakes::ServeOnScriptedFetcher(&control_plane_, &fetcher_);
  }

  TundraConfig config_;
  fakes::FakeControlPlane control_plane_;
  fakes::ScriptedHttpFetcher fetcher_;
  fakes::FakeOAuth oauth_;
  fakes::FakeVpnService vpn_;
  fakes::FakeClock clock_;
  fakes::ManualTimer timer_;
  TimerManager timer_manager_;
};

inline NetworkInfo WifiNetwork() {
  NetworkInfo network;
  network.set_network_type(WIFI);
  network.set_address_family(NetworkInfo::V4V6);
  return network;
}

}  // namespace privacy::tundra::testing

#endif  // PRIVACY_NET_TUNDRA_SESSION_TEST_UTIL_H_
