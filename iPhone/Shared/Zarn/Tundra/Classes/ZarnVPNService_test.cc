// The VPN service: the tunnel network settings it applies, the data path it
// builds, the tunnel pipe it keeps, the network pipes it makes and the health
// probe; and the portable data path end to end over its real pipes.

#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnVPNService.h"

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnTunnelNetworkSettings.h"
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
#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"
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
using ::privacy::tundra::testing::Eventually;
using ::privacy::tundra::testing::FakeEgressPeer;
using ::privacy::tundra::testing::FakeZarnProvider;
using ::privacy::tundra::testing::kTestWait;
using ::privacy::tundra::testing::PlatformPackets;
using ::privacy::tundra::testing::TestIPv4Packet;
using ::privacy::tundra::testing::TestIPv6Packet;
using ::privacy::tundra::testing::ZarnVPNServiceFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Parses "host:port" into an Endpoint, with brackets marking an IPv6 host as in
// "[2001:db8::10]:2153". A parse failure is flagged through EXPECT_TRUE before the result is
// dereferenced.
Endpoint EgressAt(const std::string& host_port) {
  absl::StatusOr<Endpoint> endpoint = GetEndpointFromHostPort(host_port);
  EXPECT_TRUE(endpoint.ok());
  return *endpoint;
}

TEST(ZarnPrefixToIPv4SubnetMaskTest, GivesTheDottedMask) {
  // Each prefix sets that many leading one bits. For example, 12 gives eight ones (255), then four
  // more (1111 0000 = 240), hence 255.240.0.0. The cases run from the smallest accepted prefix, 1,
  // up to 32.
  const std::pair<int, const char*> cases[] = {
      {1, "128.0.0.0"},       {8, "255.0.0.0"},      {12, "255.240.0.0"},
      {16, "255.255.0.0"},    {24, "255.255.255.0"}, {31, "255.255.255.254"},
      {32, "255.255.255.255"}};
  for (const auto& [prefix, mask] : cases)
    EXPECT_EQ(ZarnPrefixToIPv4SubnetMask(prefix), mask) << prefix;
}

// IPv4 ranges become addresses with dotted masks, in order. IPv6 ranges keep their prefix lengths
// even when out of range, ranges of unknown family are dropped, and DNS ranges become servers with
// their prefix ignored.
TEST(ZarnTunnelNetworkSettingsTest, MapsAddressesPrefixesAndServers) {
  TunFdData tunnel;
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV4,
             "10.1.2.3", 32);
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV6,
             "fd00::2", 128);
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV4,
             "10.9.0.1", 16);
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::UNKNOWN,
             "skipped", 8);
  // IPv6 prefixes pass as they are; DNS prefixes are ignored.
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV6,
             "fd00::9", 200);
  AddIpRange(tunnel.mutable_tunnel_dns_addresses(), TunFdData::IpRange::IPV6,
             "fd00::53", 0);
  absl::StatusOr<platform::TunnelNetworkSettings> settings =
      ZarnTunnelNetworkSettings(tunnel, EgressAt("[2001:db8::10]:2153"));
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings->tunnel_remote_address, "2001:db8::10");
  EXPECT_THAT(settings->ipv4_settings->addresses,
              ElementsAre("10.1.2.3", "10.9.0.1"));
  EXPECT_THAT(settings->ipv4_settings->subnet_masks,
              ElementsAre("255.255.255.255", "255.255.0.0"));
  EXPECT_THAT(settings->ipv4_settings->included_routes,
              ElementsAre(platform::IPv4Route::Default()));
  // The 17 IPv4 and 11 IPv6 excluded routes do not depend on the description; the empty-tunnel
  // case below also gets 17.
  EXPECT_THAT(settings->ipv4_settings->excluded_routes, SizeIs(17));
  EXPECT_THAT(settings->ipv6_settings->addresses,
              ElementsAre("fd00::2", "fd00::9"));
  EXPECT_THAT(settings->ipv6_settings->network_prefix_lengths,
              ElementsAre(128, 200));
  EXPECT_THAT(settings->ipv6_settings->included_routes,
              ElementsAre(platform::IPv6Route::Default()));
  EXPECT_THAT(settings->ipv6_settings->excluded_routes, SizeIs(11));
  EXPECT_THAT(settings->dns_settings->servers, ElementsAre("fd00::53"));
  EXPECT_EQ(settings->mtu, 1280);  // the record's default
}

