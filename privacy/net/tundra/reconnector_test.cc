/*
 * Drives a Reconnector through its state machine using fake collaborators. A
 * RecordingSessionManager logs each establishment and termination. A FakeTunnelManager's tunnel
 * activity is set by the test. A ManualTimer on a FakeClock makes deadlines and back-off timers
 * fire only when a test advances or fires them. A NotificationRecorder receives events through the
 * looper thread. Each test calls the reconnector's public methods in the order a session or
 * platform would, drains the looper, then checks the newly delivered notification names, the
 * pending timer durations, the debug state and captured log lines.
 */
#include "privacy/net/tundra/reconnector.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/session_manager_interface.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/tunnel_manager_interface.h"
#include "privacy/net/tundra/utils/looper.h"
#include "privacy/net/tundra/utils/status.h"
#include "testing/engine/fake_clock.h"
#include "testing/engine/log_lines.h"
#include "testing/engine/looper_events.h"
#include "testing/engine/manual_timer.h"
#include "testing/engine/notification_recorder.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::FakeClock;
using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::tundra::fakes::ManualTimer;
using ::privacy::tundra::fakes::NotificationRecorder;
using ::privacy::tundra::fakes::RecordedNotification;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A session manager that only records what the reconnector asks of it.
class RecordingSessionManager : public SessionManagerInterface {
 public:
  // One EstablishSession call: the restart count the reconnector passed and the network it handed
  // over, which stays empty until a test has called SetNetwork with a network.
  struct Establishment {
    int restart_count;
    std::optional<NetworkInfo> network;
  };

  void RegisterNotificationInterface(
      SessionNotificationInterface* notification) override {
    // The reconnector calls this from its constructor, so the first test can compare the stored
    // pointer with &reconnector_ without calling anything else.
    absl::MutexLock lock(&mutex_);
    registered_ = notification;
  }
  void EstablishSession(int restart_count, TunnelManagerInterface*,
                        std::optional<NetworkInfo> network) override {
    // Each call is appended in arrival order, so establishments()[n] is the n-th session the
    // reconnector asked for. The tunnel manager argument is not kept.
    absl::MutexLock lock(&mutex_);
    establishments_.push_back({restart_count, std::move(network)});
  }
  void TerminateSession(bool force_fail_open) override {
    absl::MutexLock lock(&mutex_);
    // Each entry is the force_fail_open flag of one termination; the snooze test expects the last
    // one to be true.
    terminations_.push_back(force_fail_open);
  }
  // Always empty, so nothing the reconnector does can depend on a live session in these tests.
  std::optional<Session*> session() const override { return std::nullopt; }

  SessionNotificationInterface* registered() const {
    absl::MutexLock lock(&mutex_);
    return registered_;
  }
  std::vector<Establishment> establishments() const {
    // The accessors return copies taken under the lock, so a test gets one consistent snapshot
    // even if the reconnector calls in from another thread at the same time.
    absl::MutexLock lock(&mutex_);
    return establishments_;
  }
  std::vector<bool> terminations() const {
    absl::MutexLock lock(&mutex_);
    return terminations_;
  }

 private:
  mutable absl::Mutex mutex_;
  SessionNotificationInterface* registered_ ABSL_GUARDED_BY(mutex_) = nullptr;
  std::vector<Establishment> establishments_ ABSL_GUARDED_BY(mutex_);
  std::vector<bool> terminations_ ABSL_GUARDED_BY(mutex_);
};

