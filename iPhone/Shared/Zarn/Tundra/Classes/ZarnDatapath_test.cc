// The default data path end to end over loopback: the VPN service over a fake
// provider with an in-memory packet flow, real UDP sessions to a fake egress
// on 127.0.0.1 that holds the mirror keys and echoes every IP packet, the
// engine's timer manager on a manual timer, and the platform's time-outs on a
// virtual clock. Most tests start forwarders on the calling thread, to drive
// the data path step by step; the last ones start them as the product does, on
// threads of their own.

#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapath.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnVPNService.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/fake_egress_peer.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/fake_zarn_provider.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/zarn_test_util.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/zarn_vpn_service_fixture.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/network_test_util.h"
#include "privacy/net/tundra/add_egress_response.h"
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"
#include "privacy/net/tundra/datapath/ipsec/fake_ipsec_vpn_service.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/engine/manual_timer.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::datapath::ipsec::testing::Drain;
using ::privacy::tundra::datapath::ipsec::testing::RecordingSession;
using ::privacy::tundra::datapath::ipsec::testing::TestTransformParams;
using ::privacy::tundra::testing::AddIpRange;
using ::privacy::tundra::testing::FakeEgressPeer;
using ::privacy::tundra::testing::FakeZarnProvider;
using ::privacy::tundra::testing::IndexOfLog;
using ::privacy::tundra::testing::kTestWait;
using ::privacy::tundra::testing::PlatformPackets;
using ::privacy::tundra::testing::TestIPv4Packet;
using ::privacy::tundra::testing::TestIPv6Packet;
using ::privacy::tundra::testing::ZarnVPNServiceFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kUplinkSpi = 0x51e55a9e;

TunFdData TestTunnel() {
  TunFdData tunnel;
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV4,
             "10.2.0.7", 32);
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV6,
             "fd00:2::7", 128);
  AddIpRange(tunnel.mutable_tunnel_dns_addresses(), TunFdData::IpRange::IPV4,
             "10.2.0.53", 32);
  AddIpRange(tunnel.mutable_tunnel_dns_addresses(), TunFdData::IpRange::IPV6,
             "fd00:2::53", 128);
  tunnel.set_mtu(1400);
  return tunnel;
}

TransformParams RekeyedTransformParams() {
  TransformParams params;
  params.mutable_ipsec()->set_uplink_key(std::string(32, '\x11'));
  params.mutable_ipsec()->set_uplink_salt("\x01\x02\x03\x04");
  params.mutable_ipsec()->set_downlink_key(std::string(32, '\x22'));
  params.mutable_ipsec()->set_downlink_salt("\x05\x06\x07\x08");
  return params;
}

NetworkInfo WifiNetwork() {
  NetworkInfo network;
  network.set_network_type(WIFI);
  return network;
}

