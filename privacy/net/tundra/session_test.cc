/*
 * Tests for Session, run against the fake engine: a fake control plane served through a scripted
 * HTTP fetcher, a fake VPN service whose data paths are watched through probes, a manual timer and
 * a fake clock. The session posts its notifications to notification_looper_, where
 * RecordingSessionReceiver records them. Data-path events are posted to session_looper_, and
 * Settle drains both loopers in that order. The fixture builds, starts and stops a session the way
 * the session manager does. It keeps the probe so it can look at a data path the session owns. The
 * tests cover connecting, tunnel creation, the retry of egress addresses, rekeying, MTU and
 * path-info updates, telemetry and what a stopped session still does.
 */
#include "privacy/net/tundra/session.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/auth.h"
#include "privacy/net/tundra/egress_manager.h"
#include "privacy/net/tundra/session_test_util.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/tunnel_manager.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/control_plane/fake_control_plane.h"
#include "testing/engine/fake_clock.h"
#include "testing/engine/fake_oauth.h"
#include "testing/engine/fake_vpn_service.h"
#include "testing/engine/log_lines.h"
#include "testing/engine/looper_events.h"
#include "testing/engine/manual_timer.h"
#include "testing/engine/scripted_http_fetcher.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::Drain;
using ::privacy::tundra::fakes::FakeDatapathProbe;
using ::privacy::tundra::fakes::FakeOAuth;
using ::privacy::tundra::fakes::FakeVpnService;
using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::tundra::fakes::ManualTimer;
using ::privacy::tundra::fakes::ScriptedHttpFetcher;
using ::privacy::tundra::testing::FakeEngineTest;
using ::privacy::tundra::testing::RecordingSessionReceiver;
using ::privacy::tundra::testing::WifiNetwork;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Set in the constructor as the path-info URL, so every session sends its updates here, and the
// fetcher is scripted by this URL.
constexpr char kPathInfoUrl[] = "https://halvane.zarn.test/updatepathinfo";

// Gives the endpoint of each network switch in call order, the first switch included, so a test
// can read the order in which the data path tried the egress addresses.
std::vector<std::string> EndpointsTried(const FakeDatapathProbe& probe) {
  std::vector<std::string> endpoints;
  for (const auto& call : probe.switch_network_calls()) {
    endpoints.push_back(call.endpoint.host_port());
  }
  return endpoints;
}

class SessionTest : public FakeEngineTest {
 protected:
  SessionTest()
      : tunnel_manager_(&vpn_, /*safe_disconnect_enabled=*/false),
        notification_looper_("Tundra Looper"),
        session_looper_("Session Looper 0") {
    config_.set_update_path_info_url(kPathInfoUrl);
  }

  // Stops a session even when a failed assertion ends the test early.
  ~SessionTest() override { StopSession(); }

  // Builds and starts a session the way the session manager does.
  void StartSession(std::optional<NetworkInfo> network = std::nullopt) {
    // The session takes ownership of auth, the egress manager and the data path. probe_ is taken
    // from the VPN service so the test can still see that data path afterwards.
    auto auth = std::make_unique<Auth>(config_, &fetcher_, &oauth_);
    auto egress_manager = std::make_unique<EgressManager>(config_, &fetcher_);
    std::unique_ptr<DatapathInterface> datapath =
        vpn_.BuildDatapath(config_, &session_looper_, &timer_manager_);
    probe_ = vpn_.last_datapath();
    session_ = std::make_unique<Session>(
        config_, std::move(auth), std::move(egress_manager),
        std::move(datapath), &vpn_, &timer_manager_, &fetcher_,
        &tunnel_manager_, std::move(network), &notification_looper_, &clock_);
    // Registered before Start, so the receiver is already in place when the first event is posted.
    session_->RegisterNotificationHandler(&receiver_);
    session_->Start();
  }

  // Starts a session and waits until its control plane connected.
  void Connect(std::optional<NetworkInfo> network = std::nullopt) {
    // Read before the network is moved into the session.
    const bool with_network = network.has_value();
    StartSession(std::move(network));
    ASSERT_TRUE(receiver_.WaitForCount(1));
    ASSERT_THAT(receiver_.names(), ElementsAre("ControlPlaneConnected"));
    // The switch to the known network follows the report of the connection.
    if (with_network) {
      ASSERT_TRUE(probe_->WaitForSwitchNetworkCalls(1));
    }
  }

