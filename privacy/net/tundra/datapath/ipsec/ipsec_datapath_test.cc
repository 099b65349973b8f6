/*
 * Exercises IpSecDatapath against fakes: a manual timer behind a real TimerManager, a fake VPN
 * service that supplies the device tunnel and records every network pipe, an inline starter, and a
 * recording session whose notifications arrive on a separate session looper. Connect starts the
 * data path and switches it onto the egress. DeliverDownlink and OpenUplink play the egress's side
 * with its view of the keys, so tests can check SPIs, sequence numbers and keys on the wire. The
 * fixture's destructor tears down in the engine's order: it releases any held looper, joins it,
 * then stops and deletes the data path.
 */
#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/log/check.h"
#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/add_egress_response.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/fake_ipsec_vpn_service.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/datapath/transport_starter.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/engine/manual_timer.h"
#include "testing/log_capture.h"

namespace privacy::tundra::datapath::ipsec {
namespace {

using ::privacy::tundra::datapath::ipsec::testing::Drain;
using ::privacy::tundra::datapath::ipsec::testing::FakeIpSecVpnService;
using ::privacy::tundra::datapath::ipsec::testing::MakeIpPacket;
using ::privacy::tundra::datapath::ipsec::testing::MirrorTransformParams;
using ::privacy::tundra::datapath::ipsec::testing::RecordingSession;
using ::privacy::tundra::datapath::ipsec::testing::TestTransformParams;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The uplink SPI of Connect; it appears as the first four bytes of each uplink datagram, shown by
// Header as "0a0b0c0d".
constexpr uint32_t kSpi = 0x0a0b0c0d;
// The duration of the data path's connecting deadline; PendingTimer finds that timer by this value
// alone.
constexpr absl::Duration kConnecting = absl::Seconds(10);
// Must differ from kConnecting, since PendingTimer tells the health-check timer from the
// connecting deadline only by duration.
constexpr absl::Duration kHealthCheckPeriod = absl::Seconds(5);

// SwitchNetwork refuses an unset network_info, so tests pass this minimal one.
NetworkInfo Wifi() {
  NetworkInfo network;
  network.set_network_type(WIFI);
  return network;
}

// CHECK_OK aborts the whole test binary if the address does not parse; the pipe tests expect this
// exact host_port.
Endpoint EgressEndpoint() {
  absl::StatusOr<Endpoint> endpoint = GetEndpointFromHostPort("127.0.0.1:4500");
  CHECK_OK(endpoint.status());
  return *endpoint;
}

// Key material that differs from TestTransformParams: a datagram sealed under one set does not
// open under the other, which the rekey tests rely on.
TransformParams OtherKeys() {
  TransformParams params;
  params.mutable_ipsec()->set_uplink_key(std::string(32, 'U'));
  params.mutable_ipsec()->set_uplink_salt("usal");
  params.mutable_ipsec()->set_downlink_key(std::string(32, 'D'));
  params.mutable_ipsec()->set_downlink_salt("dsal");
  return params;
}

// SPI and sequence number of an uplink datagram, as "spi/seq" in hex.
std::string Header(const std::string& datagram) {
  // Bytes 0..3 are the SPI and bytes 4..7 the sequence number; the first datagram sent after
  // Connect reads "0a0b0c0d/00000000".
  return absl::StrCat(absl::BytesToHexString(datagram.substr(0, 4)), "/",
                      absl::BytesToHexString(datagram.substr(4, 4)));
}

// Each test gets fresh fakes; looper_ and the session are shared by every datapath the fixture
// builds.
class IpSecDatapathTest : public ::testing::Test {
 protected:
  // timer_ is declared before timer_manager_, so it already exists when its address is handed over
  // here.
  IpSecDatapathTest() : timer_manager_(&timer_) {}

  // As the engine ends a session: its looper is joined first (running what the
  // data path posted there), then the data path is stopped and deleted.
  ~IpSecDatapathTest() override {
    // Must come before Join: a task parked by HoldSessionLooper would otherwise block the join
    // forever.
    ReleaseSessionLooper();
    looper_.Stop();
    looper_.Join();
    // Tests that never build a data path leave datapath_ null.
    if (datapath_ != nullptr) datapath_->Stop();
    datapath_.reset();
  }