// A tunnel manager whose tunnel is as active as the test says.
class FakeTunnelManager : public TunnelManagerInterface {
 public:
  absl::Status Start() override { return absl::OkStatus(); }
  void Stop() override {}
  void SetSafeDisconnectEnabled(bool) override {}
  bool IsSafeDisconnectEnabled() override { return false; }
  void DatapathStarted() override {}
  absl::Status EnsureTunnelIsUp(TunFdData) override { return absl::OkStatus(); }
  absl::Status RecreateTunnelIfNeeded() override {
    absl::MutexLock lock(&mutex_);
    // Counts every call and returns recreate_result_. That status is OK unless a test sets it,
    // because a default-constructed absl::Status is OK. The snooze test expects exactly one call
    // when the snooze expires.
    ++recreate_calls_;
    return recreate_result_;
  }
  void DatapathStopped(bool) override {}
  bool IsTunnelActive() override {
    absl::MutexLock lock(&mutex_);
    // The Start test sets this to true and then expects the Connecting notification to report that
    // traffic is blocked.
    return tunnel_active_;
  }

  void set_tunnel_active(bool active) {
    absl::MutexLock lock(&mutex_);
    tunnel_active_ = active;
  }
  void set_recreate_result(absl::Status status) {
    absl::MutexLock lock(&mutex_);
    recreate_result_ = status;
  }
  int recreate_calls() const {
    absl::MutexLock lock(&mutex_);
    return recreate_calls_;
  }

 private:
  mutable absl::Mutex mutex_;
  bool tunnel_active_ ABSL_GUARDED_BY(mutex_) = false;
  absl::Status recreate_result_ ABSL_GUARDED_BY(mutex_);
  int recreate_calls_ ABSL_GUARDED_BY(mutex_) = 0;
};

NetworkInfo WifiNetwork() {
  NetworkInfo network;
  // A Wi-Fi network with both address families, used wherever a test only needs some network to be
  // present.
  network.set_network_type(WIFI);
  network.set_address_family(NetworkInfo::V4V6);
  return network;
}

class ReconnectorTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order, so clock_, timer_, timer_manager_, the two fakes and
  // looper_ all exist before reconnector_ is constructed with pointers to them. Reordering the
  // fields would hand the reconnector unconstructed objects.
  ReconnectorTest()
      : timer_(&clock_),
        timer_manager_(&timer_),
        looper_("Tundra Looper"),
        reconnector_(&timer_manager_, TundraConfig(), &session_manager_,
                     &tunnel_manager_, &looper_, &clock_) {
    // The recorder is registered before any test body runs, so even the first Connecting
    // notification is captured.
    reconnector_.RegisterNotificationInterface(&notifications_);
  }

  // This runs before any member is destroyed, so the reconnector stops while its looper, timers
  // and fakes are still alive.
  ~ReconnectorTest() override { reconnector_.Stop(); }

  // Waits until every notification posted so far was delivered and returns
  // the names of those delivered since the last call.
  std::vector<std::string> NewNotifications() {
    // Notifications are delivered on looper_, so the events vector is read only after every posted
    // task has run; without the drain, a test could read a list that is still missing events.
    fakes::Drain(&looper_);
    std::vector<RecordedNotification> events = notifications_.events();
    std::vector<std::string> names;
    // seen_ marks the first event not yet returned. For example, with five events and seen_ at 2,
    // this returns the names of events 2 to 4 and sets seen_ to 5.
    for (size_t i = seen_; i < events.size(); ++i) {
      names.push_back(events[i].name);
    }
    seen_ = events.size();
    return names;
  }

  RecordedNotification LastNotification() {
    // Because this goes through NewNotifications, it also marks every pending event as seen; a
    // later NewNotifications call will not return them again.
    NewNotifications();
    return notifications_.events().back();
  }

  RecordedNotification Notification(int index) {
    // The index counts from the first event of the test, not from seen_. After Start, the
    // Connecting event is at index 0.
    NewNotifications();
    return notifications_.events().at(index);
  }

  ReconnectorDebugInfo DebugInfo() {
    ReconnectorDebugInfo debug_info;
    reconnector_.GetDebugInfo(&debug_info);
    return debug_info;
  }

  std::string State() { return DebugInfo().state(); }

  // Starts and connects the first session's control plane.
  void Connect() {
    // Leaves the reconnector Connected on its first session, with the Connecting and
    // ControlPlaneConnected events already consumed.
    reconnector_.Start();
    reconnector_.ControlPlaneConnected();
    NewNotifications();
  }

  // The duration of the single running timer that is not the one given.
  std::vector<absl::Duration> PendingDurations() {
    // Collects the configured duration of each pending timer, in the order PendingIds lists them.
    std::vector<absl::Duration> durations;
    for (int id : timer_.PendingIds()) {
      durations.push_back(*timer_.PendingDuration(id));
    }
    return durations;
  }

  FakeClock clock_;
  ManualTimer timer_;
  TimerManager timer_manager_;
  RecordingSessionManager session_manager_;
  FakeTunnelManager tunnel_manager_;
  NotificationRecorder notifications_;
  utils::LooperThread looper_;
  Reconnector reconnector_;
  // Number of recorded events already returned by NewNotifications.
  size_t seen_ = 0;
};