  // Ends the session as the session manager does.
  void StopSession() {
    // The null check lets the destructor run after a test already stopped the session itself.
    if (session_ == nullptr) return;
    // The session looper is stopped and joined before Session::Stop, so no queued data-path event
    // runs while the session stops or after it is destroyed.
    session_looper_.Stop();
    session_looper_.Join();
    session_->Stop(/*force_fail_open=*/false);
    session_.reset();
  }

  // Runs what the data path and the session posted so far.
  void Settle() {
    // The session looper goes first, because what runs there can post notifications to the
    // notification looper.
    Drain(&session_looper_);
    Drain(&notification_looper_);
  }

  // Returns only the session part of the debug info.
  SessionDebugInfo DebugInfo() {
    TundraDebugInfo debug_info;
    session_->GetDebugInfo(&debug_info);
    return debug_info.session();
  }

  TunnelManager tunnel_manager_;
  RecordingSessionReceiver receiver_;
  utils::LooperThread notification_looper_;
  utils::LooperThread session_looper_;
  std::shared_ptr<FakeDatapathProbe> probe_;
  std::unique_ptr<Session> session_;
};

TEST_F(SessionTest, ProvisionedSessionConnectsAndWaitsForANetwork) {
  vt_testing::ScopedLogCapture logs;
  Connect();

  EXPECT_EQ(DebugInfo().state(), "kConnected");
  EXPECT_EQ(DebugInfo().status(), "OK");
  // The data path is started once, with the client transform parameters the control plane handed
  // out.
  ASSERT_EQ(probe_->start_calls(), 1);
  ASSERT_TRUE(control_plane_.client_transform_params().has_value());
  EXPECT_EQ(probe_->started_params()[0].SerializeAsString(),
            control_plane_.client_transform_params()->SerializeAsString());
  EXPECT_TRUE(
      logs.Contains("There is no active network info, waiting for SetNetwork"));
  // Without a network there is neither a tunnel nor a switch. The single pending timer is the
  // FetchCounters check.
  EXPECT_EQ(vpn_.create_tunnel_calls(), 0);
  EXPECT_TRUE(probe_->switch_network_calls().empty());
  // The rekey check runs every 300 s while connected.
  ASSERT_EQ(timer_.PendingIds().size(), 1u);
  EXPECT_EQ(timer_.PendingDuration(timer_.PendingIds()[0]), absl::Seconds(300));
  EXPECT_TRUE(
      HasLogLine(logs, absl::LogSeverity::kInfo,
                 "Transitioning from kEgressSessionCreated to kConnected"));

  // The first network creates the tunnel and starts the packet flow.
  ASSERT_TRUE(session_->SetNetwork(WifiNetwork()).ok());
  ASSERT_EQ(vpn_.create_tunnel_calls(), 1);
  const TunFdData tunnel = vpn_.created_tunnels()[0];
  // With dynamic MTU off, mtu is not set, and its getter returns 1280. is_metered is set
  // explicitly even though it is false.
  EXPECT_FALSE(tunnel.has_mtu());
  EXPECT_EQ(tunnel.mtu(), 1280);
  EXPECT_TRUE(tunnel.has_is_metered());
  EXPECT_FALSE(tunnel.is_metered());
  EXPECT_FALSE(tunnel.has_session_name());
  ASSERT_EQ(tunnel.tunnel_dns_addresses_size(), 4);
  // The first two DNS addresses are IPv4 /32 and the last two IPv6 /128.
  for (int i = 0; i < 4; ++i) {
    const TunFdData::IpRange& dns = tunnel.tunnel_dns_addresses(i);
    EXPECT_EQ(dns.ip_family(),
              i < 2 ? TunFdData::IpRange::IPV4 : TunFdData::IpRange::IPV6);
    EXPECT_EQ(dns.prefix(), i < 2 ? 32 : 128);
  }
  ASSERT_EQ(tunnel.tunnel_ip_addresses_size(), 2);
  EXPECT_EQ(tunnel.tunnel_ip_addresses(0).ip_range(), "10.2.0.7");
  EXPECT_EQ(tunnel.tunnel_ip_addresses(0).ip_family(),
            TunFdData::IpRange::IPV4);
  EXPECT_EQ(tunnel.tunnel_ip_addresses(0).prefix(), 32);
  EXPECT_EQ(tunnel.tunnel_ip_addresses(1).ip_range(), "fd00:2::7");
  EXPECT_EQ(tunnel.tunnel_ip_addresses(1).ip_family(),
            TunFdData::IpRange::IPV6);
  EXPECT_EQ(tunnel.tunnel_ip_addresses(1).prefix(), 128);

  const auto calls = probe_->switch_network_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].endpoint.host_port(), "192.0.2.10:2153");
  EXPECT_EQ(calls[0].uplink_spi, control_plane_.egress_uplink_spi());
  // Switch counters start at 1.
  EXPECT_EQ(calls[0].counter, 1);
  ASSERT_TRUE(calls[0].network_info.has_value());
  EXPECT_EQ(calls[0].network_info->network_type(), WIFI);
}