// Both families' settings exist even with no addresses, so the excluded routes are applied
// whatever the description holds.
TEST(ZarnTunnelNetworkSettingsTest, AnEmptyTunnelStillGetsBothFamilies) {
  absl::StatusOr<platform::TunnelNetworkSettings> settings =
      ZarnTunnelNetworkSettings(TunFdData(), EgressAt("192.0.2.10:2153"));
  ASSERT_TRUE(settings.ok());
  ASSERT_TRUE(settings->ipv4_settings.has_value());
  ASSERT_TRUE(settings->ipv6_settings.has_value());
  EXPECT_THAT(settings->ipv4_settings->addresses, IsEmpty());
  EXPECT_THAT(settings->ipv4_settings->subnet_masks, IsEmpty());
  EXPECT_THAT(settings->ipv6_settings->addresses, IsEmpty());
  EXPECT_THAT(settings->ipv4_settings->excluded_routes, SizeIs(17));
  EXPECT_THAT(settings->dns_settings->servers, IsEmpty());
  EXPECT_EQ(settings->mtu, 1280);
}

// Zero, above 32 and negative are each refused with the same status, and the log shows the
// offending range's fields.
TEST(ZarnTunnelNetworkSettingsTest, RefusesAnIPv4PrefixOutsideOneTo32) {
  for (int prefix : {0, 33, -1}) {
    // A fresh capture for each prefix, so each case's log is checked on its own.
    vt_testing::ScopedLogCapture logs;
    TunFdData tunnel;
    AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV4,
               "10.1.2.3", prefix);
    EXPECT_EQ(
        ZarnTunnelNetworkSettings(tunnel, EgressAt("192.0.2.10:2153")).status(),
        absl::InvalidArgumentError("Unexpected IpRange"));
    EXPECT_TRUE(logs.Contains("Unexpected IpRange: "));
    EXPECT_TRUE(logs.Contains("ip_range: \"10.1.2.3\""));
  }
}

// Adds a looper for BuildDatapath to post to; the fixture supplies service_, provider_, flow_,
// clock_ and timer_manager_.
class ZarnVPNServiceTest : public ZarnVPNServiceFixture {
 protected:
  utils::LooperThread looper_{"Session Looper"};
};

// The two data path types are told apart by dynamic_cast. Both are stopped explicitly before the
// test ends.
TEST_F(ZarnVPNServiceTest, BuildsTheDatapathTheConfigurationAsksFor) {
  std::unique_ptr<DatapathInterface> platform_path =
      service_.BuildDatapath(TundraConfig(), &looper_, &timer_manager_);
  EXPECT_NE(dynamic_cast<ZarnDatapath*>(platform_path.get()), nullptr);
  TundraConfig portable;
  portable.set_use_objc_datapath(false);
  std::unique_ptr<DatapathInterface> portable_path =
      service_.BuildDatapath(portable, &looper_, &timer_manager_);
  EXPECT_NE(dynamic_cast<datapath::ipsec::IpSecDatapath*>(portable_path.get()),
            nullptr);
  platform_path->Stop();
  portable_path->Stop();
}

// Follows the tunnel pipe through its life: none at first, and CloseTunnel is harmless then. Next
// comes a pipe over the fixture's in-memory flow, then exactly one warning when that pipe is
// replaced without closing, and none again after CloseTunnel.
TEST_F(ZarnVPNServiceTest, KeepsOneTunnelPipeOverTheFlow) {
  vt_testing::ScopedLogCapture logs;
  EXPECT_EQ(service_.GetTunnel(), nullptr);
  service_.CloseTunnel();  // nothing to close
  ASSERT_TRUE(service_.CreateTunnel(TunFdData()).ok());
  PacketPipe* first = service_.GetTunnel();
  ASSERT_NE(first, nullptr);
  EXPECT_THAT(first->DebugString(), ::testing::HasSubstr("InMemoryPacketFlow"));
  EXPECT_FALSE(logs.Contains("Old tunnel was not closed. Closing now."));
  ASSERT_TRUE(service_.CreateTunnel(TunFdData()).ok());
  EXPECT_EQ(logs.Count("Old tunnel was not closed. Closing now."), 1);
  EXPECT_NE(service_.GetTunnel(), nullptr);
  service_.CloseTunnel();
  EXPECT_EQ(service_.GetTunnel(), nullptr);
  // Closing the tunnel pipe leaves the provider's flow in place.
  EXPECT_EQ(service_.GetPacketTunnelFlow(), flow_);
}