TEST_F(ReconnectorTest, RegistersWithTheSessionManager) {
  EXPECT_EQ(session_manager_.registered(), &reconnector_);
  EXPECT_EQ(State(), "Initial");
}

// Start asks for the first session with restart count 0 and no network, because SetNetwork was
// never called. It also arms the 30000 ms establishment deadline.
TEST_F(ReconnectorTest, StartEstablishesTheFirstSessionUnderADeadline) {
  tunnel_manager_.set_tunnel_active(true);
  vt_testing::ScopedLogCapture logs;
  reconnector_.Start();

  EXPECT_THAT(NewNotifications(), ElementsAre("Connecting"));
  EXPECT_TRUE(
      notifications_.events()[0].connecting_status.is_blocking_traffic());
  ASSERT_EQ(session_manager_.establishments().size(), 1u);
  EXPECT_EQ(session_manager_.establishments()[0].restart_count, 0);
  EXPECT_FALSE(session_manager_.establishments()[0].network.has_value());
  EXPECT_THAT(PendingDurations(), ElementsAre(absl::Milliseconds(30000)));
  EXPECT_EQ(State(), "WaitingForSessionEstablishment");
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "Transitioning from Initial to "
                         "WaitingForSessionEstablishment"));
}

TEST_F(ReconnectorTest, ControlPlaneConnectedWithinTheDeadlineConnects) {
  // Connecting within the deadline cancels it, leaving no timer. A later DatapathConnected then
  // reports Connected with an empty connection status.
  reconnector_.Start();
  reconnector_.ControlPlaneConnected();
  EXPECT_THAT(NewNotifications(),
              ElementsAre("Connecting", "ControlPlaneConnected"));
  EXPECT_EQ(State(), "Connected");
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());

  reconnector_.DatapathConnected();
  EXPECT_THAT(NewNotifications(), ElementsAre("Connected"));
  EXPECT_EQ(LastNotification().connection_status.ByteSizeLong(), 0u);
}

TEST_F(ReconnectorTest, ControlPlaneConnectedAfterTheDeadlineOnlyReports) {
  // Once the 30 s deadline has expired, a late ControlPlaneConnected is only forwarded. The state
  // stays WaitingToReconnect and the reconnector logs that the deadline procedures ran.
  reconnector_.Start();
  timer_.AdvanceBy(absl::Milliseconds(30000));
  EXPECT_THAT(NewNotifications(),
              ElementsAre("Connecting", "Disconnected", "WaitingToReconnect"));

  vt_testing::ScopedLogCapture logs;
  reconnector_.ControlPlaneConnected();
  EXPECT_THAT(NewNotifications(), ElementsAre("ControlPlaneConnected"));
  EXPECT_EQ(State(), "WaitingToReconnect");
  EXPECT_TRUE(logs.Contains(
      "Connection moving to connected state after timer expiry, Procedures of "
      "deadline timers are being run"));
}