// With dynamic MTU on, the tunnel description carries an MTU, and it is 1395 here.
TEST_F(SessionTest, DynamicMtuPutsTheTunnelMtuIntoTheDescription) {
  config_.set_dynamic_mtu_enabled(true);
  Connect(WifiNetwork());
  ASSERT_EQ(vpn_.create_tunnel_calls(), 1);
  EXPECT_TRUE(vpn_.created_tunnels()[0].has_mtu());
  EXPECT_EQ(vpn_.created_tunnels()[0].mtu(), 1395);
}

TEST_F(SessionTest, DatapathIsRetriedOnEveryAddressTwiceThenReported) {
  Connect(WifiNetwork());
  ASSERT_EQ(probe_->switch_network_calls().size(), 1u);

  // Each of the first three failures arms a 500 ms retry timer next to the FetchCounters timer.
  // Advancing 500 ms fires only the retry, which switches to the next address.
  for (int attempt = 1; attempt < 4; ++attempt) {
    ASSERT_TRUE(probe_->PostFailed(absl::UnavailableError("no answer")));
    Settle();
    ASSERT_EQ(timer_.PendingIds().size(), 2u) << attempt;  // + FetchCounters
    EXPECT_EQ(timer_.AdvanceBy(absl::Milliseconds(500)), 1);
  }
  // The two egress addresses alternate and each is tried twice, four switches in all, with
  // counters 1 to 4.
  EXPECT_THAT(EndpointsTried(*probe_),
              ElementsAre("192.0.2.10:2153", "[2001:db8::10]:2153",
                          "192.0.2.10:2153", "[2001:db8::10]:2153"));
  std::vector<int> counters;
  for (const auto& call : probe_->switch_network_calls()) {
    counters.push_back(call.counter);
  }
  EXPECT_THAT(counters, ElementsAre(1, 2, 3, 4));

  // The fourth failure has no address left: reported at once, no timer.
  ASSERT_TRUE(probe_->PostFailed(absl::UnavailableError("no answer")));
  Settle();
  // Only FetchCounters is still pending. The session reports the failure once, with the network it
  // was on, and stays kConnected, since the data path failing is not a session error.
  EXPECT_EQ(timer_.PendingIds().size(), 1u);
  EXPECT_THAT(receiver_.names(),
              ElementsAre("ControlPlaneConnected", "DatapathDisconnected"));
  const auto event = receiver_.events().back();
  EXPECT_EQ(event.status, absl::UnavailableError("no answer"));
  EXPECT_EQ(event.network.network_type(), WIFI);
  EXPECT_EQ(DebugInfo().state(), "kConnected");
}

// After one failure the data path moved to the second address. Once it has established, the next
// failure retries from the first address again.
TEST_F(SessionTest, EstablishedDatapathStartsOverAtTheFirstAddress) {
  Connect(WifiNetwork());
  ASSERT_TRUE(probe_->PostFailed(absl::UnavailableError("x")));
  Settle();
  timer_.AdvanceBy(absl::Milliseconds(500));
  ASSERT_TRUE(probe_->PostEstablished());
  Settle();
  EXPECT_THAT(receiver_.names(),
              ElementsAre("ControlPlaneConnected", "DatapathConnected"));

  ASSERT_TRUE(probe_->PostFailed(absl::UnavailableError("x")));
  Settle();
  timer_.AdvanceBy(absl::Milliseconds(500));
  EXPECT_THAT(
      EndpointsTried(*probe_),
      ElementsAre("192.0.2.10:2153", "[2001:db8::10]:2153", "192.0.2.10:2153"));
}

