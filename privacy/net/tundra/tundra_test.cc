// The whole engine on virtual time: Tundra against the fake platform
// interfaces and the fake control plane, checking the notifications the
// platform receives.

#include "privacy/net/tundra/tundra.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/session_test_util.h"
#include "privacy/net/tundra/timer_manager.h"
#include "testing/control_plane/fake_control_plane.h"
#include "testing/engine/engine_threads.h"
#include "testing/engine/fake_clock.h"
#include "testing/engine/fake_oauth.h"
#include "testing/engine/fake_vpn_service.h"
#include "testing/engine/log_lines.h"
#include "testing/engine/looper_events.h"
#include "testing/engine/manual_timer.h"
#include "testing/engine/notification_recorder.h"
#include "testing/engine/scripted_http_fetcher.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::Drain;
using ::privacy::tundra::fakes::EngineThreadCount;
using ::privacy::tundra::fakes::FakeDatapathProbe;
using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::tundra::fakes::NotificationRecorder;
using ::privacy::tundra::fakes::RecordedNotification;
using ::privacy::tundra::fakes::ScriptedHttpFetcher;
using ::privacy::tundra::fakes::WaitForEngineThreadCount;
using ::privacy::tundra::testing::FakeEngineTest;
using ::privacy::tundra::testing::WifiNetwork;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Becomes the config's path-info URL; the other control-plane URLs come from the base fixture's
// config_.
constexpr char kPathInfoUrl[] = "https://halvane.zarn.test/updatepathinfo";

// Builds one engine per test over the base fixture's fakes (fetcher_, vpn_, oauth_,
// timer_manager_, clock_, timer_, control_plane_) and observes the platform side through
// notifications_.
class TundraTest : public FakeEngineTest {
 protected:
  TundraTest() {
    config_.set_update_path_info_url(kPathInfoUrl);
    // A non-empty key, so DebugInformationAndTelemetry can check that GetDebugInfo strips it.
    config_.set_api_key("secret-api-key");
    // Built but not started; each test calls Start itself, mostly through Connect.
    tundra_ = std::make_unique<Tundra>(&fetcher_, &notifications_, &vpn_,
                                       &oauth_, &timer_manager_, &clock_);
  }

  ~TundraTest() override {
    // Stops the engine before destruction so tests avoid the destructor's error path. A test that
    // reset tundra_ skips this.
    if (tundra_ != nullptr) tundra_->Stop(absl::OkStatus());
  }

  // Waits until `count` notifications arrived in all and returns the names
  // of those after the ones the last call returned, up to the `count`th. The
  // engine may already have sent more: the next call returns those.
  std::vector<std::string> Next(int count) {
    // A shortfall fails the test, but the call still returns what has arrived.
    EXPECT_TRUE(notifications_.WaitForCount(count))
        << "only " << notifications_.size() << " notifications";
    const std::vector<std::string> names = notifications_.FirstNames(count);
    // Example: after Next(4), seen_ is 4, so Next(6) returns names 4 and 5. A count at or below
    // seen_ yields an empty vector because of std::min.
    std::vector<std::string> fresh(
        names.begin() + std::min(seen_, names.size()), names.end());
    // std::max keeps seen_ from going back when count is smaller than an earlier one.
    seen_ = std::max(seen_, names.size());
    return fresh;
  }

  RecordedNotification At(int index) {
    // Blocks until the notification at index exists, then copies it.
    return *notifications_.WaitForEventAt(index);
  }

  // The data path of the `index`-th session, once it has started its packet
  // flow.
  std::shared_ptr<FakeDatapathProbe> Datapath(int index) {
    // Data path n is the (n+1)th one built, one per session.
    EXPECT_TRUE(vpn_.WaitForDatapaths(index + 1));
    return vpn_.datapath(index);
  }

  // Runs a data-path event and everything it causes on the session looper.
  void Deliver(const std::shared_ptr<FakeDatapathProbe>& probe,
               bool (FakeDatapathProbe::*trigger)(absl::Status),
               absl::Status status) {
    // Calls the member function trigger on the probe; false means the event could not be posted.
    ASSERT_TRUE(((*probe).*trigger)(status));
    // Draining settles every effect of the event, timers it arms included, before the test
    // advances virtual time.
    Drain(probe->looper());
  }