// The settings the service must apply for TestTunnel() with the egress at
// `remote`, field by field.
void ExpectTestTunnelSettings(const platform::TunnelNetworkSettings& settings,
                              const std::string& remote) {
  EXPECT_EQ(settings.tunnel_remote_address, remote);
  ASSERT_TRUE(settings.ipv4_settings.has_value());
  EXPECT_THAT(settings.ipv4_settings->addresses, ElementsAre("10.2.0.7"));
  EXPECT_THAT(settings.ipv4_settings->subnet_masks,
              ElementsAre("255.255.255.255"));
  EXPECT_THAT(settings.ipv4_settings->included_routes,
              ElementsAre(platform::IPv4Route{"0.0.0.0", "0.0.0.0"}));
  EXPECT_THAT(
      settings.ipv4_settings->excluded_routes,
      ElementsAre(platform::IPv4Route{"0.0.0.0", "255.255.255.255"},
                  platform::IPv4Route{"10.0.0.0", "255.0.0.0"},
                  platform::IPv4Route{"100.64.0.0", "255.192.0.0"},
                  platform::IPv4Route{"127.0.0.0", "255.0.0.0"},
                  platform::IPv4Route{"169.254.0.0", "255.255.0.0"},
                  platform::IPv4Route{"172.16.0.0", "255.240.0.0"},
                  platform::IPv4Route{"192.0.0.0", "255.255.255.0"},
                  platform::IPv4Route{"192.0.2.0", "255.255.255.0"},
                  platform::IPv4Route{"192.88.99.0", "255.255.255.0"},
                  platform::IPv4Route{"192.168.0.0", "255.255.0.0"},
                  platform::IPv4Route{"198.18.0.0", "255.254.0.0"},
                  platform::IPv4Route{"198.51.100.0", "255.255.255.0"},
                  platform::IPv4Route{"203.0.113.0", "255.255.255.0"},
                  platform::IPv4Route{"224.0.0.0", "255.255.255.0"},
                  platform::IPv4Route{"239.255.255.250", "255.255.255.255"},
                  platform::IPv4Route{"240.0.0.0", "240.0.0.0"},
                  platform::IPv4Route{"255.255.255.255", "255.255.255.255"}));
  ASSERT_TRUE(settings.ipv6_settings.has_value());
  EXPECT_THAT(settings.ipv6_settings->addresses, ElementsAre("fd00:2::7"));
  EXPECT_THAT(settings.ipv6_settings->network_prefix_lengths, ElementsAre(128));
  EXPECT_THAT(settings.ipv6_settings->included_routes,
              ElementsAre(platform::IPv6Route{"::", 0}));
  EXPECT_THAT(
      settings.ipv6_settings->excluded_routes,
      ElementsAre(
          platform::IPv6Route{"::1", 128},
          platform::IPv6Route{"::ffff:0:0", 96},
          platform::IPv6Route{"64:ff9b:1::", 48},
          platform::IPv6Route{"100::", 64}, platform::IPv6Route{"2001::", 23},
          platform::IPv6Route{"2001:2::", 48},
          platform::IPv6Route{"2001:db8::", 32},
          platform::IPv6Route{"2002::", 16}, platform::IPv6Route{"fc00::", 7},
          platform::IPv6Route{"fe80::", 10}, platform::IPv6Route{"ff00::", 8}));
  ASSERT_TRUE(settings.dns_settings.has_value());
  EXPECT_THAT(settings.dns_settings->servers,
              ElementsAre("10.2.0.53", "fd00:2::53"));
  EXPECT_EQ(settings.mtu, 1400);
}

// Whether `session` is cancelled within the safety net: the data path shuts
// the session of a replaced or failed forwarder down after it returns.
bool EventuallyCancelled(const platform::UDPSession& session) {
  return ::privacy::tundra::testing::Eventually(
      [&] { return session.state() == platform::UDPSessionState::kCancelled; });
}

class ZarnDatapathTest : public ZarnVPNServiceFixture {
 protected:
  ZarnDatapathTest() { EXPECT_TRUE(service_.CreateTunnel(TestTunnel()).ok()); }

  ~ZarnDatapathTest() override {
    ReleaseRekey();
    if (datapath_ != nullptr) datapath_->Stop();
  }

  // Builds the platform data path and keys it; its forwarders wait for their
  // sessions on the calling thread.
  void Build(TundraConfig config = TundraConfig()) {
    datapath_ = std::make_unique<ZarnDatapath>(config, &looper_, &service_,
                                               &timer_manager_, &starter_);
    datapath_->RegisterNotificationHandler(&session_);
    ASSERT_TRUE(
        datapath_->Start(AddEgressResponse(), TestTransformParams()).ok());
  }

  // Builds and keys the data path, switches it to the egress and waits until
  // its forwarder reads the flow.
  void StartForwarding(TundraConfig config = TundraConfig()) {
    Build(std::move(config));
    ASSERT_TRUE(Switch().ok());
    ASSERT_TRUE(flow_->AwaitPendingReads(1));
  }

  absl::Status Switch(uint32_t spi = kUplinkSpi) {
    return Switch(datapath_.get(), spi);
  }
  absl::Status Switch(DatapathInterface* datapath, uint32_t spi = kUplinkSpi) {
    return datapath->SwitchNetwork(spi, peer_.endpoint(), WifiNetwork(), 0);
  }

  ZarnDatapath* zarn_datapath() {
    return dynamic_cast<ZarnDatapath*>(datapath_.get());
  }