TEST_F(SessionTest, FailureAfterTheNetworkWentAwayIsIgnored) {
  Connect(WifiNetwork());
  // The data path cannot switch to no network; that is reported once.
  EXPECT_EQ(session_->SetNetwork(std::nullopt),
            absl::InvalidArgumentError("network_info is unset"));
  Settle();
  const size_t events = receiver_.events().size();
  vt_testing::ScopedLogCapture logs;
  ASSERT_TRUE(probe_->PostFailed(absl::UnavailableError("x")));
  Settle();
  EXPECT_TRUE(logs.Contains("Received event after network info was reset."));
  EXPECT_EQ(receiver_.events().size(), events);
}

TEST_F(SessionTest, PermanentDatapathFailureReportsWithoutNetwork) {
  Connect(WifiNetwork());
  // A permanent data-path failure is reported as DatapathDisconnected with an empty network, and
  // the session state stays kConnected.
  ASSERT_TRUE(probe_->PostPermanentFailure(absl::InternalError("cannot seal")));
  Settle();
  EXPECT_THAT(receiver_.names(),
              ElementsAre("ControlPlaneConnected", "DatapathDisconnected"));
  EXPECT_FALSE(receiver_.events().back().network.has_network_type());
  EXPECT_EQ(DebugInfo().state(), "kConnected");
}

// Start status given to the data path, the event name the receiver should get, and the session
// state expected afterwards.
struct StartFailureCase {
  absl::Status status;
  const char* event;
  const char* state;
};

class SessionStartFailureTest
    : public SessionTest,
      public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(SessionStartFailureTest, DatapathStartFailureEndsTheSession) {
  // The setup runs on each data path the fake builds, so the session's own data path returns the
  // status from Start.
  vpn_.SetDatapathSetup([status = GetParam().status](FakeDatapathProbe& probe) {
    probe.SetStartResult(status);
  });
  vt_testing::ScopedLogCapture logs;
  StartSession(WifiNetwork());
  ASSERT_TRUE(receiver_.WaitForCount(1));
  EXPECT_THAT(receiver_.names(), ElementsAre(GetParam().event));
  EXPECT_EQ(receiver_.events()[0].status, GetParam().status);
  EXPECT_EQ(DebugInfo().state(), GetParam().state);
  EXPECT_TRUE(logs.Contains("TunnelManager registered terminating session"));
  // The session was given a network, but a failed start ends it before any tunnel is made, and the
  // tunnel manager is told that it is terminating.
  EXPECT_EQ(vpn_.create_tunnel_calls(), 0);
}

// PermissionDenied counts as permanent. Unavailable is reported as a control-plane disconnect that
// a reconnect may cure.
INSTANTIATE_TEST_SUITE_P(
    Statuses, SessionStartFailureTest,
    ::testing::Values(StartFailureCase{absl::PermissionDeniedError("no"),
                                       "PermanentFailure", "kPermanentError"},
                      StartFailureCase{absl::UnavailableError("later"),
                                       "ControlPlaneDisconnected",
                                       "kSessionError"}));

TEST_F(SessionTest, AnswerWithoutTunnelAddressesFailsTheTunnel) {
  // Wraps the control plane's add-egress answer so that the data-plane section loses its
  // user_private_ip. Provisioning still succeeds, and only the tunnel creation fails.
  fetcher_.SetHandler(control_plane_.options().add_egress_url,
                      [this](const HttpRequest& request) {
                        HttpResponse response =
                            control_plane_.AnswerAddEgress(request);
                        nlohmann::json body = nlohmann::json::parse(
                            response.json_body(), nullptr, false);
                        body["zarn_dataplane"].erase("user_private_ip");
                        response.set_json_body(body.dump());
                        return response;
                      });
  Connect();
  EXPECT_EQ(session_->SetNetwork(WifiNetwork()),
            absl::InvalidArgumentError("missing user_private_ip"));
  Settle();
  // Reported by the tunnel creation and again by the switch that needed it.
  EXPECT_THAT(receiver_.names(),
              ElementsAre("ControlPlaneConnected", "ControlPlaneDisconnected",
                          "ControlPlaneDisconnected"));
  EXPECT_EQ(DebugInfo().state(), "kSessionError");
  EXPECT_EQ(DebugInfo().status(), "INVALID_ARGUMENT: missing user_private_ip");
}