  // Starts the engine with a network and waits until the platform hears that
  // the data path connected.
  void Connect() {
    tundra_->Start(config_);
    ASSERT_TRUE(tundra_->SetNetwork(WifiNetwork()).ok());
    std::shared_ptr<FakeDatapathProbe> probe = Datapath(0);
    ASSERT_TRUE(probe->WaitForSwitchNetworkCalls(1));
    ASSERT_TRUE(probe->PostEstablished());
    // Connecting and Initialized come from the posted start-up. ControlPlaneConnected follows the
    // control-plane session, and Connected follows PostEstablished on the data path.
    ASSERT_THAT(Next(4), ElementsAre("Connecting", "Initialized",
                                     "ControlPlaneConnected", "Connected"));
  }

  TundraDebugInfo DebugInfo() {
    TundraDebugInfo debug_info;
    tundra_->GetDebugInfo(&debug_info);
    return debug_info;
  }

  // Declared before tundra_, so the recorder is destroyed after the engine that points at it.
  NotificationRecorder notifications_;
  std::unique_ptr<Tundra> tundra_;
  // The number of notifications Next has already returned.
  size_t seen_ = 0;
};

TEST_F(TundraTest, FirstConnect) {
  vt_testing::ScopedLogCapture logs;
  Connect();
  // The first and the last of the four notifications both ran on the engine looper.
  EXPECT_EQ(At(0).looper_name, "Tundra Looper");
  EXPECT_EQ(At(3).looper_name, "Tundra Looper");
  // The start log line shows the URLs of the base config_.
  EXPECT_TRUE(
      logs.Contains("Starting Tundra with ulmet=https://ulmet.zarn.test/auth "
                    "halvane=https://halvane.zarn.test/addegress"));
  // The base config's level is logged through IpGeoLevelDebugString.
  EXPECT_TRUE(logs.Contains("ip_geo_level=COUNTRY"));
  EXPECT_TRUE(
      logs.Contains("Transitioning from Initial to "
                    "WaitingForSessionEstablishment"));
  EXPECT_TRUE(
      logs.Contains("Transitioning from kInitialized to "
                    "kEgressSessionCreated"));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "Transitioning from WaitingForSessionEstablishment to "
                         "Connected"));
  // One session built one tunnel and verified one token.
  ASSERT_EQ(vpn_.created_tunnels().size(), 1u);
  EXPECT_EQ(control_plane_.verified_tokens(), 1);
}

TEST_F(TundraTest, DebugInformationAndTelemetry) {
  // Before Start, GetDebugInfo still sets an empty config and leaves out the reconnector part.
  TundraDebugInfo before_start = DebugInfo();
  EXPECT_TRUE(before_start.has_config());
  EXPECT_EQ(before_start.config().ByteSizeLong(), 0u);
  EXPECT_FALSE(before_start.has_reconnector());

  Connect();
  TundraDebugInfo debug_info = DebugInfo();
  EXPECT_EQ(debug_info.config().ulmet_url(), config_.ulmet_url());
  // The record is logged: the API key stays out of it.
  EXPECT_FALSE(debug_info.config().has_api_key());
  EXPECT_FALSE(debug_info.has_cancelled());
  EXPECT_EQ(debug_info.reconnector().state(), "Connected");
  // After a first connect with no failures, the reconnector's counters all read 1, while the
  // telemetry below reports zero failures.
  EXPECT_EQ(debug_info.reconnector().session_restart_counter(), 1);
  EXPECT_EQ(debug_info.reconnector().successive_control_plane_failures(), 1);
  EXPECT_EQ(debug_info.reconnector().successive_data_plane_failures(), 1);
  EXPECT_EQ(debug_info.session().state(), "kConnected");
  EXPECT_EQ(debug_info.session().status(), "OK");
  EXPECT_EQ(debug_info.session().active_network().network_type(), WIFI);
  EXPECT_TRUE(debug_info.session().has_successful_rekeys());
  EXPECT_TRUE(debug_info.session().has_datapath());
  EXPECT_EQ(debug_info.auth().state(), "Authenticated");
  EXPECT_EQ(debug_info.egress().state(), "kEgressSessionCreated");

  TundraTelemetry telemetry;
  // The first collection reports everything since start and resets it.
  tundra_->CollectTelemetry(&telemetry);
  EXPECT_EQ(telemetry.session_restarts(), 1u);
  EXPECT_EQ(telemetry.control_plane_failures(), 0u);
  EXPECT_EQ(telemetry.data_plane_failures(), 0u);
  EXPECT_EQ(telemetry.successful_rekeys(), 0u);
  // One switch; the counter starts at one.
  EXPECT_EQ(telemetry.network_switches(), 2u);
  EXPECT_GE(telemetry.auth_latency_size(), 1);
  EXPECT_EQ(telemetry.egress_latency_size(), 1);

  TundraTelemetry again;
  tundra_->CollectTelemetry(&again);
  EXPECT_EQ(again.session_restarts(), 0u);
  // After the reset the counters are present with value zero rather than unset, and the latency
  // lists are empty.
  EXPECT_TRUE(again.has_session_restarts());
  EXPECT_EQ(again.network_switches(), 0u);
  EXPECT_EQ(again.auth_latency_size(), 0);
  EXPECT_EQ(again.egress_latency_size(), 0);
}