  // Sends `packets` as one batch from the device; checks that the egress got
  // them as ESP of `spi` from one new sender with sequence numbers 0, 1, ...
  // when `fresh_sender`, and that the answers reached the flow with the
  // address families of their versions.
  void Exchange(const std::vector<std::string>& packets, bool fresh_sender,
                uint32_t spi = kUplinkSpi) {
    const size_t seen = peer_.received().size();
    const uint64_t written = flow_->packets_written();
    flow_->SendOutbound(PlatformPackets(packets));
    ASSERT_TRUE(peer_.WaitForReceived(seen + packets.size()));
    ASSERT_TRUE(flow_->AwaitPacketsWritten(written + packets.size()));

    std::vector<FakeEgressPeer::Datagram> datagrams = peer_.received();
    datagrams.erase(datagrams.begin(), datagrams.begin() + seen);
    std::set<uint16_t> senders;
    std::set<uint32_t> sequence_numbers;
    for (size_t i = 0; i < datagrams.size(); ++i) {
      const FakeEgressPeer::Datagram& datagram = datagrams[i];
      EXPECT_EQ(datagram.spi, spi);
      EXPECT_TRUE(datagram.opened);
      EXPECT_EQ(datagram.packet, packets[i]);  // the batch's order is kept
      senders.insert(datagram.source_port);
      sequence_numbers.insert(datagram.sequence_number);
    }
    EXPECT_EQ(senders.size(), 1u);
    if (fresh_sender) {
      EXPECT_EQ(senders.count(last_sender_), 0u);
      EXPECT_EQ(sequence_numbers.size(), packets.size());
      EXPECT_EQ(*sequence_numbers.begin(), 0u);
      EXPECT_EQ(*sequence_numbers.rbegin(), packets.size() - 1);
    }
    if (!senders.empty()) last_sender_ = *senders.begin();

    ExpectEchoesWritten(packets);
    // The uplink is idle again once its next read is outstanding.
    ASSERT_TRUE(flow_->AwaitPendingReads(1));
  }

  // Returns once the data path handled the running forwarder's connected
  // report (which cancels the connecting deadline last), and the session's
  // looper ran what it posted.
  void AwaitConnectedHandled() {
    ASSERT_TRUE(::privacy::tundra::testing::Eventually(
        [&] { return timer_.PendingIds().empty(); }));
    Drain(&looper_);
  }

  // After a move to a new session, the stopped forwarder's read of the flow is
  // still outstanding and takes the next batch with it, as on the platform.
  void DrainStaleRead() {
    ASSERT_TRUE(flow_->AwaitPendingReads(2));
    flow_->SendOutbound({});
    ASSERT_TRUE(flow_->AwaitPendingReads(1));
    ASSERT_EQ(flow_->pending_reads(), 1u);
  }

  // A rekey on another thread whose settings update waits until ReleaseRekey:
  // the running forwarder carries on meanwhile, and what it reports is handled
  // at once, since no lock of the data path is held across the update.
  void StartHeldRekey() {
    provider_->SetSettingsApplier(
        [this](const platform::TunnelNetworkSettings*) {
          settings_released_.WaitForNotification();
          return platform::ErrorPtr();
        });
    const size_t settings = provider_->settings_requested().size();
    rekey_ = std::thread([this] {
      EXPECT_TRUE(datapath_->SetKeyMaterials(TestTransformParams()).ok());
    });
    ASSERT_TRUE(::privacy::tundra::testing::Eventually([&] {
      return provider_->settings_requested().size() == settings + 1;
    }));
  }

  // Lets the held rekey finish and waits for it.
  void ReleaseRekey() {
    if (!settings_released_.HasBeenNotified()) settings_released_.Notify();
    if (rekey_.joinable()) rekey_.join();
    provider_->SetSettingsApplier(nullptr);
  }

  std::vector<std::string> Packets(int count, int seed) {
    std::vector<std::string> packets;
    for (int i = 0; i < count; ++i) {
      packets.push_back(
          i % 2 == 0
              ? TestIPv4Packet(seed + i, 20 + (seed * 7 + i * 41) % 1371)
              : TestIPv6Packet(seed + i, 40 + (seed * 5 + i * 29) % 1351));
    }
    return packets;
  }

  FakeEgressPeer peer_{TestTransformParams()};
  RecordingSession session_;
  datapath::InlineStarter starter_;
  utils::LooperThread looper_{"Session Looper"};
  uint16_t last_sender_ = 0;
  std::unique_ptr<DatapathInterface> datapath_;
  absl::Notification settings_released_;
  std::thread rekey_;
};