TEST_F(SessionTest, NetworkSwitchesAreCountedFromOne) {
  // Connecting without a network makes no switch, yet three SetNetwork calls read as four
  // switches: the counter starts from one.
  Connect();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(session_->SetNetwork(WifiNetwork()).ok());
  }
  EXPECT_EQ(DebugInfo().network_switches(), 4u);
  TundraTelemetry telemetry;
  // Collecting telemetry resets the counter. The second collection still sets network_switches,
  // now to 0, and the debug info sees 0 as well. successful_rekeys is always set, even at zero.
  session_->CollectTelemetry(&telemetry);
  EXPECT_EQ(telemetry.network_switches(), 4u);
  EXPECT_TRUE(telemetry.has_successful_rekeys());
  EXPECT_EQ(telemetry.successful_rekeys(), 0u);

  TundraTelemetry again;
  session_->CollectTelemetry(&again);
  EXPECT_TRUE(again.has_network_switches());
  EXPECT_EQ(again.network_switches(), 0u);
  EXPECT_EQ(DebugInfo().network_switches(), 0u);
}

TEST_F(SessionTest, RekeyOnceTheDurationPassedKeepsTheSessionConnected) {
  // 600.5 s counts as 600 s because only whole seconds are read.
  config_.mutable_rekey_duration()->set_seconds(600);
  config_.mutable_rekey_duration()->set_nanos(500000000);
  Connect(WifiNetwork());
  vt_testing::ScopedLogCapture logs;

  // 300 s: not due yet. 600 s: exactly the whole-second limit, not past it.
  timer_.AdvanceBy(absl::Seconds(300));
  timer_.AdvanceBy(absl::Seconds(300));
  EXPECT_EQ(logs.Count("Fetching counters"), 2);
  EXPECT_FALSE(logs.Contains("Starting Rekey procedures"));

  timer_.AdvanceBy(absl::Seconds(300));
  // The rekey completes through the fetcher, so the test waits for its log line instead of reading
  // state at once.
  ASSERT_TRUE(logs.WaitForLine("Rekey is successful", absl::Seconds(60)));
  ASSERT_EQ(probe_->key_materials().size(), 1u);
  // The data path gets the control plane's newest parameters, which differ from the ones it
  // started with.
  EXPECT_EQ(probe_->key_materials()[0].SerializeAsString(),
            control_plane_.client_transform_params()->SerializeAsString());
  EXPECT_NE(probe_->key_materials()[0].SerializeAsString(),
            probe_->started_params()[0].SerializeAsString());
  EXPECT_EQ(DebugInfo().state(), "kConnected");
  EXPECT_EQ(DebugInfo().successful_rekeys(), 1u);
  EXPECT_THAT(receiver_.names(), ElementsAre("ControlPlaneConnected"));
  // No new network switch: the egress addresses stay.
  EXPECT_EQ(probe_->switch_network_calls().size(), 1u);

  TundraTelemetry telemetry;
  session_->CollectTelemetry(&telemetry);
  EXPECT_EQ(telemetry.successful_rekeys(), 1u);
}

// Checks come every 300 s, and 24 h is a whole number of them. A check at exactly 24 h does not
// rekey and the next one does, which puts the default limit at 24 h.
TEST_F(SessionTest, WithoutRekeyDurationNoRekeyBeforeADay) {
  Connect(WifiNetwork());
  vt_testing::ScopedLogCapture logs;
  timer_.AdvanceBy(absl::Hours(24));
  EXPECT_FALSE(logs.Contains("Starting Rekey procedures"));
  timer_.AdvanceBy(absl::Seconds(300));
  EXPECT_TRUE(logs.Contains("Starting Rekey procedures"));
}