TEST_F(ReconnectorTest, StaleControlPlaneDisconnectionIsIgnored) {
  // A disconnection that arrives after the deadline already expired produces no notification; it
  // is only logged.
  reconnector_.Start();
  timer_.AdvanceBy(absl::Milliseconds(30000));
  NewNotifications();
  vt_testing::ScopedLogCapture logs;
  reconnector_.ControlPlaneDisconnected(absl::UnavailableError("late"));
  EXPECT_THAT(NewNotifications(), IsEmpty());
  EXPECT_TRUE(
      logs.Contains("Disconnected event received in a wrong state or "
                    "deadline timer has already expired"));
}

TEST_F(ReconnectorTest, ControlPlaneFailureReportsTwoDisconnectionsThenWaits) {
  // Start produced event 0, so the failure's events sit at indices 1 to 3. Code 14 is the
  // canonical code of the UnavailableError passed in, and the message is carried over unchanged.
  // The first failure waits 2 s, and the next session has restart count 1.
  reconnector_.Start();
  NewNotifications();
  absl::Status failure = absl::UnavailableError("egress unavailable");
  reconnector_.ControlPlaneDisconnected(failure);

  EXPECT_THAT(NewNotifications(), ElementsAre("Disconnected", "Disconnected",
                                              "WaitingToReconnect"));
  const DisconnectionStatus& cause = Notification(1).disconnection_status;
  EXPECT_EQ(cause.code(), 14);
  EXPECT_EQ(cause.message(), "egress unavailable");
  EXPECT_TRUE(cause.has_zarn_status_details());
  EXPECT_TRUE(cause.has_has_available_networks());
  EXPECT_TRUE(cause.has_is_blocking_traffic());
  const DisconnectionStatus& waiting = Notification(2).disconnection_status;
  EXPECT_EQ(waiting.code(), 4);
  EXPECT_EQ(waiting.message(), "Waiting to reconnect");
  const ReconnectionStatus& reconnection = Notification(3).reconnection_status;
  EXPECT_EQ(reconnection.time_to_reconnect().seconds(), 2);
  // The platform has not reported any network yet.
  EXPECT_FALSE(reconnection.has_has_available_networks());
  EXPECT_EQ(session_manager_.terminations(), std::vector<bool>{false});
  EXPECT_EQ(State(), "WaitingToReconnect");

  // Advancing by exactly the 2 s delay is enough to fire the reconnect timer and request the
  // second session.
  timer_.AdvanceBy(absl::Seconds(2));
  EXPECT_THAT(NewNotifications(), ElementsAre("Connecting"));
  ASSERT_EQ(session_manager_.establishments().size(), 2u);
  EXPECT_EQ(session_manager_.establishments()[1].restart_count, 1);
}

TEST_F(ReconnectorTest, BackOffDoublesUpToOneDay) {
  // Failure n waits 2^n seconds, doubling each time. At failure 17, 2^17 = 131072 s exceeds the
  // 86400 s cap, so that failure and every later one wait one day. The log still prints the
  // uncapped 131072 s, which is 36h24m32s.
  vt_testing::ScopedLogCapture logs;
  reconnector_.Start();
  std::vector<int64_t> delays;
  for (int failure = 1; failure <= 19; ++failure) {
    // The session never connects: its deadline expires.
    timer_.AdvanceBy(absl::Milliseconds(30000));
    RecordedNotification waiting = LastNotification();
    ASSERT_EQ(waiting.name, "WaitingToReconnect");
    delays.push_back(waiting.reconnection_status.time_to_reconnect().seconds());
    // FireNext fires the reconnect timer whatever its delay, so the loop does not have to advance
    // the clock by the growing delays.
    ASSERT_EQ(timer_.FireNext().has_value(), true);  // the reconnect timer
  }
  EXPECT_THAT(delays,
              ElementsAre(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                          8192, 16384, 32768, 65536, 86400, 86400, 86400));
  // The log shows the delay before the cap.
  EXPECT_TRUE(logs.Contains(
      "Control plane reconnection failures 17 Dataplane reconnection failures "
      "0 Reconnection duration 36h24m32s"));
}