TEST_F(ZarnDatapathTest, CarriesPacketsBothWaysAfterApplyingTheSettings) {
  Build();
  ASSERT_NE(zarn_datapath(), nullptr);
  ASSERT_TRUE(Switch().ok());

  // The settings are applied before the session exists.
  std::vector<FakeZarnProvider::Event> events = provider_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, FakeZarnProvider::Event::kSettings);
  EXPECT_EQ(events[1].kind, FakeZarnProvider::Event::kSession);
  ExpectTestTunnelSettings(*events[0].settings, "127.0.0.1");
  ASSERT_NE(provider_->tunnel_network_settings(), nullptr);
  EXPECT_EQ(provider_->tunnel_network_settings(), events[0].settings);
  EXPECT_EQ(events[1].session->endpoint(), peer_.host_endpoint());

  // The connecting deadline runs until traffic shows.
  std::vector<int> pending = timer_.PendingIds();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(timer_.PendingDuration(pending[0]), absl::Seconds(10));

  ASSERT_TRUE(flow_->AwaitPendingReads(1));
  Exchange(Packets(40, 1), /*fresh_sender=*/true);
  Exchange(Packets(25, 2), /*fresh_sender=*/false);
  Exchange({TestIPv4Packet(9, 1390)}, /*fresh_sender=*/false);
  ASSERT_TRUE(session_.WaitForEvents(1, kTestWait));
  Drain(&looper_);
  EXPECT_THAT(session_.events(), ElementsAre("Established"));
  EXPECT_TRUE(session_.all_on_looper(&looper_));
  // The connected report cancels the deadline right after posting.
  EXPECT_TRUE(::privacy::tundra::testing::Eventually(
      [&] { return timer_.PendingIds().empty(); }));

  DatapathDebugInfo info;
  datapath_->GetDebugInfo(&info);
  EXPECT_EQ(info.uplink_packets_read(), 66);
  EXPECT_EQ(info.downlink_packets_read(), 66);
  EXPECT_EQ(info.decryption_errors(), 0);
  EXPECT_EQ(info.uplink_packets_dropped(), 0);
  EXPECT_EQ(info.downlink_packets_dropped(), 0);
  EXPECT_TRUE(info.has_tunnel_write_errors());
}

TEST_F(ZarnDatapathTest, RekeyReappliesTheSettingsAndOpensANewSessionFirst) {
  ASSERT_NO_FATAL_FAILURE(StartForwarding());
  Exchange(Packets(10, 3), /*fresh_sender=*/true);
  AwaitConnectedHandled();

  vt_testing::ScopedLogCapture logs;
  peer_.SetKeys(RekeyedTransformParams());
  ASSERT_TRUE(datapath_->SetKeyMaterials(RekeyedTransformParams()).ok());

  std::vector<FakeZarnProvider::Event> events = provider_->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].kind, FakeZarnProvider::Event::kSettings);
  ExpectTestTunnelSettings(*events[2].settings, "127.0.0.1");
  EXPECT_EQ(events[3].kind, FakeZarnProvider::Event::kSession);
  // The old forwarder still carried traffic when the new session was made,
  // and was stopped only after that.
  EXPECT_EQ(events[3].previous_session_state,
            platform::UDPSessionState::kReady);
  const int created = IndexOfLog(logs, "Creating udp session to");
  const int stopped = IndexOfLog(logs, "Stopping packet_forwarder_[");
  ASSERT_GE(created, 0);
  ASSERT_GE(stopped, 0);
  EXPECT_LT(IndexOfLog(logs, "Updating network settings with"), created);
  EXPECT_LT(created, stopped);
  EXPECT_TRUE(EventuallyCancelled(*events[1].session));

  // New keys, the same SPI, sequence numbers from 0 again.
  DrainStaleRead();
  Exchange(Packets(12, 4), /*fresh_sender=*/true);
  AwaitConnectedHandled();
  EXPECT_THAT(session_.events(), ElementsAre("Established"));
}