TEST_F(TundraTest, ControlPlaneFailureBacksOffExponentiallyUpToADay) {
  // Every add-egress request answers 503, so each session attempt fails at the egress step.
  fetcher_.SetResponse(control_plane_.options().add_egress_url,
                       ScriptedHttpFetcher::ErrorResponse(503));
  tundra_->Start(config_);
  // A failed attempt yields two Disconnected, the second carrying the waiting message, then
  // WaitingToReconnect.
  EXPECT_THAT(Next(5), ElementsAre("Connecting", "Initialized", "Disconnected",
                                   "Disconnected", "WaitingToReconnect"));
  EXPECT_EQ(At(2).disconnection_status.code(), 14);
  EXPECT_EQ(At(3).disconnection_status.code(), 4);
  EXPECT_EQ(At(3).disconnection_status.message(), "Waiting to reconnect");

  std::vector<int64_t> delays;
  int count = 5;
  // Eighteen failures in a row. count is the index just past the last notification and grows by
  // four per retry.
  for (int failure = 1; failure <= 18; ++failure) {
    const RecordedNotification waiting = At(count - 1);
    ASSERT_EQ(waiting.name, "WaitingToReconnect");
    // The wait is read back from the notification in whole seconds and replayed on the manual
    // timer.
    const absl::Duration delay = absl::Seconds(
        waiting.reconnection_status.time_to_reconnect().seconds());
    delays.push_back(absl::ToInt64Seconds(delay));
    // Nothing happens a moment before the delay is over.
    EXPECT_EQ(timer_.AdvanceBy(delay - absl::Milliseconds(1)), 0);
    // The last millisecond fires exactly one timer, the reconnect, which fails again with the same
    // four notifications.
    EXPECT_EQ(timer_.AdvanceBy(absl::Milliseconds(1)), 1);
    count += 4;
    ASSERT_THAT(Next(count), ElementsAre("Connecting", "Disconnected",
                                         "Disconnected", "WaitingToReconnect"));
  }
  // Delays double from 2 s, so failure n waits 2^n seconds. Failure 16 waits 65536 s; failure 17
  // would wait 131072 s but is capped at 86400 s, one day.
  EXPECT_THAT(delays,
              ElementsAre(2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                          8192, 16384, 32768, 65536, 86400, 86400));
  // The wait after the eighteenth retry also stays at the cap.
  EXPECT_EQ(At(count - 1).reconnection_status.time_to_reconnect().seconds(),
            86400);
}

