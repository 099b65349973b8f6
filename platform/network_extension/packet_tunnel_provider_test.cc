/*
 * Tests of PacketTunnelProvider and of the settings description. Each test builds a provider
 * around a fresh in-memory packet flow. The tests then drive the asynchronous and blocking
 * settings updates, the failure hooks for UDP sessions and through-tunnel TCP connections, and the
 * redirect that sends those connections to a loopback listener. Real-time waits are bounded by
 * kLimit. The blocking time-out runs on a virtual clock, so the test steps it instead of sleeping.
 */
#include "platform/network_extension/packet_tunnel_provider.h"

#include <errno.h>

#include <thread>

#include "gtest/gtest.h"
#include "platform/dispatch/semaphore.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/network_extension_error.h"
#include "platform/network_extension/network_test_util.h"

namespace platform {
namespace {

using testing::ChangeRecorder;
using testing::TcpListener;

// A safety net on real-time waits, so that a broken test fails instead of hanging; it bounds waits
// and is never a timing check.
constexpr absl::Duration kLimit = absl::Seconds(30);

// Fills every part that the description test looks for: a remote address, IPv4 and IPv6 addresses
// with a default route and one excluded route each, a DNS server and an MTU.
std::shared_ptr<const TunnelNetworkSettings> SampleSettings() {
  auto settings = std::make_shared<TunnelNetworkSettings>();
  settings->tunnel_remote_address = "192.0.2.10";
  settings->ipv4_settings = IPv4Settings{{"10.1.2.3"},
                                         {"255.255.255.255"},
                                         {IPv4Route::Default()},
                                         {{"10.0.0.0", "255.0.0.0"}}};
  settings->ipv6_settings =
      IPv6Settings{{"fd00::2"}, {128}, {IPv6Route::Default()}, {{"fc00::", 7}}};
  settings->dns_settings = DNSSettings{{"10.0.0.53"}};
  settings->mtu = 1280;
  return settings;
}

// Each test gets its own flow and a provider built on it; no system is attached here, so
// cancelling and messages are not exercised.
class ProviderTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryPacketFlow> flow_ = InMemoryPacketFlow::Create();
  PacketTunnelProvider provider_{flow_};
};

TEST_F(ProviderTest, HandsOutItsFlow) {
  EXPECT_EQ(provider_.packet_flow(), flow_);
}

TEST_F(ProviderTest, SettingsAreAppliedAsynchronouslyAndRecorded) {
  auto settings = SampleSettings();
  std::vector<const TunnelNetworkSettings*> applied;
  // The applier keeps the pointer it receives, so the test can check that the applier saw the very
  // object passed in.
  provider_.SetSettingsApplier([&](const TunnelNetworkSettings* s) {
    applied.push_back(s);
    return ErrorPtr();
  });
  Semaphore done;
  std::thread::id completion_thread;
  // Seeded with a non-null error, so the null check below proves that the completion ran and
  // overwrote it.
  ErrorPtr error = Error::FromErrno(EINVAL);
  provider_.SetTunnelNetworkSettings(settings, [&, done](ErrorPtr e) {
    error = std::move(e);
    completion_thread = std::this_thread::get_id();
    done.Signal();
  });
  ASSERT_TRUE(done.Wait(kLimit));
  EXPECT_EQ(error, nullptr);
  // The completion runs on the provider's queue, so its thread must differ from the test's.
  EXPECT_NE(completion_thread, std::this_thread::get_id());
  EXPECT_EQ(provider_.tunnel_network_settings(), settings);
  EXPECT_EQ(provider_.settings_updates(), 1u);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], settings.get());
}

// The blocking update is run three times: the applier's error comes back, then kFail reports the
// hook's error, then kApply with no applier reports success.
TEST_F(ProviderTest, BlockingUpdateReportsApplierAndHookErrors) {
  const ErrorPtr refused = Error::FromErrno(EPERM);
  provider_.SetSettingsApplier(
      [&](const TunnelNetworkSettings*) { return refused; });
  TunnelSettingsUpdateResult result =
      UpdateTunnelNetworkSettingsAndWait(provider_, SampleSettings());
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.error, refused);
  // A refused update records nothing, and nothing had been applied before, so the settings stay
  // null.
  EXPECT_EQ(provider_.tunnel_network_settings(), nullptr);

  const ErrorPtr hooked = Error::FromErrno(EIO);
  provider_.SetSettingsUpdateBehavior(
      PacketTunnelProvider::SettingsUpdateBehavior::kFail, hooked);
  result = UpdateTunnelNetworkSettingsAndWait(provider_, SampleSettings());
  EXPECT_EQ(result.error, hooked);

  provider_.SetSettingsUpdateBehavior(
      PacketTunnelProvider::SettingsUpdateBehavior::kApply);
  provider_.SetSettingsApplier(nullptr);
  result = UpdateTunnelNetworkSettingsAndWait(provider_, SampleSettings());
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.error, nullptr);
}