TEST_F(ZarnDatapathTest, ABetterPathMovesToTheUpgradedSessionWithoutSettings) {
  ASSERT_NO_FATAL_FAILURE(StartForwarding());
  Exchange(Packets(6, 5), /*fresh_sender=*/true);
  AwaitConnectedHandled();

  vt_testing::ScopedLogCapture logs;
  std::shared_ptr<platform::UDPSession> old_session = provider_->sessions()[0];
  old_session->SignalBetterPath();
  ASSERT_TRUE(logs.WaitForLine("Starting packet forwarder: ", kTestWait));
  DrainStaleRead();
  Exchange(Packets(9, 6), /*fresh_sender=*/true);

  EXPECT_EQ(provider_->events().size(), 2u);  // no settings, no session
  EXPECT_TRUE(EventuallyCancelled(*old_session));
  AwaitConnectedHandled();
  EXPECT_THAT(session_.events(), ElementsAre("Established"));
}

// The reports of a forwarder that a rekey replaced while they were on their
// way are dropped by the core both data paths share; the portable data path's
// tests, whose forwarders report on the session's looper, hold such a report
// back. Here the rekey's settings update is held instead: the running
// forwarder's reports meanwhile are those of the current forwarder.
TEST_F(ZarnDatapathTest, AConnectedReportDuringARekeysSettingsUpdateCounts) {
  ASSERT_NO_FATAL_FAILURE(StartForwarding());
  StartHeldRekey();
  flow_->SendOutbound(PlatformPackets(Packets(2, 11)));
  ASSERT_TRUE(flow_->AwaitPacketsWritten(2));
  ASSERT_TRUE(session_.WaitForEvents(1, kTestWait));
  ReleaseRekey();
  Drain(&looper_);
  EXPECT_THAT(session_.events(), ElementsAre("Established"));

  // The rekeyed connection has a deadline of its own, and the egress stays
  // silent there: the data path's second deadline fails it.
  ASSERT_EQ(timer_.PendingIds().size(), 1u);
  EXPECT_EQ(timer_.AdvanceBy(absl::Seconds(10)), 1);
  ASSERT_TRUE(session_.WaitForEvents(2, kTestWait));
  Drain(&looper_);
  EXPECT_THAT(session_.events(),
              ElementsAre("Established",
                          "Failed DEADLINE_EXCEEDED: Timeout waiting for "
                          "datapath to be connected."));
}

TEST_F(ZarnDatapathTest, AFailureDuringARekeysSettingsUpdateDropsTheRekey) {
  ASSERT_NO_FATAL_FAILURE(StartForwarding());
  StartHeldRekey();
  vt_testing::ScopedLogCapture logs;
  provider_->sessions()[0]->InjectReadError(
      platform::Error::FromErrno(ECONNRESET));
  ASSERT_TRUE(session_.WaitForEvents(1, kTestWait));
  ReleaseRekey();
  // The session heard of the failure: the rekey's session goes unused.
  EXPECT_TRUE(logs.Contains(
      "Dropping packet forwarder #2, superseded while it was being opened."));
  EXPECT_TRUE(EventuallyCancelled(*provider_->sessions().back()));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());

  // The session's next switch connects with the rekeyed keys.
  ASSERT_TRUE(Switch().ok());
  DrainStaleRead();
  Exchange(Packets(3, 12), /*fresh_sender=*/true);
  ASSERT_TRUE(session_.WaitForEvents(2, kTestWait));
  Drain(&looper_);
  EXPECT_THAT(session_.events()[0], ::testing::StartsWith("Failed INTERNAL: "));
  EXPECT_EQ(session_.events()[1], "Established");
}

TEST_F(ZarnDatapathTest, TheFirstConnectingPeriodRetriesOnceThenSwitchesFail) {
  peer_.set_echo(false);
  Build();
  ASSERT_TRUE(Switch().ok());
  ASSERT_EQ(timer_.PendingIds().size(), 1u);

  // The first period that passes without traffic makes a new session and
  // forwarder, silently and with no timer after it.
  EXPECT_EQ(timer_.AdvanceBy(absl::Seconds(10)), 1);
  EXPECT_EQ(provider_->sessions().size(), 2u);
  EXPECT_EQ(provider_->settings_requested().size(), 2u);
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  Drain(&looper_);
  EXPECT_THAT(session_.events(), IsEmpty());

  // Once two periods were started, the next that expires fails the data path.
  ASSERT_TRUE(Switch().ok());
  EXPECT_EQ(timer_.AdvanceBy(absl::Seconds(10)), 1);
  ASSERT_TRUE(session_.WaitForEvents(1, kTestWait));
  Drain(&looper_);
  EXPECT_THAT(session_.events(),
              ElementsAre("Failed DEADLINE_EXCEEDED: Timeout waiting for "
                          "datapath to be connected."));
  // The forwarder was shut down with it.
  EXPECT_TRUE(EventuallyCancelled(*provider_->sessions().back()));
}