TEST_F(TundraTest, DatapathFailureOverTwoAddressesThenTheWatchdog) {
  // The control plane connects, but no traffic ever comes from the egress.
  tundra_->Start(config_);
  ASSERT_TRUE(tundra_->SetNetwork(WifiNetwork()).ok());
  ASSERT_THAT(Next(3), ElementsAre("Connecting", "Initialized",
                                   "ControlPlaneConnected"));
  // The first switch-network call is the first attempt at an egress address.
  ASSERT_TRUE(Datapath(0)->WaitForSwitchNetworkCalls(1));
  std::shared_ptr<FakeDatapathProbe> probe = Datapath(0);
  // Three failures, each followed by a 500 ms delay before the next address is tried.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    Deliver(probe, &FakeDatapathProbe::PostFailed,
            absl::DeadlineExceededError(
                "Timeout waiting for datapath to be connected."));
    EXPECT_EQ(timer_.AdvanceBy(absl::Milliseconds(499)), 0);
    EXPECT_EQ(timer_.AdvanceBy(absl::Milliseconds(1)), 1);
  }
  std::vector<std::string> endpoints;
  for (const auto& call : probe->switch_network_calls()) {
    endpoints.push_back(call.endpoint.host_port());
  }
  // The initial call plus three retries alternate between the IPv4 and the IPv6 egress address.
  EXPECT_THAT(endpoints, ElementsAre("192.0.2.10:2153", "[2001:db8::10]:2153",
                                     "192.0.2.10:2153", "[2001:db8::10]:2153"));
  // A fourth failure ends the retries: the platform hears of the lost network and gets a
  // Disconnected.
  Deliver(probe, &FakeDatapathProbe::PostFailed,
          absl::DeadlineExceededError("Timeout waiting for datapath to be "
                                      "connected."));
  // Next(5) returns only the two notifications that follow the first three.
  EXPECT_THAT(Next(5), ElementsAre("NetworkDisconnected", "Disconnected"));
  EXPECT_EQ(At(3).network_info.network_type(), WIFI);
  EXPECT_EQ(At(3).status.code(), absl::StatusCode::kDeadlineExceeded);
  EXPECT_EQ(At(4).disconnection_status.code(), 4);

  // The watchdog gives the data path two seconds.
  EXPECT_EQ(timer_.AdvanceBy(absl::Milliseconds(1999)), 0);
  // When the watchdog fires, the session is given up and a 2 s reconnect is announced.
  EXPECT_EQ(timer_.AdvanceBy(absl::Milliseconds(1)), 1);
  EXPECT_THAT(Next(7), ElementsAre("Disconnected", "WaitingToReconnect"));
  EXPECT_EQ(At(5).disconnection_status.message(), "Waiting to reconnect");
  EXPECT_EQ(At(6).reconnection_status.time_to_reconnect().seconds(), 2);
  EXPECT_TRUE(At(6).reconnection_status.has_available_networks());

  // The reconnect builds a second session and data path, and the first probe is dead.
  timer_.AdvanceBy(absl::Seconds(2));
  EXPECT_THAT(Next(9), ElementsAre("Connecting", "ControlPlaneConnected"));
  EXPECT_FALSE(probe->alive());
  ASSERT_TRUE(Datapath(1)->WaitForSwitchNetworkCalls(1));
  ASSERT_TRUE(Datapath(1)->PostEstablished());
  EXPECT_THAT(Next(10), ElementsAre("Connected"));
}

TEST_F(TundraTest, RecoveryWithinTheWatchdogKeepsTheSession) {
  Connect();
  std::shared_ptr<FakeDatapathProbe> probe = Datapath(0);
  // A permanent data-path failure on a connected session.
  Deliver(probe, &FakeDatapathProbe::PostPermanentFailure,
          absl::InternalError("packet cannot be sealed"));
  EXPECT_THAT(Next(6), ElementsAre("NetworkDisconnected", "Disconnected"));
  // One second is inside the two-second watchdog, so the same data path can still recover.
  timer_.AdvanceBy(absl::Seconds(1));
  ASSERT_TRUE(probe->PostEstablished());
  EXPECT_THAT(Next(7), ElementsAre("Connected"));
  // The watchdog was cancelled: nothing more happens.
  timer_.AdvanceBy(absl::Seconds(10));
  // Stop adds the final Disconnected. The total of eight shows the watchdog sent nothing, and only
  // one data path was ever built.
  tundra_->Stop(absl::OkStatus());
  EXPECT_THAT(Next(8), ElementsAre("Disconnected"));
  EXPECT_EQ(notifications_.size(), 8);
  EXPECT_EQ(vpn_.datapaths_built(), 1);
}