  // Registering session_ routes every session notification into the RecordingSession that
  // SessionEvents reads.
  std::unique_ptr<IpSecDatapath> MakeDatapath(
      const TundraConfig& config = TundraConfig()) {
    auto datapath = std::make_unique<IpSecDatapath>(config, &looper_, &service_,
                                                    &timer_manager_, &starter_);
    datapath->RegisterNotificationHandler(&session_);
    return datapath;
  }

  // A started data path switched to the egress with kSpi.
  void Connect(const TundraConfig& config = TundraConfig()) {
    datapath_ = MakeDatapath(config);
    // Start has to come before SwitchNetwork; without it the switch fails with "key_material_ is
    // null".
    ASSERT_EQ(datapath_->Start(AddEgressResponse(), TestTransformParams()),
              absl::OkStatus());
    ASSERT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 0),
              absl::OkStatus());
  }

  // Keeps the session looper busy until ReleaseSessionLooper: what the
  // forwarder posts meanwhile stays queued, as a report still on its way.
  void HoldSessionLooper() {
    // The local notification makes this wait until the blocking task is actually running, so
    // anything posted afterwards queues behind it.
    absl::Notification holding;
    looper_.Post([this, &holding] {
      holding.Notify();
      looper_released_.WaitForNotification();
    });
    holding.WaitForNotification();
  }

  void ReleaseSessionLooper() {
    // Both the tests and the destructor call this, and an absl::Notification may be notified only
    // once, so the second call must do nothing.
    if (!looper_released_.HasBeenNotified()) looper_released_.Notify();
  }

  std::vector<std::string> SessionEvents() {
    // Runs what is queued on the looper first, so reports the forwarder posted are recorded before
    // the events are read.
    Drain(&looper_);
    return session_.events();
  }

  // The running timer of |duration|, or -1.
  int PendingTimer(absl::Duration duration) {
    // Returns the first pending timer whose duration matches; if two timers share a duration,
    // which one it picks depends on the order PendingIds reports them in.
    for (int id : timer_.PendingIds()) {
      if (timer_.PendingDuration(id) == duration) return id;
    }
    return -1;
  }

  // The egress answers on the current network pipe with a packet sealed under
  // |params|' downlink keys.
  std::optional<bool> DeliverDownlink(
      const std::string& packet,
      const TransformParams& params = TestTransformParams()) {
    // The SPI here is arbitrary: the decryptor accepts any SPI and sequence number that
    // authenticate.
    auto sealer =
        IpSecEncryptor::Create(0xe0e0e0e0, MirrorTransformParams(params));
    CHECK_OK(sealer.status());
    IpSecPacket sealed;
    // kUnknown makes the encryptor take the IP version from the packet's first nibble.
    CHECK_OK((*sealer)->Encrypt(packet, IPProtocol::kUnknown, &sealed));
    // The result tells whether the forwarder accepted the batch; tests expect false once the
    // tunnel write fails.
    return service_.latest_network_pipe()->DeliverBytes(
        {std::string(sealed.datagram())});
  }

  // Sends |packet| from the device and returns the datagram that reached the
  // current network pipe.
  std::string SendUplink(const std::string& packet) {
    auto pipe = service_.latest_network_pipe();
    // Counting writes before and after sending proves that exactly one datagram went out per
    // device packet.
    const size_t before = pipe->written().size();
    CHECK(service_.tunnel().DeliverBytes({packet}).value_or(false));
    const auto written = pipe->written();
    CHECK_EQ(written.size(), before + 1);
    return written.back().bytes;
  }

  // Opens an uplink datagram with the egress's view of |params|.
  std::optional<std::string> OpenUplink(
      const std::string& datagram,
      const TransformParams& params = TestTransformParams()) {
    // Returns nullopt when the datagram does not open, for example when it was sealed under other
    // keys.
    auto opener = IpSecDecryptor::Create(MirrorTransformParams(params));
    CHECK_OK(opener.status());
    IpSecPacket opened;
    IPProtocol protocol;
    if (!(*opener)->Decrypt(datagram, &opened, &protocol).ok())
      return std::nullopt;
    return std::string(opened.plaintext());
  }