TEST_F(ZarnDatapathTest, AFailureIsReportedAndTheNextConnectionIsEstablished) {
  ASSERT_NO_FATAL_FAILURE(StartForwarding());
  Exchange(Packets(4, 7), /*fresh_sender=*/true);
  ASSERT_TRUE(session_.WaitForEvents(1, kTestWait));

  provider_->sessions()[0]->InjectReadError(
      platform::Error::FromErrno(ECONNRESET));
  ASSERT_TRUE(session_.WaitForEvents(2, kTestWait));
  ASSERT_THAT(session_.events()[1], ::testing::StartsWith("Failed INTERNAL: "));

  ASSERT_TRUE(Switch().ok());
  DrainStaleRead();
  Exchange(Packets(4, 8), /*fresh_sender=*/true);
  ASSERT_TRUE(session_.WaitForEvents(3, kTestWait));
  EXPECT_EQ(session_.events()[2], "Established");
}

TEST_F(ZarnDatapathTest, APermanentForwarderFailureIsPermanent) {
  ASSERT_NO_FATAL_FAILURE(StartForwarding());
  flow_->SendOutbound(PlatformPackets({TestIPv4Packet(1, 1391)}));
  ASSERT_TRUE(session_.WaitForEvents(1, kTestWait));
  Drain(&looper_);
  EXPECT_THAT(session_.events(),
              ElementsAre("PermanentFailure INTERNAL: Input packet is too "
                          "large to be encrypted"));
}

TEST_F(ZarnDatapathTest, BadSwitchesChangeNothing) {
  Build();
  ASSERT_TRUE(Switch().ok());
  EXPECT_EQ(
      datapath_->SwitchNetwork(kUplinkSpi, peer_.endpoint(), std::nullopt, 0),
      absl::InvalidArgumentError("network_info is unset"));
  std::shared_ptr<platform::UDPSession> session = provider_->sessions()[0];
  EXPECT_EQ(session->state(), platform::UDPSessionState::kReady);

  // Without a flow the switch is refused before anything is shut down.
  auto no_flow = std::make_shared<FakeZarnProvider>(nullptr);
  ZarnVPNService flowless(no_flow, no_flow);
  ZarnDatapath other(TundraConfig(), &looper_, &flowless, &timer_manager_);
  EXPECT_EQ(other.SwitchNetwork(kUplinkSpi, peer_.endpoint(), WifiNetwork(), 0),
            absl::FailedPreconditionError("packet_tunnel_flow is nil"));
  EXPECT_THAT(no_flow->events(), IsEmpty());
  other.Stop();

  // A rekey before any switch has no egress to go to: an error, no crash.
  ZarnDatapath fresh(TundraConfig(), &looper_, &service_, &timer_manager_);
  EXPECT_EQ(fresh.SetKeyMaterials(TestTransformParams()).code(),
            absl::StatusCode::kFailedPrecondition);
  fresh.Stop();

  // Key material that no cryptor accepts fails the switch with the cryptor's
  // status.
  ZarnDatapath unkeyed(TundraConfig(), &looper_, &service_, &timer_manager_);
  TransformParams bad = TestTransformParams();
  bad.mutable_ipsec()->set_uplink_key("short");
  ASSERT_TRUE(unkeyed.Start(AddEgressResponse(), bad).ok());
  EXPECT_EQ(
      unkeyed.SwitchNetwork(kUplinkSpi, peer_.endpoint(), WifiNetwork(), 0),
      absl::InvalidArgumentError("TransformParams.IpSecTransformParams "
                                 "has a uplink_key with wrong size"));
  unkeyed.Stop();
}