// Each session applies the description stored at that moment. First the empty default applies,
// then the one given to CreateTunnel, whose MTU 1400 replaces the default 1280. The remote address
// follows each session's endpoint.
TEST_F(ZarnVPNServiceTest, AppliesTheStoredDescriptionBeforeEachSession) {
  // Before any tunnel: no addresses, no servers, the default MTU.
  absl::StatusOr<std::shared_ptr<platform::UDPSession>> session =
      service_.CreateUDPSession(NetworkInfo(), EgressAt("127.0.0.1:4500"));
  ASSERT_TRUE(session.ok());
  ASSERT_NE(*session, nullptr);
  EXPECT_EQ((*session)->endpoint(),
            platform::HostEndpoint("127.0.0.1", "4500"));
  std::vector<std::shared_ptr<const platform::TunnelNetworkSettings>> applied =
      provider_->settings_requested();
  ASSERT_THAT(applied, SizeIs(1));
  EXPECT_THAT(applied[0]->ipv4_settings->addresses, IsEmpty());
  EXPECT_EQ(applied[0]->mtu, 1280);
  EXPECT_EQ(applied[0]->tunnel_remote_address, "127.0.0.1");

  TunFdData tunnel;
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV4,
             "10.2.0.7", 32);
  tunnel.set_mtu(1400);
  ASSERT_TRUE(service_.CreateTunnel(tunnel).ok());
  ASSERT_TRUE(
      service_.CreateUDPSession(NetworkInfo(), EgressAt("[::1]:4500")).ok());
  applied = provider_->settings_requested();
  ASSERT_THAT(applied, SizeIs(2));
  EXPECT_THAT(applied[1]->ipv4_settings->addresses, ElementsAre("10.2.0.7"));
  EXPECT_EQ(applied[1]->mtu, 1400);
  EXPECT_EQ(applied[1]->tunnel_remote_address, "::1");

  // A bad range applies nothing and makes no session.
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV4,
             "10.3.0.1", 33);
  ASSERT_TRUE(service_.CreateTunnel(tunnel).ok());
  EXPECT_EQ(service_.CreateUDPSession(NetworkInfo(), EgressAt("127.0.0.1:4500"))
                .status(),
            absl::InvalidArgumentError("Unexpected IpRange"));
  EXPECT_THAT(provider_->events(), SizeIs(4));
}

// The failed update's code survives the NSError round trip (PermissionDenied stays
// PermissionDenied), and no session is requested.
TEST_F(ZarnVPNServiceTest, ASettingsUpdateFailureFailsTheSession) {
  provider_->SetSettingsUpdateBehavior(
      platform::PacketTunnelProvider::SettingsUpdateBehavior::kFail,
      NSErrorFromZarnStatus(absl::PermissionDeniedError("no VPN for you")));
  EXPECT_EQ(service_.CreateUDPSession(NetworkInfo(), EgressAt("127.0.0.1:4500"))
                .status()
                .code(),
            absl::StatusCode::kPermissionDenied);
  EXPECT_THAT(provider_->sessions(), IsEmpty());

  // An update that never completes times out after 30 s, as the extension
  // host reports it: a deadline.
  provider_->SetSettingsUpdateBehavior(
      platform::PacketTunnelProvider::SettingsUpdateBehavior::kNeverComplete);
  // The update that never completes blocks CreateUDPSession, so the call runs on its own thread
  // while the test drives the virtual clock.
  absl::Status status;
  std::thread creator([&] {
    status =
        service_.CreateUDPSession(NetworkInfo(), EgressAt("127.0.0.1:4500"))
            .status();
  });
  // Waiting until the creator is blocked on the clock before advancing ensures the 30 s are not
  // spent before its wait begins.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(absl::Seconds(30));
  creator.join();
  EXPECT_EQ(status.code(), absl::StatusCode::kDeadlineExceeded);
  EXPECT_THAT(provider_->sessions(), IsEmpty());
}