  fakes::ManualTimer timer_;
  TimerManager timer_manager_;
  RecordingSession session_;
  FakeIpSecVpnService service_;
  // Pipes are made in the test's time, on the calling thread.
  InlineStarter starter_;
  // Shared by HoldSessionLooper and ReleaseSessionLooper; it is declared before looper_, so it
  // outlives the looper thread.
  absl::Notification looper_released_;
  // Every session notification is expected to run on this thread, as session_.all_on_looper
  // checks.
  utils::LooperThread looper_{"Session Looper 0"};
  std::unique_ptr<IpSecDatapath> datapath_;
};

// Shows the order in which SwitchNetwork checks its preconditions: network info first, then the
// tunnel, then key material. Each failure is both returned and logged, and none of them creates a
// pipe or a timer.
TEST_F(IpSecDatapathTest, BadCallsFromTheSession) {
  vt_testing::ScopedLogCapture logs;
  datapath_ = MakeDatapath();
  EXPECT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), std::nullopt, 0),
            absl::InvalidArgumentError("network_info is unset"));
  service_.set_has_tunnel(false);
  EXPECT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 0),
            absl::InvalidArgumentError("tunnel is null"));
  service_.set_has_tunnel(true);
  EXPECT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 0),
            absl::InvalidArgumentError("key_material_ is null"));
  for (const char* line :
       {"network_info is unset", "tunnel is null", "key_material_ is null"}) {
    EXPECT_TRUE(logs.Contains(line)) << line;
  }
  EXPECT_THAT(service_.network_pipes(), IsEmpty());
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());

  // A bridge-only TransformParams is accepted by Start but refused by the next SwitchNetwork,
  // because it has no IPsec part.
  TransformParams bridge;
  bridge.mutable_bridge();
  ASSERT_EQ(datapath_->Start(AddEgressResponse(), bridge), absl::OkStatus());
  EXPECT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 0),
            absl::InvalidArgumentError(
                "TransformParams.IpSecTransformParams is null"));
  EXPECT_THAT(service_.network_pipes(), IsEmpty());
  EXPECT_THAT(SessionEvents(), IsEmpty());
}

// On the first connecting deadline the pipe is closed and recreated with a fresh deadline, and the
// session hears nothing. The second deadline fails the session and shuts the forwarder down.
TEST_F(IpSecDatapathTest, FirstConnectionGetsASecondTry) {
  Connect();
  ASSERT_EQ(service_.network_pipes().size(), 1u);
  EXPECT_EQ(service_.pipe_endpoints()[0].host_port(), "127.0.0.1:4500");
  EXPECT_TRUE(service_.tunnel().reading());
  const int first_timer = PendingTimer(kConnecting);
  ASSERT_NE(first_timer, -1);

  vt_testing::ScopedLogCapture logs;
  ASSERT_TRUE(timer_.Fire(first_timer));
  EXPECT_TRUE(logs.Contains("Datapath connection timed out, recreating..."));
  ASSERT_EQ(service_.network_pipes().size(), 2u);
  EXPECT_EQ(service_.network_pipes()[0]->close_calls(), 1);
  EXPECT_TRUE(service_.network_pipes()[1]->reading());
  const int second_timer = PendingTimer(kConnecting);
  ASSERT_NE(second_timer, -1);
  EXPECT_THAT(SessionEvents(), IsEmpty());

  ASSERT_TRUE(timer_.Fire(second_timer));
  EXPECT_THAT(SessionEvents(),
              ElementsAre("Failed DEADLINE_EXCEEDED: Timeout waiting for "
                          "datapath to be connected."));
  EXPECT_TRUE(session_.all_on_looper(&looper_));
  // The forwarder was shut down: nothing reads the pipes any more.
  EXPECT_FALSE(service_.tunnel().reading());
  EXPECT_FALSE(service_.network_pipes()[1]->reading());
  EXPECT_EQ(service_.network_pipes().size(), 2u);

  // A later switch gets one try only: the count is reset by Stop alone.
  ASSERT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 1),
            absl::OkStatus());
  ASSERT_TRUE(timer_.Fire(PendingTimer(kConnecting)));
  EXPECT_THAT(SessionEvents(),
              ElementsAre("Failed DEADLINE_EXCEEDED: Timeout waiting for "
                          "datapath to be connected.",
                          "Failed DEADLINE_EXCEEDED: Timeout waiting for "
                          "datapath to be connected."));
  EXPECT_EQ(service_.network_pipes().size(), 3u);
  datapath_->Stop();
}