TEST_F(ZarnDatapathTest, ANullSessionFailsTheSwitch) {
  // A service whose session manager is gone still applies the settings, then
  // hands back no session.
  ZarnVPNService half(std::weak_ptr<ZarnUDPSessionManaging>(), provider_);
  ASSERT_TRUE(half.CreateTunnel(TestTunnel()).ok());
  ZarnDatapath datapath(TundraConfig(), &looper_, &half, &timer_manager_);
  ASSERT_TRUE(datapath.Start(AddEgressResponse(), TestTransformParams()).ok());
  EXPECT_EQ(
      datapath.SwitchNetwork(kUplinkSpi, peer_.endpoint(), WifiNetwork(), 0),
      absl::InternalError("got a nil udp session"));
  EXPECT_EQ(provider_->settings_requested().size(), 1u);
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  datapath.Stop();
}

TEST_F(ZarnDatapathTest, NothingReachesTheSessionAfterStop) {
  ASSERT_NO_FATAL_FAILURE(StartForwarding());
  const int connecting_timer = timer_.PendingIds().at(0);
  std::shared_ptr<platform::UDPSession> session = provider_->sessions()[0];

  vt_testing::ScopedLogCapture logs;
  datapath_->Stop();
  EXPECT_TRUE(logs.Contains("Stopping packet_forwarder_: "));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  // An expiry already on its way, a better path still queued and a late
  // forwarder report all find the data path stopped.
  timer_.DeliverExpiry(connecting_timer);
  zarn_datapath()->PacketForwarderHasBetterPath(
      platform::UDPSession::CreateUpgradedSession(session));
  zarn_datapath()->PacketForwarderFailed(absl::UnavailableError("late"));
  zarn_datapath()->PacketForwarderConnected();
  Drain(&looper_);
  EXPECT_THAT(session_.events(), IsEmpty());
  EXPECT_EQ(provider_->sessions().size(), 1u);
  EXPECT_FALSE(logs.Contains("Starting packet forwarder: "));
  EXPECT_THAT(timer_.PendingIds(), IsEmpty());

  datapath_->Stop();  // a second stop has nothing to stop
  EXPECT_TRUE(logs.Contains(
      "packet_forwarder_ is null when datapath.Stop() is called"));
  datapath_.reset();
}

// As the product runs it: each forwarder waits for its session on a thread of
// its own, with no lock of the data path held. A Stop or a network switch
// issued while a forwarder waits for a session that does not become ready
// returns without waiting for the forwarder's 60 s (the platform's time-outs
// run on the virtual clock, which never moves here), ends that wait and lets
// the session go; destroying the data path then leaves nothing running.
TEST_F(ZarnDatapathTest, AStopOrASwitchDoesNotWaitForAForwarderThatWaits) {
  for (const bool then_stop : {true, false}) {
    SCOPED_TRACE(then_stop ? "stop" : "switch");
    const absl::Time start = clock_.Now();
    platform::UDPSession::Options held;
    held.ready = platform::UDPSession::ReadyBehavior::kHold;
    held.hold_state = platform::UDPSessionState::kPreparing;
    provider_->SetUDPSessionOptions(held);
    RecordingSession session;
    auto datapath = std::make_unique<ZarnDatapath>(TundraConfig(), &looper_,
                                                   &service_, &timer_manager_);
    datapath->RegisterNotificationHandler(&session);
    ASSERT_TRUE(
        datapath->Start(AddEgressResponse(), TestTransformParams()).ok());
    ASSERT_TRUE(Switch(datapath.get()).ok());
    ASSERT_TRUE(clock_.AwaitWaiters(1));  // the forwarder's ready wait
    std::shared_ptr<platform::UDPSession> waiting =
        provider_->sessions().back();

    if (then_stop) {
      datapath->Stop();
    } else {
      provider_->SetUDPSessionOptions(platform::UDPSession::Options());
      ASSERT_TRUE(Switch(datapath.get()).ok());
      // The new forwarder runs: it reads the flow.
      ASSERT_TRUE(flow_->AwaitPendingReads(1));
    }
    EXPECT_TRUE(EventuallyCancelled(*waiting));
    EXPECT_TRUE(::privacy::tundra::testing::Eventually(
        [&] { return clock_.waiters() == 0; }));
    if (!then_stop) datapath->Stop();
    datapath.reset();  // joins the data path's threads
    EXPECT_EQ(clock_.Now(), start);
    Drain(&looper_);
    EXPECT_THAT(session.events(), IsEmpty());
    // The switch's forwarder never saw its session ready: no deadline ran.
    EXPECT_THAT(timer_.PendingIds(), IsEmpty());
  }
}