// A service whose weak pointers were never set behaves like one whose provider has gone.
TEST_F(ZarnVPNServiceTest, AGoneProviderYieldsNothingRatherThanErrors) {
  vt_testing::ScopedLogCapture logs;
  ZarnVPNService orphan{std::weak_ptr<ZarnUDPSessionManaging>(),
                        std::weak_ptr<ZarnVirtualNetworkInterfaceManaging>()};
  EXPECT_EQ(orphan.GetPacketTunnelFlow(), nullptr);
  EXPECT_TRUE(logs.Contains(
      "nil networkManager when attempting to GetPacketTunnelFlow"));
  absl::StatusOr<std::shared_ptr<platform::UDPSession>> session =
      orphan.CreateUDPSession(NetworkInfo(), EgressAt("127.0.0.1:4500"));
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(*session, nullptr);
  // The null session from CreateUDPSession reaches the pipe, whose ready wait reports it as
  // invalid at once.
  EXPECT_EQ(orphan.CreateNetworkPipe(NetworkInfo(), EgressAt("127.0.0.1:4500"))
                .status(),
            absl::InternalError("NWUDPSession is invalid"));
  // No connection could be made: the probe has nothing to judge by.
  EXPECT_TRUE(orphan.CheckConnection().ok());
  // A tunnel over no flow is still a tunnel.
  EXPECT_TRUE(orphan.CreateTunnel(TunFdData()).ok());
  EXPECT_NE(orphan.GetTunnel(), nullptr);

  // A provider with a null flow exercises the second warning of GetPacketTunnelFlow.
  auto flowless = std::make_shared<FakeZarnProvider>(nullptr);
  ZarnVPNService no_flow{flowless, flowless};
  logs.Clear();
  EXPECT_EQ(no_flow.GetPacketTunnelFlow(), nullptr);
  EXPECT_TRUE(
      logs.Contains("nil packetFlow when attempting to GetPacketTunnelFlow"));
}

// The provider redirects tunnel connections to a local listener, so the probe's connection becomes
// viable.
TEST_F(ZarnVPNServiceTest, TheProbeSucceedsOnceTheConnectionIsViable) {
  platform::testing::TcpListener listener;
  provider_->RedirectTunnelConnections(listener.endpoint());
  EXPECT_TRUE(service_.CheckConnection().ok());
}

// The probe blocks on the virtual clock. Advancing exactly 2 s ends it with DeadlineExceeded,
// after which the connection must reach cancelled; this is polled because the cancel may land
// later.
TEST_F(ZarnVPNServiceTest, TheProbeGivesUpAfterTwoSecondsAndCancels) {
  NeverViableConnections();
  absl::Status status;
  std::thread probe([&] { status = service_.CheckConnection(); });
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  // Taken while the probe is waiting, so the test still holds the connection after the monitor is
  // done with it.
  std::shared_ptr<platform::TCPConnection> connection =
      provider_->last_tcp_connection();
  ASSERT_NE(connection, nullptr);
  clock_.Advance(absl::Seconds(2));
  probe.join();
  EXPECT_EQ(status,
            absl::DeadlineExceededError(
                "Timeout waiting for NWTCPConnection to become ready."));
  EXPECT_TRUE(Eventually([&] {
    return connection->state() == platform::TCPConnectionState::kCancelled;
  }));
}

// A session to a local echo server reaches ready, and the pipe is handed out. With readiness
// denied, the session fails and CreateNetworkPipe returns the wait's error instead of a pipe.
TEST_F(ZarnVPNServiceTest, ANetworkPipeIsReadyOrNotHandedOut) {
  platform::testing::UdpEchoServer echo;
  absl::StatusOr<std::unique_ptr<PacketPipe>> pipe = service_.CreateNetworkPipe(
      NetworkInfo(),
      EgressAt(absl::StrCat("127.0.0.1:", echo.endpoint().port())));
  ASSERT_TRUE(pipe.ok());
  EXPECT_THAT((*pipe)->DebugString(), ::testing::HasSubstr("state=ready"));

  platform::UDPSession::Options denied;
  denied.ready = platform::UDPSession::ReadyBehavior::kDeny;
  provider_->SetUDPSessionOptions(denied);
  EXPECT_EQ(service_.CreateNetworkPipe(NetworkInfo(), EgressAt("127.0.0.1:9"))
                .status(),
            absl::InternalError("NWUDPSession is failed"));
}