TEST_F(TundraTest, NoNetworkThenANetwork) {
  Connect();
  // Losing the network tears down the data path and pauses the reconnector, with no wait to
  // reconnect.
  ASSERT_TRUE(tundra_->SetNoNetworkAvailable().ok());
  EXPECT_THAT(Next(5), ElementsAre("Disconnected"));
  EXPECT_EQ(At(4).disconnection_status.code(), 13);
  EXPECT_EQ(At(4).disconnection_status.message(), "No network");
  EXPECT_FALSE(At(4).disconnection_status.has_available_networks());
  EXPECT_FALSE(Datapath(0)->alive());
  EXPECT_EQ(DebugInfo().reconnector().state(), "Paused");

  // A network arriving during the pause first brings a Disconnected, then a one-second wait before
  // the new session.
  ASSERT_TRUE(tundra_->SetNetwork(WifiNetwork()).ok());
  EXPECT_THAT(Next(7), ElementsAre("Disconnected", "WaitingToReconnect"));
  EXPECT_EQ(At(6).reconnection_status.time_to_reconnect().seconds(), 1);
  EXPECT_TRUE(At(6).reconnection_status.has_available_networks());
  EXPECT_EQ(timer_.AdvanceBy(absl::Seconds(1)), 1);
  EXPECT_THAT(Next(9), ElementsAre("Connecting", "ControlPlaneConnected"));
  ASSERT_TRUE(Datapath(1)->WaitForSwitchNetworkCalls(1));
  ASSERT_TRUE(Datapath(1)->PostEstablished());
  EXPECT_THAT(Next(10), ElementsAre("Connected"));
}

TEST_F(TundraTest, IpGeoLevelChangeWhileConnectedReconnects) {
  Connect();
  // The level is already in force, so only the CITY call accounts for the three notifications
  // below.
  tundra_->SetIpGeoLevel(privacy::zarn::COUNTRY);  // already in force
  tundra_->SetIpGeoLevel(privacy::zarn::CITY);
  EXPECT_THAT(Next(7),
              ElementsAre("Disconnected", "WaitingToReconnect", "Connecting"));
  // The forced reconnect disconnects with code 0 and waits zero seconds; the wait field is present
  // even though it is zero.
  EXPECT_EQ(At(4).disconnection_status.code(), 0);
  EXPECT_TRUE(At(5).reconnection_status.has_time_to_reconnect());
  EXPECT_EQ(At(5).reconnection_status.time_to_reconnect().seconds(), 0);
  EXPECT_EQ(tundra_->GetIpGeoLevel(), privacy::zarn::CITY);
  // The second session's data path is configured with the new level.
  EXPECT_EQ(Datapath(1)->config().ip_geo_level(), privacy::zarn::CITY);
  EXPECT_THAT(Next(8), ElementsAre("ControlPlaneConnected"));
}

TEST_F(TundraTest, ForbiddenAuthenticationEndsInPermanentFailure) {
  // A 403 on authentication is not retried.
  fetcher_.SetResponse(control_plane_.options().auth_url,
                       ScriptedHttpFetcher::ErrorResponse(403));
  tundra_->Start(config_);
  EXPECT_THAT(Next(4), ElementsAre("Connecting", "Initialized", "Disconnected",
                                   "PermanentFailure"));
  EXPECT_EQ(At(2).disconnection_status.code(), 7);
  EXPECT_EQ(At(3).status.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(DebugInfo().reconnector().state(), "PermanentFailure");
  // No timer is left, because no reconnect is scheduled.
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
}

TEST_F(TundraTest, RekeyPastTheRekeyDurationKeepsTheSessionConnected) {
  // Set before Connect because Start copies config_.
  config_.mutable_rekey_duration()->set_seconds(3600);
  Connect();
  // Capture starts after connecting, so earlier log lines cannot satisfy the checks.
  vt_testing::ScopedLogCapture logs;
  // Reaching the rekey duration alone does not start a rekey; the rekey happens within the next
  // 300 s.
  timer_.AdvanceBy(absl::Seconds(3600));
  EXPECT_FALSE(logs.Contains("Starting Rekey procedures"));
  timer_.AdvanceBy(absl::Seconds(300));
  // The rekey finishes on engine threads, so the test waits for its log line with a real-time
  // limit.
  ASSERT_TRUE(logs.WaitForLine("Rekey is successful", absl::Seconds(60)));
  // The rekey handed the data path one new key material, and the session stayed connected.
  EXPECT_EQ(Datapath(0)->key_materials().size(), 1u);
  EXPECT_EQ(DebugInfo().session().state(), "kConnected");
  EXPECT_EQ(DebugInfo().reconnector().state(), "Connected");
  TundraTelemetry telemetry;
  tundra_->CollectTelemetry(&telemetry);
  EXPECT_EQ(telemetry.successful_rekeys(), 1u);

  tundra_->Stop(absl::OkStatus());
  // Nothing reached the platform between the connection and the stop.
  EXPECT_THAT(Next(5), ElementsAre("Disconnected"));
}

TEST_F(TundraTest, StopTwiceAndNoThreadOutlivesStop) {
  // Counts engine threads before this engine has started any.
  const int threads_before = EngineThreadCount();
  Connect();
  EXPECT_GT(EngineThreadCount(), threads_before);

  vt_testing::ScopedLogCapture logs;
  tundra_->Stop(absl::OkStatus());
  EXPECT_THAT(Next(5), ElementsAre("Disconnected"));
  EXPECT_EQ(At(4).disconnection_status.code(), 0);
  // Returns because Stop has already joined the looper.
  tundra_->WaitForTermination();
  EXPECT_EQ(WaitForEngineThreadCount(threads_before), threads_before);
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  EXPECT_FALSE(Datapath(0)->alive());
  EXPECT_FALSE(vpn_.tunnel_open());

  // A second Stop only logs a warning and sends nothing.
  tundra_->Stop(absl::CancelledError("again"));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kWarning,
                         "|Stop| was called when Tundra was already stopped."));
  EXPECT_EQ(notifications_.size(), 5);
  // Read-only calls still answer.
  EXPECT_EQ(DebugInfo().reconnector().state(), "Connected");
  EXPECT_FALSE(tundra_->IsSafeDisconnectEnabled());
}