TEST_F(SessionTest, RekeyCheckInSessionErrorReportsTheErrorAgain) {
  // A 1 s limit makes the very next check try a rekey.
  config_.mutable_rekey_duration()->set_seconds(1);
  Connect();
  // A tunnel-MTU change without a tunnel fails the session.
  session_->DoUplinkMtuUpdate(1400, 1300);
  EXPECT_EQ(probe_->stop_calls(), 1);
  timer_.AdvanceBy(absl::Seconds(300));
  Settle();
  const auto events = receiver_.events();
  // Connected, then the tunnel failure, then the rekey check, which finds the session not
  // connected and reports a new error.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].status,
            absl::InternalError("No active tunnel to update."));
  EXPECT_EQ(events[2].status,
            absl::FailedPreconditionError(
                "Session is not in connected state for rekey"));
}

TEST_F(SessionTest, DownlinkMtuChangeSendsASignedPathInfoUpdate) {
  config_.set_api_key("path-info-key");
  Connect(WifiNetwork());
  fetcher_.SetResponse(kPathInfoUrl,
                       ScriptedHttpFetcher::JsonResponse(200, ""));

  // Passes the default tunnel MTU so that no tunnel is touched. An uplink change alone sends no
  // request.
  session_->DoUplinkMtuUpdate(1400, Session::kDefaultTunnelMtu);
  EXPECT_TRUE(fetcher_.RequestsTo(kPathInfoUrl).empty());
  const size_t before = fetcher_.requests().size();
  session_->DoDownlinkMtuUpdate(1280);
  ASSERT_TRUE(fetcher_.WaitForRequests(before + 1));
  const std::vector<HttpRequest> requests = fetcher_.RequestsTo(kPathInfoUrl);
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& request = requests[0];
  EXPECT_EQ(request.headers().at("X-Vntr-Api-Key"), "path-info-key");
  nlohmann::json body =
      nlohmann::json::parse(request.json_body(), nullptr, false);
  ASSERT_TRUE(body.is_object());
  // All seven members are sent. The session id is the egress uplink SPI, the verification key is
  // empty, and the signature is Base64 that decodes to a non-empty value.
  EXPECT_EQ(body.size(), 7u);
  EXPECT_EQ(body["session_id"], control_plane_.egress_uplink_spi());
  EXPECT_EQ(body["uplink_mtu"], 1400);
  EXPECT_EQ(body["downlink_mtu"], 1280);
  EXPECT_EQ(body["verification_key"], "");
  EXPECT_EQ(body["apn_type"], control_plane_.options().apn_type);
  EXPECT_EQ(body["control_plane_sock_addr"], "192.0.2.1:1849");
  std::string signature;
  ASSERT_TRUE(absl::Base64Unescape(
      body["mtu_update_signature"].get<std::string>(), &signature));
  EXPECT_FALSE(signature.empty());

  // The same value again sends nothing.
  session_->DoDownlinkMtuUpdate(1280);
  Settle();
  EXPECT_EQ(fetcher_.RequestsTo(kPathInfoUrl).size(), 1u);
  EXPECT_THAT(receiver_.names(), ElementsAre("ControlPlaneConnected"));

  // Only 200 counts as success.
  fetcher_.SetResponse(kPathInfoUrl,
                       ScriptedHttpFetcher::JsonResponse(204, ""));
  session_->DoDownlinkMtuUpdate(1300);
  ASSERT_TRUE(receiver_.WaitForCount(2));
  EXPECT_EQ(receiver_.events()[1].name, "ControlPlaneDisconnected");
  EXPECT_EQ(receiver_.events()[1].status,
            absl::UnknownError("Unexpected HTTP status 204"));
}

TEST_F(SessionTest, PathInfoBeforeProvisioningIsOnlyLogged) {
  vt_testing::ScopedLogCapture logs;
  // Holding the public-key replies keeps provisioning unfinished, so no control-plane sockaddr is
  // known. The update fails and is only logged. The replies are released before the fixture stops
  // the session.
  fetcher_.HoldReplies(control_plane_.options().public_key_url);
  StartSession();
  session_->DoDownlinkMtuUpdate(1280);
  EXPECT_TRUE(
      HasLogLine(logs, absl::LogSeverity::kError,
                 "FAILED_PRECONDITION: Control plane sockaddr not set"));
  fetcher_.ReleaseReplies();
}