// The first authenticated downlink packet reports Established once and cancels the deadline. Later
// packets are only forwarded to the tunnel.
TEST_F(IpSecDatapathTest, DownlinkTrafficEstablishesTheDatapath) {
  Connect();
  const std::string packet = MakeIpPacket(4, 40);
  EXPECT_EQ(DeliverDownlink(packet), true);
  EXPECT_EQ(DeliverDownlink(packet), true);
  EXPECT_THAT(SessionEvents(), ElementsAre("Established"));
  ASSERT_EQ(service_.tunnel().written().size(), 2u);
  EXPECT_EQ(service_.tunnel().written()[0].bytes, packet);
  EXPECT_EQ(service_.tunnel().written()[0].protocol, IPProtocol::kIPv4);
  // The connecting deadline is gone.
  EXPECT_EQ(PendingTimer(kConnecting), -1);

  // The debug info counts both downlink packets: two read from the network and two written to the
  // device.
  DatapathDebugInfo info;
  datapath_->GetDebugInfo(&info);
  EXPECT_EQ(info.downlink_packets_read(), 2);
  EXPECT_EQ(info.device_pipe().writes_completed(), 2);
  datapath_->Stop();
}

// Uplink sequence numbers are tied to the encryptor, not to the pipe. They start again only when
// the SPI changes or new keys arrive.
TEST_F(IpSecDatapathTest, CryptorsFollowTheSpiAndTheKeys) {
  Connect();
  const std::string packet = MakeIpPacket(6, 60);
  EXPECT_EQ(Header(SendUplink(packet)), "0a0b0c0d/00000000");
  EXPECT_EQ(Header(SendUplink(packet)), "0a0b0c0d/00000001");

  // Same SPI: the encryptor stays, its numbers go on, over a new pipe.
  ASSERT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 1),
            absl::OkStatus());
  EXPECT_EQ(service_.network_pipes().size(), 2u);
  EXPECT_EQ(Header(SendUplink(packet)), "0a0b0c0d/00000002");

  // A new SPI: new cryptors, numbers from 0.
  ASSERT_EQ(datapath_->SwitchNetwork(0x01020304, EgressEndpoint(), Wifi(), 2),
            absl::OkStatus());
  EXPECT_EQ(Header(SendUplink(packet)), "01020304/00000000");

  // Rekey: the recorded SPI, numbers from 0, the new keys only.
  ASSERT_EQ(datapath_->SetKeyMaterials(OtherKeys()), absl::OkStatus());
  EXPECT_EQ(service_.network_pipes().size(), 4u);
  EXPECT_NE(PendingTimer(kConnecting), -1);
  const std::string rekeyed = SendUplink(packet);
  EXPECT_EQ(Header(rekeyed), "01020304/00000000");
  EXPECT_EQ(OpenUplink(rekeyed, OtherKeys()), packet);
  EXPECT_EQ(OpenUplink(rekeyed), std::nullopt);
  EXPECT_EQ(DeliverDownlink(packet, OtherKeys()), true);
  EXPECT_EQ(service_.tunnel().written().back().bytes, packet);
  datapath_->Stop();
}

// A five-byte downlink salt is refused before anything is torn down, so the first pipe still
// carries packets under the old keys.
TEST_F(IpSecDatapathTest, RekeyWithBadKeysKeepsTheRunningForwarder) {
  Connect();
  TransformParams bad = OtherKeys();
  bad.mutable_ipsec()->set_downlink_salt("12345");
  EXPECT_EQ(datapath_->SetKeyMaterials(bad),
            absl::InvalidArgumentError("TransformParams.IpSecTransformParams "
                                       "has a downlink_salt with wrong size"));
  EXPECT_EQ(service_.network_pipes().size(), 1u);
  EXPECT_TRUE(service_.latest_network_pipe()->reading());
  EXPECT_EQ(OpenUplink(SendUplink(MakeIpPacket(4, 20))), MakeIpPacket(4, 20));
  datapath_->Stop();
}