TEST_F(TundraTest, CallsBeforeStart) {
  vt_testing::ScopedLogCapture logs;
  // Before Start, setters log and return while getters answer defaults.
  tundra_->SetIpGeoLevel(privacy::zarn::CITY);
  EXPECT_TRUE(HasLogLine(
      logs, absl::LogSeverity::kWarning,
      "Ignoring call to SetIpGeoLevel on Tundra, because it is not started."));
  EXPECT_EQ(tundra_->GetIpGeoLevel(), privacy::zarn::IP_GEO_LEVEL_UNSPECIFIED);
  tundra_->WaitForTermination();  // returns at once
  TundraTelemetry telemetry;
  tundra_->CollectTelemetry(&telemetry);
  // Telemetry collected before Start stays empty.
  EXPECT_EQ(telemetry.ByteSizeLong(), 0u);
  EXPECT_FALSE(tundra_->SetNetwork(WifiNetwork()).ok());

  // Stop before Start sets stopping_ and hits the already-stopped warning; no notification is
  // sent.
  tundra_->Stop(absl::OkStatus());
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kWarning,
                         "|Stop| was called when Tundra was already stopped."));
  EXPECT_EQ(notifications_.size(), 0);
}

TEST_F(TundraTest, StopRightAfterStartLeavesNothingBehind) {
  const int threads_before = EngineThreadCount();
  // Twenty rounds, so that both orders of the posted start-up and the stop are likely to be
  // exercised.
  for (int round = 0; round < 20; ++round) {
    // Declared before the engine so that it outlives the engine, which keeps a pointer to it.
    NotificationRecorder notifications;
    Tundra tundra(&fetcher_, &notifications, &vpn_, &oauth_, &timer_manager_,
                  &clock_);
    tundra.Start(config_);
    tundra.Stop(absl::OkStatus());
    // Whether or not the start-up ran before the stop, the stop's
    // Disconnected comes last and nothing follows it.
    const std::vector<std::string> names = notifications.names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "Disconnected");
    // When the start-up ran before the stop, it sent Connecting first.
    if (names.size() > 1) {
      EXPECT_EQ(names.front(), "Connecting");
    }
    EXPECT_THAT(timer_.PendingIds(), IsEmpty());
    // Every data path built so far, across all rounds, must be dead.
    for (int i = 0; i < vpn_.datapaths_built(); ++i) {
      EXPECT_FALSE(vpn_.datapath(i)->alive());
    }
    EXPECT_EQ(WaitForEngineThreadCount(threads_before), threads_before);
  }
}

TEST_F(TundraTest, DestructionWithoutStopStopsTheEngine) {
  tundra_->Start(config_);
  // Waiting for Initialized ensures the engine is running when it is destroyed.
  EXPECT_THAT(Next(2), ElementsAre("Connecting", "Initialized"));
  vt_testing::ScopedLogCapture logs;
  // Destroying without Stop takes the destructor path, which logs an error and stops the engine
  // itself.
  tundra_.reset();
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError,
                         "Please call |Stop| before deleting this object"));
  EXPECT_EQ(notifications_.names().back(), "Disconnected");
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  EXPECT_FALSE(Datapath(0)->alive());
}

}  // namespace
}  // namespace privacy::tundra