// The portable data path, built by the service when the platform one is
// switched off, end to end over the real pipes: the tunnel pipe over the
// in-memory flow and UDP-session pipes to the fake egress.
TEST_F(ZarnVPNServiceTest, ThePortableDatapathCarriesPacketsOverTheRealPipes) {
  FakeEgressPeer peer(TestTransformParams());
  RecordingSession session;
  TunFdData tunnel;
  AddIpRange(tunnel.mutable_tunnel_ip_addresses(), TunFdData::IpRange::IPV4,
             "10.2.0.7", 32);
  ASSERT_TRUE(service_.CreateTunnel(tunnel).ok());
  TundraConfig config;
  config.set_use_objc_datapath(false);
  std::unique_ptr<DatapathInterface> datapath =
      service_.BuildDatapath(config, &looper_, &timer_manager_);
  datapath->RegisterNotificationHandler(&session);
  ASSERT_TRUE(datapath->Start(AddEgressResponse(), TestTransformParams()).ok());
  // The SPI that every datagram arriving at the egress must carry.
  constexpr uint32_t kSpi = 0x0000f00d;
  NetworkInfo network;
  network.set_network_type(ETHERNET);
  ASSERT_TRUE(datapath->SwitchNetwork(kSpi, peer.endpoint(), network, 0).ok());
  // The network pipe (settings, session, readiness) is made on a thread of the
  // data path's own.
  ASSERT_TRUE(Eventually([&] { return flow_->pending_reads() == 1; }));
  // Exactly one settings update, made for the single network pipe, and it carries the address
  // stored by CreateTunnel.
  ASSERT_THAT(provider_->settings_requested(), SizeIs(1));
  EXPECT_THAT(provider_->settings_requested()[0]->ipv4_settings->addresses,
              ElementsAre("10.2.0.7"));

  std::vector<std::string> packets;
  // Forty packets alternating IPv4 and IPv6. The second argument grows by 31 for IPv4 and by 29
  // for IPv6, for example 82 for packet 2 and 127 for packet 3. Packet 77 with 1390 is added at
  // the end.
  for (int i = 0; i < 40; ++i) {
    packets.push_back(i % 2 == 0 ? TestIPv4Packet(i, 20 + 31 * i)
                                 : TestIPv6Packet(i, 40 + 29 * i));
  }
  packets.push_back(TestIPv4Packet(77, 1390));
  // Each round sends all 41 packets outbound and waits for them at the egress and for their echoes
  // to be written back to the flow. Counts are taken relative to their values before the round.
  for (int round = 0; round < 2; ++round) {
    const uint64_t written = flow_->packets_written();
    const size_t seen = peer.received().size();
    // Sending only once a read is pending keeps each round to one batch on the data path, which
    // the uplink count of 2 below relies on.
    ASSERT_TRUE(flow_->AwaitPendingReads(1));
    flow_->SendOutbound(PlatformPackets(packets));
    ASSERT_TRUE(peer.WaitForReceived(seen + packets.size()));
    ASSERT_TRUE(flow_->AwaitPacketsWritten(written + packets.size()));
    ExpectEchoesWritten(packets);
  }
  // Every datagram carries the SPI. Sequence numbers are all distinct across both rounds: 2 × 41 =
  // 82 distinct values, the smallest of them 0.
  std::set<uint32_t> sequence_numbers;
  for (const FakeEgressPeer::Datagram& datagram : peer.received()) {
    EXPECT_EQ(datagram.spi, kSpi);
    sequence_numbers.insert(datagram.sequence_number);
  }
  EXPECT_EQ(sequence_numbers.size(), 2 * packets.size());
  EXPECT_EQ(*sequence_numbers.begin(), 0u);

  // The data path reports Established. Draining the looper lets any queued notifications land
  // before the event list is compared.
  ASSERT_TRUE(session.WaitForEvents(1, kTestWait));
  Drain(&looper_);
  EXPECT_THAT(session.events(), ElementsAre("Established"));
  DatapathDebugInfo info;
  datapath->GetDebugInfo(&info);
  EXPECT_EQ(info.uplink_packets_read(), 2);  // batches on this data path
  // Each round's packets go out in at least one write, so two rounds start at least two writes.
  EXPECT_GE(info.network_pipe().writes_started(), 2);
  EXPECT_EQ(info.decryption_errors(), 0);
  datapath->Stop();
}

}  // namespace
}  // namespace privacy::tundra