// The caller blocks on the virtual clock in its own thread, because the test thread must advance
// the clock.
TEST_F(ProviderTest, BlockingUpdateGivesUpAfterThirtySecondsOfItsClock) {
  VirtualClock clock;
  provider_.SetSettingsUpdateBehavior(
      PacketTunnelProvider::SettingsUpdateBehavior::kNeverComplete);
  TunnelSettingsUpdateResult result;
  std::thread caller([&] {
    result = UpdateTunnelNetworkSettingsAndWait(
        provider_, SampleSettings(), kTunnelSettingsUpdateTimeout, clock);
  });
  // Time is advanced only after the caller waits; otherwise the advance could happen before the
  // wait starts, and the caller would never time out.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  // At 29 of 30 seconds the caller is still waiting; the last second reaches the time-out, so the
  // thread ends and join returns.
  clock.Advance(absl::Seconds(29));
  EXPECT_EQ(clock.waiters(), 1u);  // still waiting
  clock.Advance(absl::Seconds(1));
  caller.join();
  EXPECT_TRUE(result.timed_out);
  // A time-out carries no error, so only timed_out tells it apart from success.
  EXPECT_EQ(result.error, nullptr);
}

TEST_F(ProviderTest, SessionsFollowTheProvidersOptions) {
  testing::UdpEchoServer echo;
  // With kDeny the session is expected to end in kFailed, although an echo server listens at its
  // endpoint.
  provider_.SetUDPSessionOptions({.ready = UDPSessionReadyBehavior::kDeny});
  auto session = provider_.CreateUDPSession(echo.endpoint(), std::nullopt);
  EXPECT_EQ(provider_.last_udp_session(), session);
  auto recorder = std::make_shared<ChangeRecorder>();
  session->AddObserver(recorder, UDPSession::kStateKey,
                       kKeyValueObservingOptionNew, nullptr);
  // The state may change before the observer is added, so the test waits only when the change has
  // not happened yet; an unconditional wait could miss it.
  if (session->state() != UDPSessionState::kFailed) {
    ASSERT_TRUE(recorder->Await(
        "state", Value(static_cast<int64_t>(UDPSessionState::kFailed)),
        kLimit));
  }
}

TEST_F(ProviderTest, TunnelConnectionsCanBeRedirectedOrMadeNeverViable) {
  TcpListener listener;
  provider_.RedirectTunnelConnections(listener.endpoint());
  // The documentation address is never contacted: the connection goes to the
  // listener.
  auto connection = provider_.CreateTCPConnectionThroughTunnel(
      HostEndpoint("192.0.2.1", "80"), false, nullptr);
  auto recorder = std::make_shared<ChangeRecorder>();
  connection->AddObserver(recorder, TCPConnection::kViableKey,
                          kKeyValueObservingOptionNew, nullptr);
  if (!connection->viable()) {
    ASSERT_TRUE(recorder->Await("viable", Value(true), kLimit));
  }
  EXPECT_EQ(provider_.last_tcp_connection(), connection);

  // never_viable leaves the next connection in kConnecting and never viable, even though the
  // listener is still redirected to.
  provider_.SetTCPConnectionOptions({.never_viable = true});
  auto hooked = provider_.CreateTCPConnectionThroughTunnel(
      HostEndpoint("192.0.2.1", "80"), false, nullptr);
  EXPECT_FALSE(hooked->viable());
  EXPECT_EQ(hooked->state(), TCPConnectionState::kConnecting);
}

TEST_F(ProviderTest, TlsConnectionsFailAsUnsupported) {
  TcpListener listener;
  provider_.RedirectTunnelConnections(listener.endpoint());
  auto connection = provider_.CreateTCPConnectionThroughTunnel(
      HostEndpoint("192.0.2.1", "443"), true, nullptr);
  auto recorder = std::make_shared<ChangeRecorder>();
  connection->AddObserver(recorder, TCPConnection::kStateKey,
                          kKeyValueObservingOptionNew, nullptr);
  if (connection->state() != TCPConnectionState::kDisconnected) {
    ASSERT_TRUE(recorder->Await(
        "state", Value(static_cast<int64_t>(TCPConnectionState::kDisconnected)),
        kLimit));
  }
  // The disconnect carries kNetworkExtensionErrorUnsupported, because TLS was asked for.
  EXPECT_EQ(connection->error()->code(), kNetworkExtensionErrorUnsupported);
}

// The test looks for fragments of the description rather than the whole string, so it fixes the
// text within each fragment and not the order of the parts.
TEST(TunnelNetworkSettingsTest, DescriptionNamesEveryPart) {
  const std::string text = SampleSettings()->description();
  EXPECT_NE(text.find("tunnelRemoteAddress = 192.0.2.10"), std::string::npos);
  EXPECT_NE(
      text.find("addresses = (10.1.2.3), subnetMasks = (255.255.255.255)"),
      std::string::npos);
  EXPECT_NE(text.find("includedRoutes = (0.0.0.0/0.0.0.0), excludedRoutes = "
                      "(10.0.0.0/255.0.0.0)"),
            std::string::npos);
  EXPECT_NE(text.find("networkPrefixLengths = (128), includedRoutes = (::/0), "
                      "excludedRoutes = (fc00::/7)"),
            std::string::npos);
  EXPECT_NE(text.find("DNSSettings = {servers = (10.0.0.53)}"),
            std::string::npos);
  EXPECT_NE(text.find("MTU = 1280"), std::string::npos);
}

}  // namespace
}  // namespace platform