// Failing to create a network pipe still returns OK from SwitchNetwork. The error reaches the
// session as a posted Failed event, with no deadline left and the tunnel no longer read.
TEST_F(IpSecDatapathTest, PipeCreationFailureIsPostedNotReturned) {
  datapath_ = MakeDatapath();
  ASSERT_EQ(datapath_->Start(AddEgressResponse(), TestTransformParams()),
            absl::OkStatus());
  service_.FailNextNetworkPipe(absl::UnavailableError("no route"));
  EXPECT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 0),
            absl::OkStatus());
  EXPECT_THAT(SessionEvents(), ElementsAre("Failed UNAVAILABLE: no route"));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  EXPECT_FALSE(service_.tunnel().reading());
  datapath_->Stop();
}

// If recreating the pipe at the first deadline fails, the failure is posted at once and no second
// deadline is started.
TEST_F(IpSecDatapathTest, RecreationFailureAtTheFirstTimeoutIsPosted) {
  Connect();
  service_.FailNextNetworkPipe(absl::UnavailableError("no route"));
  ASSERT_TRUE(timer_.Fire(PendingTimer(kConnecting)));
  EXPECT_THAT(SessionEvents(), ElementsAre("Failed UNAVAILABLE: no route"));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  datapath_->Stop();
}

// A network pipe error is reported as Failed, while a tunnel write error is reported as
// PermanentFailure. After a failure the deadline is cancelled and a new SwitchNetwork can revive
// the data path.
TEST_F(IpSecDatapathTest, ForwarderFailuresReachTheSession) {
  Connect();
  service_.latest_network_pipe()->Deliver(
      absl::UnavailableError("socket closed"), {});
  EXPECT_THAT(SessionEvents(),
              ElementsAre("Failed UNAVAILABLE: socket closed"));
  EXPECT_FALSE(service_.tunnel().reading());
  EXPECT_EQ(PendingTimer(kConnecting), -1);

  ASSERT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 1),
            absl::OkStatus());
  service_.tunnel().SetWriteStatus(absl::InternalError("utun write"));
  EXPECT_EQ(DeliverDownlink(MakeIpPacket(4, 20)), false);
  EXPECT_THAT(SessionEvents(),
              ElementsAre("Failed UNAVAILABLE: socket closed",
                          "PermanentFailure INTERNAL: utun write"));
  EXPECT_TRUE(session_.all_on_looper(&looper_));
  datapath_->Stop();
}

// The connected report from forwarder #1 is still queued when a switch replaces it. When it
// finally runs, it is dropped by forwarder number, and the new forwarder's deadline stays in
// place.
TEST_F(IpSecDatapathTest, ALateConnectedReportOfAReplacedForwarderIsIgnored) {
  Connect();
  // The first forwarder delivers its first downlink batch, and its connected
  // report is still on its way when the device moves to another network.
  HoldSessionLooper();
  EXPECT_EQ(DeliverDownlink(MakeIpPacket(4, 20)), true);
  ASSERT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 1),
            absl::OkStatus());
  const int deadline = PendingTimer(kConnecting);
  ASSERT_NE(deadline, -1);

  vt_testing::ScopedLogCapture logs;
  ReleaseSessionLooper();
  EXPECT_THAT(SessionEvents(), IsEmpty());
  EXPECT_TRUE(
      logs.Contains("Ignoring the connected report of packet "
                    "forwarder #1, which is no longer the current "
                    "one."));
  // The new connection's deadline still runs, and the egress stays silent
  // there: the data path's second deadline fails it.
  EXPECT_EQ(PendingTimer(kConnecting), deadline);
  ASSERT_TRUE(timer_.Fire(deadline));
  EXPECT_THAT(SessionEvents(),
              ElementsAre("Failed DEADLINE_EXCEEDED: Timeout waiting for "
                          "datapath to be connected."));
  datapath_->Stop();
}