TEST_F(ReconnectorTest, DatapathRecoveryWithinTheWatchdogKeepsTheSession) {
  // The data-path watchdog runs for 2 s. Reconnecting at 1999 ms, one millisecond before it would
  // expire, cancels it and keeps the first session, so no second establishment happens.
  Connect();
  NetworkInfo network = WifiNetwork();
  reconnector_.DatapathDisconnected(network, absl::DeadlineExceededError("x"));
  EXPECT_THAT(NewNotifications(),
              ElementsAre("NetworkDisconnected", "Disconnected"));
  EXPECT_THAT(PendingDurations(), ElementsAre(absl::Seconds(2)));

  timer_.AdvanceBy(absl::Milliseconds(1999));
  reconnector_.DatapathConnected();
  EXPECT_THAT(NewNotifications(), ElementsAre("Connected"));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  EXPECT_EQ(State(), "Connected");
  EXPECT_EQ(session_manager_.establishments().size(), 1u);
}

TEST_F(ReconnectorTest, DatapathDownPastTheWatchdogReconnects) {
  // Trace: the first data-plane failure outlives the 2 s watchdog and waits 2 s. After the
  // reconnect, a second failure waits 4 s. The debug field then reads 4, which is the multiplier
  // 2^2 rather than a failure count.
  Connect();
  reconnector_.DatapathDisconnected(WifiNetwork(),
                                    absl::DeadlineExceededError("x"));
  timer_.AdvanceBy(absl::Seconds(2));
  EXPECT_THAT(NewNotifications(),
              ElementsAre("NetworkDisconnected", "Disconnected", "Disconnected",
                          "WaitingToReconnect"));
  EXPECT_EQ(
      LastNotification().reconnection_status.time_to_reconnect().seconds(), 2);

  timer_.AdvanceBy(absl::Seconds(2));
  reconnector_.ControlPlaneConnected();
  reconnector_.DatapathDisconnected(WifiNetwork(),
                                    absl::DeadlineExceededError("x"));
  timer_.AdvanceBy(absl::Seconds(2));
  EXPECT_EQ(
      LastNotification().reconnection_status.time_to_reconnect().seconds(), 4);
  EXPECT_EQ(DebugInfo().successive_data_plane_failures(), 4);
}

TEST_F(ReconnectorTest, PermanentFailureStopsTrying) {
  // A permanent failure leaves no timer running and makes later snooze requests fail. Index 1
  // carries the canonical code of the PermissionDeniedError, and index 2 carries the status
  // itself.
  reconnector_.Start();
  NewNotifications();
  absl::Status failure = absl::PermissionDeniedError("forbidden");
  reconnector_.PermanentFailure(failure);
  EXPECT_THAT(NewNotifications(),
              ElementsAre("Disconnected", "PermanentFailure"));
  EXPECT_EQ(Notification(1).disconnection_status.code(), 7);
  EXPECT_EQ(Notification(2).status, failure);
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  EXPECT_EQ(State(), "PermanentFailure");
  EXPECT_EQ(reconnector_.Snooze(absl::Minutes(1)).message(),
            "Tundra is in state PermanentFailure. Refusing to snooze.");
}

TEST_F(ReconnectorTest, NoNetworkPausesAndANetworkReconnectsAfterOneSecond) {
  // Losing the network pauses the reconnector with no timer. When a network returns, the wait is a
  // flat 1 s instead of a back-off seeded by the earlier data-plane failure, and the next session
  // is handed that network.
  Connect();
  // Failures before the pause do not count once a network comes back.
  reconnector_.DatapathDisconnected(WifiNetwork(), absl::InternalError("x"));
  NewNotifications();

  ASSERT_TRUE(reconnector_.SetNetwork(std::nullopt).ok());
  EXPECT_THAT(NewNotifications(), ElementsAre("Disconnected"));
  EXPECT_EQ(LastNotification().disconnection_status.code(), 13);
  EXPECT_EQ(LastNotification().disconnection_status.message(), "No network");
  EXPECT_FALSE(
      LastNotification().disconnection_status.has_available_networks());
  EXPECT_EQ(State(), "Paused");
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());

  ASSERT_TRUE(reconnector_.SetNetwork(WifiNetwork()).ok());
  EXPECT_THAT(NewNotifications(),
              ElementsAre("Disconnected", "WaitingToReconnect"));
  const ReconnectionStatus reconnection =
      LastNotification().reconnection_status;
  EXPECT_EQ(reconnection.time_to_reconnect().seconds(), 1);
  EXPECT_TRUE(reconnection.has_has_available_networks());
  EXPECT_TRUE(reconnection.has_available_networks());

  timer_.AdvanceBy(absl::Seconds(1));
  EXPECT_THAT(NewNotifications(), ElementsAre("Connecting"));
  ASSERT_EQ(session_manager_.establishments().size(), 2u);
  EXPECT_TRUE(session_manager_.establishments()[1].network.has_value());
}