class ZarnDatapathHealthCheckTest : public ZarnDatapathTest {
 protected:
  void BuildWithHealthChecks(int64_t period_seconds) {
    TundraConfig config;
    config.set_periodic_health_check_enabled(true);
    if (period_seconds > 0)
      config.mutable_periodic_health_check_duration()->set_seconds(
          period_seconds);
    ASSERT_NO_FATAL_FAILURE(StartForwarding(config));
    Exchange(Packets(2, 9), /*fresh_sender=*/true);
    ASSERT_TRUE(session_.WaitForEvents(1, kTestWait));
  }

  // The running health-check timer's id, once the connected report started it.
  int HealthCheckTimer(absl::Duration period) {
    int id = -1;
    EXPECT_TRUE(::privacy::tundra::testing::Eventually([&] {
      for (int pending : timer_.PendingIds()) {
        if (timer_.PendingDuration(pending) == period) id = pending;
      }
      return id != -1;
    }));
    return id;
  }

  platform::testing::TcpListener listener_;
};

TEST_F(ZarnDatapathHealthCheckTest, ProbesThroughTheTunnelEveryPeriod) {
  provider_->RedirectTunnelConnections(listener_.endpoint());
  BuildWithHealthChecks(300);
  const int first = HealthCheckTimer(absl::Seconds(300));
  vt_testing::ScopedLogCapture logs;
  ASSERT_TRUE(timer_.Fire(first));
  ASSERT_TRUE(
      logs.WaitForLine("HealthCheck finished with status: OK", kTestWait));
  ASSERT_TRUE(logs.WaitForLine("Starting HealthCheck timer.", kTestWait));
  const int second = HealthCheckTimer(absl::Seconds(300));
  EXPECT_NE(second, first);
  // The probe went to the configured web server's port 80, through the
  // tunnel.
  bool probed = false;
  for (const FakeZarnProvider::Event& event : provider_->events()) {
    if (event.kind == FakeZarnProvider::Event::kTcpConnection) {
      EXPECT_EQ(event.endpoint, std::string(kZarnHealthCheckHost) + ":80");
      probed = true;
    }
  }
  EXPECT_TRUE(probed);
  Drain(&looper_);
  EXPECT_THAT(session_.events(), ElementsAre("Established"));
}

TEST_F(ZarnDatapathHealthCheckTest, AProbeThatNeverConnectsFailsTheDatapath) {
  NeverViableConnections();
  BuildWithHealthChecks(0);  // no period: probes follow each other at once
  const int timer = HealthCheckTimer(absl::ZeroDuration());
  ASSERT_TRUE(timer_.Fire(timer));
  ASSERT_TRUE(clock_.AwaitWaiters(1));  // the probe's 2 s wait
  clock_.Advance(absl::Seconds(2));
  ASSERT_TRUE(session_.WaitForEvents(2, kTestWait));
  Drain(&looper_);
  EXPECT_THAT(session_.events(),
              ElementsAre("Established",
                          "Failed DEADLINE_EXCEEDED: Timeout waiting for "
                          "NWTCPConnection to become ready."));
  EXPECT_TRUE(EventuallyCancelled(*provider_->sessions()[0]));
}

TEST_F(ZarnDatapathHealthCheckTest, ASwitchDuringAProbeCancelsIt) {
  NeverViableConnections();
  BuildWithHealthChecks(300);
  vt_testing::ScopedLogCapture logs;
  ASSERT_TRUE(timer_.Fire(HealthCheckTimer(absl::Seconds(300))));
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  ASSERT_TRUE(Switch().ok());
  clock_.Advance(absl::Seconds(2));
  ASSERT_TRUE(
      logs.WaitForLine("HealthCheck finished after it's cancelled", kTestWait));
  Drain(&looper_);
  EXPECT_THAT(session_.events(), ElementsAre("Established"));
}

}  // namespace
}  // namespace privacy::tundra