// Forwarder #1's failure is still queued when a rekey replaces it. When it runs, it is dropped and
// does not stop the rekeyed forwarder.
TEST_F(IpSecDatapathTest, ALateFailureOfAReplacedForwarderLeavesTheNewOne) {
  Connect();
  // The first forwarder's network pipe fails, and the failure is still on
  // its way when a rekey replaces the forwarder.
  HoldSessionLooper();
  service_.latest_network_pipe()->Deliver(
      absl::UnavailableError("socket closed"), {});
  ASSERT_EQ(datapath_->SetKeyMaterials(OtherKeys()), absl::OkStatus());

  vt_testing::ScopedLogCapture logs;
  ReleaseSessionLooper();
  EXPECT_THAT(SessionEvents(), IsEmpty());
  EXPECT_TRUE(
      logs.Contains("Ignoring the failure of packet forwarder #1, "
                    "which is no longer the current one."));
  // The rekeyed forwarder runs on: it carries packets both ways and connects.
  ASSERT_EQ(service_.network_pipes().size(), 2u);
  EXPECT_TRUE(service_.latest_network_pipe()->reading());
  EXPECT_NE(PendingTimer(kConnecting), -1);
  const std::string packet = MakeIpPacket(4, 20);
  EXPECT_EQ(OpenUplink(SendUplink(packet), OtherKeys()), packet);
  EXPECT_EQ(DeliverDownlink(packet, OtherKeys()), true);
  EXPECT_THAT(SessionEvents(), ElementsAre("Established"));
  EXPECT_EQ(PendingTimer(kConnecting), -1);
  datapath_->Stop();
}

// Stop logs its releases in a fixed order, cancels every timer, stops reading the tunnel and joins
// the health-check looper. A second Stop finds no forwarder and only logs that.
TEST_F(IpSecDatapathTest, StopReleasesEverythingAndLateExpiriesDoNothing) {
  Connect();
  const int timer_id = PendingTimer(kConnecting);
  vt_testing::ScopedLogCapture logs;
  datapath_->Stop();
  const std::vector<std::string> texts = logs.texts();
  std::vector<std::string> releases;
  for (const std::string& text : texts) {
    for (const char* prefix :
         {"Stopping packet_forwarder_[", "Resetting network_socket_[",
          "Resetting packet_forwarder_[", "Resetting encryptor_[",
          "Resetting decryptor_["}) {
      if (absl::StartsWith(text, prefix)) releases.push_back(prefix);
    }
  }
  EXPECT_THAT(
      releases,
      ElementsAre("Stopping packet_forwarder_[", "Resetting network_socket_[",
                  "Resetting packet_forwarder_[", "Resetting encryptor_[",
                  "Resetting decryptor_["));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  EXPECT_FALSE(service_.tunnel().reading());
  EXPECT_TRUE(logs.Contains("Looper is joined: HealthCheck"));

  // An expiry that was already on its way when Stop cancelled the timer
  // rebuilds nothing.
  timer_.DeliverExpiry(timer_id);
  EXPECT_EQ(service_.network_pipes().size(), 1u);
  EXPECT_THAT(SessionEvents(), IsEmpty());

  logs.Clear();
  datapath_->Stop();
  EXPECT_TRUE(logs.Contains(
      "packet_forwarder_ is null when datapath.Stop() is called"));
}

// Stop is allowed before Start; the debug info then stays empty.
TEST_F(IpSecDatapathTest, StopWithoutForwarder) {
  datapath_ = MakeDatapath();
  vt_testing::ScopedLogCapture logs;
  datapath_->Stop();
  EXPECT_TRUE(logs.Contains(
      "packet_forwarder_ is null when datapath.Stop() is called"));
  EXPECT_TRUE(logs.Contains("Looper is joined: HealthCheck"));
  DatapathDebugInfo info;
  datapath_->GetDebugInfo(&info);
  EXPECT_EQ(info.ByteSizeLong(), 0u);
}

// The nanos field is set to show it is ignored: a five-second period yields the log line "Starting
// timer HealthCheck of 5s".
TundraConfig HealthCheckConfig(absl::Duration period) {
  TundraConfig config;
  config.set_periodic_health_check_enabled(true);
  config.mutable_periodic_health_check_duration()->set_seconds(
      absl::ToInt64Seconds(period));
  config.mutable_periodic_health_check_duration()->set_nanos(
      700000000);  // ignored: whole seconds only
  return config;
}