TEST_F(ReconnectorTest, ForceReconnectReplacesAConnectedSessionAtOnce) {
  // After Connect, the Connect events occupy indices 0 and 1, so the forced reconnect's events are
  // at 2 to 4. The delay is explicitly set to zero, and the new session is requested at once. A
  // second call comes before that session's datapath connects, so it is only logged.
  Connect();
  reconnector_.ForceReconnect();
  EXPECT_THAT(NewNotifications(),
              ElementsAre("Disconnected", "WaitingToReconnect", "Connecting"));
  EXPECT_EQ(Notification(2).disconnection_status.code(), 0);
  const google::protobuf::Duration delay =
      Notification(3).reconnection_status.time_to_reconnect();
  EXPECT_TRUE(Notification(3).reconnection_status.has_time_to_reconnect());
  EXPECT_EQ(delay.seconds(), 0);
  EXPECT_EQ(delay.nanos(), 0);
  EXPECT_EQ(session_manager_.establishments().size(), 2u);

  vt_testing::ScopedLogCapture logs;
  reconnector_.ForceReconnect();  // not connected yet
  EXPECT_THAT(NewNotifications(), IsEmpty());
  EXPECT_TRUE(logs.Contains(
      "Not forcing reconnect, because datapath is not connected."));
}

TEST_F(ReconnectorTest, SnoozeResumeAndExtend) {
  // Trace: a 10 min snooze forces the session open. Four minutes later 6 min remain, and extending
  // by 5 gives an 11 min timer. Extending by -20 would end 14 min in the past, so it is rejected.
  // On expiry the active tunnel is recreated once and a new session starts.
  Connect();
  tunnel_manager_.set_tunnel_active(true);
  ASSERT_TRUE(reconnector_.Snooze(absl::Minutes(10)).ok());
  EXPECT_THAT(NewNotifications(), ElementsAre("Disconnected", "Snoozed"));
  EXPECT_EQ(session_manager_.terminations().back(), true);  // forced open
  EXPECT_EQ(LastNotification().snooze_status.snooze_end_time().seconds(),
            absl::ToUnixSeconds(clock_.Now() + absl::Minutes(10)));
  EXPECT_EQ(State(), "Snoozed");

  clock_.Advance(absl::Minutes(4));
  ASSERT_TRUE(reconnector_.ExtendSnooze(absl::Minutes(5)).ok());
  EXPECT_THAT(NewNotifications(), ElementsAre("Snoozed"));
  EXPECT_THAT(PendingDurations(), ElementsAre(absl::Minutes(11)));
  EXPECT_EQ(reconnector_.ExtendSnooze(absl::Minutes(-20)).message(),
            "New snooze duration would already be expired.");

  timer_.AdvanceBy(absl::Minutes(11));
  EXPECT_THAT(NewNotifications(), ElementsAre("Resumed", "Connecting"));
  EXPECT_EQ(tunnel_manager_.recreate_calls(), 1);
  EXPECT_EQ(State(), "WaitingForSessionEstablishment");

  EXPECT_EQ(reconnector_.Resume().message(),
            "Cannot resume ZARN because it is not snoozed.");
  EXPECT_EQ(reconnector_.ExtendSnooze(absl::Minutes(1)).message(),
            "Unable to extend snooze duration since Tundra is not Snoozed.");
}