TEST(ProtoToJsonStringTest, WritesAllSevenMembersInNameOrder) {
  privacy::zarn::UpdatePathInfoRequest request;
  // An empty proto still writes every member, with defaults and keys in sorted order.
  EXPECT_EQ(ProtoToJsonString(request),
            R"({"apn_type":"","control_plane_sock_addr":"","downlink_mtu":0,)"
            R"("mtu_update_signature":"","session_id":0,"uplink_mtu":0,)"
            R"("verification_key":""})");
  // The largest uint32 is written as a plain integer, and a negative MTU is written as it stands.
  request.set_session_id(4294967295u);
  request.set_uplink_mtu(-1);
  request.set_mtu_update_signature("\x01\x02");
  // The deprecated member is never written; set through reflection, since its
  // accessor is deprecated.
  request.GetReflection()->SetInt32(
      &request, request.GetDescriptor()->FindFieldByName("mtu"), 1500);
  EXPECT_EQ(ProtoToJsonString(request),
            R"({"apn_type":"","control_plane_sock_addr":"","downlink_mtu":0,)"
            R"("mtu_update_signature":"AQI=","session_id":4294967295,)"
            R"("uplink_mtu":-1,"verification_key":""})");
}

TEST_F(SessionTest, AStoppedSessionPostsNothingMore) {
  Connect(WifiNetwork());
  // An event posted just before the stop is dropped on delivery.
  absl::Notification release;
  // Blocks the notification looper, so the failure event the session posts waits behind this task
  // until after Stop.
  notification_looper_.Post([&release] { release.WaitForNotification(); });
  ASSERT_TRUE(probe_->PostPermanentFailure(absl::InternalError("late")));
  // Draining the session looper makes the session handle the failure and post its notification,
  // which is still held back.
  Drain(&session_looper_);

  session_looper_.Stop();
  session_looper_.Join();
  session_->Stop(/*force_fail_open=*/false);
  EXPECT_EQ(probe_->stop_calls(), 1);
  EXPECT_FALSE(probe_->alive());
  // Nothing the stopped session hears is passed on.
  session_->DatapathPermanentFailure(absl::InternalError("later"));
  session_->ProvisioningFailure(absl::UnavailableError("later"), false);
  release.Notify();
  Drain(&notification_looper_);
  EXPECT_THAT(receiver_.names(), ElementsAre("ControlPlaneConnected"));
  session_.reset();
}

TEST_F(SessionTest, TimersAreCancelledByStop) {
  Connect(WifiNetwork());
  // After a failure, the retry timer and the FetchCounters timer are both pending, and stopping
  // the session cancels both.
  ASSERT_TRUE(probe_->PostFailed(absl::UnavailableError("x")));
  Settle();
  ASSERT_EQ(timer_.PendingIds().size(), 2u);
  StopSession();
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
}

// The constructor dies when given a null data path, auth or notification looper, and names the one
// that is missing.
TEST(SessionDeathTest, NullCollaboratorsAreFatal) {
  TundraConfig config;
  utils::LooperThread looper("Tundra Looper");
  FakeVpnService vpn;
  ManualTimer timer;
  TimerManager timer_manager(&timer);
  ScriptedHttpFetcher fetcher;
  FakeOAuth oauth;
  TunnelManager tunnel_manager(&vpn, false);
  EXPECT_DEATH(
      Session(config, std::make_unique<Auth>(config, &fetcher, &oauth),
              std::make_unique<EgressManager>(config, &fetcher), nullptr, &vpn,
              &timer_manager, &fetcher, &tunnel_manager, std::nullopt, &looper),
      "datapath");
  EXPECT_DEATH(
      Session(config, nullptr,
              std::make_unique<EgressManager>(config, &fetcher),
              vpn.BuildDatapath(config, &looper, &timer_manager), &vpn,
              &timer_manager, &fetcher, &tunnel_manager, std::nullopt, &looper),
      "auth");
  EXPECT_DEATH(
      Session(config, std::make_unique<Auth>(config, &fetcher, &oauth),
              std::make_unique<EgressManager>(config, &fetcher),
              vpn.BuildDatapath(config, &looper, &timer_manager), &vpn,
              &timer_manager, &fetcher, &tunnel_manager, std::nullopt, nullptr),
      "notification_thread");
}

}  // namespace
}  // namespace privacy::tundra