// Health checks start only after Established. Probes finish off the test thread, which is why the
// test waits for log lines and session events instead of draining once.
TEST_F(IpSecDatapathTest, HealthChecksStartOnceConnectedAndReportFailures) {
  Connect(HealthCheckConfig(kHealthCheckPeriod));
  EXPECT_EQ(PendingTimer(kHealthCheckPeriod), -1);
  DeliverDownlink(MakeIpPacket(4, 20));
  EXPECT_THAT(SessionEvents(), ElementsAre("Established"));
  ASSERT_NE(PendingTimer(kHealthCheckPeriod), -1);

  // A passing probe schedules the next one.
  service_.SetProbeResult(absl::OkStatus());
  {
    vt_testing::ScopedLogCapture logs;
    ASSERT_TRUE(timer_.Fire(PendingTimer(kHealthCheckPeriod)));
    // The timer manager logs the start once the timer runs.
    ASSERT_TRUE(logs.WaitForLine("Starting timer HealthCheck of 5s",
                                 absl::Seconds(60)));
  }
  EXPECT_EQ(service_.probes_started(), 1);
  ASSERT_NE(PendingTimer(kHealthCheckPeriod), -1);

  // A failing one fails the data path.
  service_.SetProbeResult(absl::UnavailableError("probe failed"));
  ASSERT_TRUE(timer_.Fire(PendingTimer(kHealthCheckPeriod)));
  ASSERT_TRUE(session_.WaitForEvents(2, absl::Seconds(60)));
  EXPECT_THAT(SessionEvents(),
              ElementsAre("Established", "Failed UNAVAILABLE: probe failed"));
  EXPECT_FALSE(service_.tunnel().reading());
  datapath_->Stop();
}

// A zero period lets probes follow one another immediately. The probe is held until a switch
// cancels it, so its failure is only logged and never reaches the session.
TEST_F(IpSecDatapathTest, AProbeCancelledWhileRunningOnlyLogs) {
  Connect(HealthCheckConfig(absl::ZeroDuration()));
  DeliverDownlink(MakeIpPacket(4, 20));
  Drain(&looper_);
  const int timer_id =
      PendingTimer(absl::ZeroDuration());  // a zero period: probes follow one
                                           // another at once
  ASSERT_NE(timer_id, -1);
  service_.SetProbeResult(absl::UnavailableError("probe failed"),
                          /*hold=*/true);
  ASSERT_TRUE(timer_.Fire(timer_id));
  ASSERT_TRUE(service_.WaitForProbes(1, absl::Seconds(60)));

  vt_testing::ScopedLogCapture logs;
  // A network switch cancels the probe in flight.
  ASSERT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 1),
            absl::OkStatus());
  service_.ReleaseProbe();
  ASSERT_TRUE(logs.WaitForLine("HealthCheck finished after it's cancelled",
                               absl::Seconds(60)));
  datapath_->Stop();
  EXPECT_THAT(SessionEvents(), ElementsAre("Established"));
  EXPECT_FALSE(logs.Contains("HealthCheck finished with status"));
}

// If the connecting timer cannot be started, this is only logged. The data path still connects,
// just without a deadline.
TEST_F(IpSecDatapathTest, FailingTimerStartsAreLogged) {
  datapath_ = MakeDatapath();
  ASSERT_EQ(datapath_->Start(AddEgressResponse(), TestTransformParams()),
            absl::OkStatus());
  vt_testing::ScopedLogCapture logs;
  timer_.FailNextStart(absl::InternalError("no timer"));
  ASSERT_EQ(datapath_->SwitchNetwork(kSpi, EgressEndpoint(), Wifi(), 0),
            absl::OkStatus());
  EXPECT_TRUE(logs.Contains("Cannot StartTimer for connecting datapath"));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  // The data path runs without the deadline.
  EXPECT_EQ(DeliverDownlink(MakeIpPacket(4, 20)), true);
  EXPECT_THAT(SessionEvents(), ElementsAre("Established"));
  datapath_->Stop();
}

}  // namespace
}  // namespace privacy::tundra::datapath::ipsec