TEST_F(ReconnectorTest, NetworkChangeWhileSnoozedIsOnlyRecorded) {
  // While snoozed, a network change produces no event. The null network it recorded shows up when
  // Resume reports that no networks are available.
  Connect();
  ASSERT_TRUE(reconnector_.Snooze(absl::Minutes(10)).ok());
  NewNotifications();
  ASSERT_TRUE(reconnector_.SetNetwork(std::nullopt).ok());
  EXPECT_THAT(NewNotifications(), IsEmpty());
  EXPECT_EQ(State(), "Snoozed");
  ASSERT_TRUE(reconnector_.Resume().ok());
  EXPECT_THAT(NewNotifications(), ElementsAre("Resumed", "Connecting"));
  EXPECT_FALSE(LastNotification().resume_status.has_available_networks());
}

TEST_F(ReconnectorTest, SimulatedNetworkFailureActsLikeAnOpenEndedSnooze) {
  // A simulated network failure snoozes the reconnector with no expiry timer; only clearing the
  // flag resumes it.
  Connect();
  reconnector_.SetSimulatedNetworkFailure(true);
  EXPECT_THAT(NewNotifications(), ElementsAre("Disconnected"));
  EXPECT_EQ(LastNotification().disconnection_status.message(),
            "Simulated network failure");
  EXPECT_EQ(State(), "Snoozed");
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  reconnector_.SetSimulatedNetworkFailure(false);
  EXPECT_THAT(NewNotifications(), ElementsAre("Resumed", "Connecting"));
}

TEST_F(ReconnectorTest, DebugInfoCarriesBackOffMultipliersSaturated) {
  // Trace: Start plus three deadline expiries, each followed by a reconnect, makes four
  // establishments. The control-plane multiplier becomes 2^3 = 8 and the data-plane multiplier
  // stays 1. Forty more expiries would push it to 2^43, so the reported value saturates at
  // INT32_MAX.
  reconnector_.Start();
  for (int i = 0; i < 3; ++i) {
    timer_.AdvanceBy(absl::Milliseconds(30000));
    timer_.FireNext();
  }
  ReconnectorDebugInfo debug_info = DebugInfo();
  EXPECT_EQ(debug_info.state(), "WaitingForSessionEstablishment");
  EXPECT_EQ(debug_info.session_restart_counter(), 4);
  EXPECT_EQ(debug_info.successive_control_plane_failures(), 8);
  EXPECT_EQ(debug_info.successive_data_plane_failures(), 1);

  for (int i = 0; i < 40; ++i) {
    timer_.AdvanceBy(absl::Milliseconds(30000));
    timer_.FireNext();
  }
  EXPECT_EQ(DebugInfo().successive_control_plane_failures(), INT32_MAX);
}

TEST_F(ReconnectorTest, TelemetryReportsThePeriodAndStartsOver) {
  // Trace: the watchdog expiry counts one data-plane failure. The reconnect timer then starts a
  // second session, whose 30 s deadline expiry counts one control-plane failure. Two restarts are
  // reported for the period.
  Connect();
  reconnector_.DatapathDisconnected(WifiNetwork(), absl::InternalError("x"));
  timer_.AdvanceBy(absl::Seconds(2));           // watchdog
  timer_.AdvanceBy(absl::Seconds(2));           // reconnect
  timer_.AdvanceBy(absl::Milliseconds(30000));  // deadline

  TundraTelemetry telemetry;
  reconnector_.CollectTelemetry(&telemetry);
  EXPECT_EQ(telemetry.control_plane_failures(), 1u);
  EXPECT_EQ(telemetry.data_plane_failures(), 1u);
  EXPECT_EQ(telemetry.session_restarts(), 2u);

  TundraTelemetry again;
  // Collecting again starts a new period. The counters read zero but are still present in the
  // message.
  reconnector_.CollectTelemetry(&again);
  EXPECT_TRUE(again.has_control_plane_failures());
  EXPECT_EQ(again.control_plane_failures(), 0u);
  EXPECT_EQ(again.data_plane_failures(), 0u);
  EXPECT_EQ(again.session_restarts(), 0u);
}

TEST_F(ReconnectorTest, StopEndsTheSessionAndIgnoresEverythingAfter) {
  // The deadline expiry leaves a single reconnect timer running. Stop cancels it and reports a
  // Disconnected event with code 0. After that, a late expiry of that timer, session events and
  // platform calls change nothing: the establishment count stays 1 and SetNetwork fails.
  reconnector_.Start();
  ASSERT_TRUE(reconnector_.SetNetwork(WifiNetwork()).ok());
  timer_.AdvanceBy(absl::Milliseconds(30000));  // reconnect timer now runs
  const std::vector<int> running = timer_.PendingIds();
  ASSERT_EQ(running.size(), 1u);
  NewNotifications();

  reconnector_.Stop();
  EXPECT_THAT(NewNotifications(), ElementsAre("Disconnected"));
  EXPECT_EQ(LastNotification().disconnection_status.code(), 0);
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());

  // An expiry already on its way, session events still queued and platform
  // calls all find the reconnector stopped.
  timer_.DeliverExpiry(running[0]);
  reconnector_.ControlPlaneConnected();
  reconnector_.DatapathConnected();
  reconnector_.DatapathDisconnected(WifiNetwork(), absl::InternalError("x"));
  reconnector_.PermanentFailure(absl::PermissionDeniedError("x"));
  reconnector_.ForceReconnect();
  EXPECT_FALSE(reconnector_.SetNetwork(WifiNetwork()).ok());
  EXPECT_THAT(NewNotifications(), IsEmpty());
  EXPECT_EQ(session_manager_.establishments().size(), 1u);
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());

  vt_testing::ScopedLogCapture logs;
  reconnector_.Stop();
  EXPECT_TRUE(logs.Contains("Reconnector is already stopped."));
  EXPECT_THAT(NewNotifications(), IsEmpty());
}

TEST_F(ReconnectorTest, StaleTimerExpiriesAreRecognisedByTheirId) {
  // The deadline's id is captured before ControlPlaneConnected cancels that timer. Delivering it
  // afterwards must be recognised as stale and leave the reconnector Connected.
  reconnector_.Start();
  const int deadline_id = timer_.PendingIds().at(0);
  reconnector_.ControlPlaneConnected();  // cancels the deadline
  NewNotifications();

  vt_testing::ScopedLogCapture logs;
  timer_.DeliverExpiry(deadline_id);
  EXPECT_THAT(NewNotifications(), IsEmpty());
  EXPECT_EQ(State(), "Connected");
}

TEST_F(ReconnectorTest, ARefusedReconnectTimerStillMovesToWaiting) {
  // When the reconnect timer refuses to start, the reconnector still moves to WaitingToReconnect
  // and logs the timer error. No WaitingToReconnect notification is sent, so only the two
  // Disconnected events appear.
  reconnector_.Start();
  NewNotifications();
  vt_testing::ScopedLogCapture logs;
  timer_.FailNextStart(absl::InternalError("unable to create timer source"));
  reconnector_.ControlPlaneDisconnected(absl::UnavailableError("x"));
  EXPECT_THAT(NewNotifications(), ElementsAre("Disconnected", "Disconnected"));
  EXPECT_EQ(State(), "WaitingToReconnect");
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError,
                         "INTERNAL: unable to create timer source"));
  // A network change gets it going again.
  ASSERT_TRUE(reconnector_.SetNetwork(WifiNetwork()).ok());
  // No session has a connected datapath at this point, so ForceReconnect adds no notification.
  reconnector_.ForceReconnect();
  EXPECT_THAT(NewNotifications(), IsEmpty());
}

}  // namespace
}  // namespace privacy::tundra
