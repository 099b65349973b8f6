/*
 * Exercises TunnelManager against a fake VPN service that counts create and close calls, can be
 * told to fail creates, and records the descriptions it received, with log capture checking the
 * lines the manager writes. Table-driven tests build each state through the manager's own
 * operations via Reach, then check the service calls, IsTunnelActive and the log after one event.
 * The remaining tests follow a single manager through a sequence: reuse of an equal description,
 * failed creates, recreating after a snooze, Stop and destruction. The last two tests check the
 * equality helpers on their own.
 */
#include "privacy/net/tundra/tunnel_manager.h"

#include <memory>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "gtest/gtest.h"
#include "testing/engine/fake_vpn_service.h"
#include "testing/engine/log_lines.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::FakeVpnService;
using ::privacy::tundra::fakes::HasLogLine;

TunFdData::IpRange Range(TunFdData::IpRange::IpFamily family,
                         const std::string& address, int prefix) {
  TunFdData::IpRange range;
  range.set_ip_family(family);
  range.set_ip_range(address);
  range.set_prefix(prefix);
  return range;
}

// Two addresses in the order IPv4 then IPv6, plus one DNS entry; session_name and mtu stay unset,
// which the mtu and reorder cases rely on.
TunFdData Tunnel() {
  TunFdData tunnel;
  *tunnel.add_tunnel_ip_addresses() =
      Range(TunFdData::IpRange::IPV4, "10.2.2.2", 32);
  *tunnel.add_tunnel_ip_addresses() =
      Range(TunFdData::IpRange::IPV6, "fd00::2", 128);
  *tunnel.add_tunnel_dns_addresses() =
      Range(TunFdData::IpRange::IPV4, "8.8.8.8", 32);
  return tunnel;
}

// The manager's two flags and the setting, reached through its own operations.
struct State {
  bool safe_disconnect;
  bool tunnel_up;
  bool datapath_active;
};

// The setting comes from the constructor, not from here. DatapathStarted does not need a tunnel,
// so a datapath-active state with the tunnel down is reachable too. An ASSERT failure here ends
// only this helper, not the calling test.
void Reach(TunnelManager& manager, const State& state) {
  if (state.tunnel_up) {
    ASSERT_TRUE(manager.EnsureTunnelIsUp(Tunnel()).ok());
  }
  if (state.datapath_active) manager.DatapathStarted();
}

std::string Describe(const State& state) {
  return std::string("safe_disconnect=") +
         (state.safe_disconnect ? "on" : "off") +
         " tunnel=" + (state.tunnel_up ? "up" : "down") +
         " datapath=" + (state.datapath_active ? "active" : "idle");
}

TEST(TunnelManagerTest,
     DatapathStoppedClosesUnlessSafeDisconnectHoldsTheTunnel) {
  struct Case {
    State state;
    bool force;
    bool closes;
  };
  // Each row is {{safe_disconnect, tunnel_up, datapath_active}, force, closes}. In {{true, true,
  // true}, false, false} safe disconnect holds the tunnel; in {{true, false, true}, true, false}
  // force has nothing to close because no tunnel was made.
  const Case cases[] = {
      {{false, true, true}, false, true},   {{false, true, true}, true, true},
      {{true, true, true}, false, false},   {{true, true, true}, true, true},
      {{false, false, true}, false, false}, {{true, false, true}, true, false},
      {{true, true, false}, false, false},  {{false, true, false}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.state) + (c.force ? " force" : ""));
    // Captured before Reach, so the log also holds the creation lines; only the lines checked
    // below matter.
    vt_testing::ScopedLogCapture logs;
    FakeVpnService vpn;
    TunnelManager manager(&vpn, c.state.safe_disconnect);
    Reach(manager, c.state);
    manager.DatapathStopped(c.force);

    EXPECT_EQ(vpn.close_tunnel_calls(), c.closes ? 1 : 0);
    // A tunnel that was never made cannot be up afterwards, whatever closes says.
    const bool still_up = c.state.tunnel_up && !c.closes;
    EXPECT_EQ(manager.IsTunnelActive(), still_up);
    EXPECT_EQ(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "TunnelManager closing active tunnel"),
              c.closes);
    EXPECT_TRUE(HasLogLine(
        logs, absl::LogSeverity::kInfo,
        std::string(
            "TunnelManager registered terminating session, Safe Disconnect: ") +
            (c.state.safe_disconnect ? "true" : "false") +
            ", Tunnel Is Up: " + (c.state.tunnel_up ? "true" : "false")));
    // The data path is inactive afterwards in every case: writing the setting
    // closes a held tunnel.
    manager.SetSafeDisconnectEnabled(c.state.safe_disconnect);
    // Tunnels already closed stay down, and a held one is closed by the write; close_tunnel_calls
    // is not checked again.
    EXPECT_FALSE(manager.IsTunnelActive());
  }
}

TEST(TunnelManagerTest, WritingSafeDisconnectClosesATunnelHeldWithoutDatapath) {
  struct Case {
    State state;
    bool new_value;
    bool closes;
  };
  // In row {{true, true, false}, true, true}, writing the value already set still closes the held
  // tunnel; in {{true, true, true}, false, false}, an active data path keeps it up.
  const Case cases[] = {
      {{true, true, false}, true, true},  {{true, true, false}, false, true},
      {{false, true, false}, true, true}, {{true, true, true}, false, false},
      {{false, true, true}, true, false}, {{true, false, false}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.state) + " write " + (c.new_value ? "on" : "off"));
    FakeVpnService vpn;
    TunnelManager manager(&vpn, c.state.safe_disconnect);
    Reach(manager, c.state);
    // Captured after Reach, so the log holds only what SetSafeDisconnectEnabled wrote.
    vt_testing::ScopedLogCapture logs;
    manager.SetSafeDisconnectEnabled(c.new_value);

    EXPECT_EQ(manager.IsSafeDisconnectEnabled(), c.new_value);
    EXPECT_EQ(vpn.close_tunnel_calls(), c.closes ? 1 : 0);
    EXPECT_EQ(manager.IsTunnelActive(), c.state.tunnel_up && !c.closes);
    EXPECT_TRUE(
        HasLogLine(logs, absl::LogSeverity::kInfo,
                   std::string("TunnelManager set Safe Disconnect to ") +
                       (c.new_value ? "true" : "false")));
  }
}

TEST(TunnelManagerTest, EqualDescriptionReusesTheTunnel) {
  vt_testing::ScopedLogCapture logs;
  FakeVpnService vpn;
  TunnelManager manager(&vpn, false);
  ASSERT_TRUE(manager.EnsureTunnelIsUp(Tunnel()).ok());
  // The second call is equal under TunFdDataEquiv, so the fake sees one create.
  ASSERT_TRUE(manager.EnsureTunnelIsUp(Tunnel()).ok());
  EXPECT_EQ(vpn.create_tunnel_calls(), 1);
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "TunnelManager requesting tunnel from VpnService"));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "TunnelManager not resetting tunnel"));

  TunFdData reordered = Tunnel();
  // Swapping the two addresses makes the description differ by order alone, which forces a second
  // create carrying the IPv6 entry first.
  reordered.mutable_tunnel_ip_addresses()->SwapElements(0, 1);
  ASSERT_TRUE(manager.EnsureTunnelIsUp(reordered).ok());
  EXPECT_EQ(vpn.create_tunnel_calls(), 2);
  EXPECT_EQ(vpn.created_tunnels().back().tunnel_ip_addresses(0).ip_range(),
            "fd00::2");

  // Once closed, even an equal description creates the tunnel again.
  manager.DatapathStopped(/*force_fail_open=*/true);
  ASSERT_TRUE(manager.EnsureTunnelIsUp(reordered).ok());
  EXPECT_EQ(vpn.create_tunnel_calls(), 3);
}

TEST(TunnelManagerTest, FailedCreateChangesNothing) {
  FakeVpnService vpn;
  TunnelManager manager(&vpn, true);
  ASSERT_TRUE(manager.EnsureTunnelIsUp(Tunnel()).ok());
  manager.DatapathStopped(/*force_fail_open=*/true);
  // From here on, each create the fake receives fails with this status.
  vpn.SetCreateTunnelResult(absl::InternalError("no utun"));
  TunFdData other = Tunnel();
  // Differs from the stored description, so the later recreate shows which of the two was kept.
  other.set_mtu(1395);
  EXPECT_EQ(manager.EnsureTunnelIsUp(other), absl::InternalError("no utun"));
  EXPECT_FALSE(manager.IsTunnelActive());
  // The recreate replays the stored description and gets the same failure, leaving the tunnel
  // down.
  EXPECT_EQ(manager.RecreateTunnelIfNeeded(), absl::InternalError("no utun"));
  EXPECT_FALSE(manager.IsTunnelActive());

  // The stored description is still the first one.
  vpn.SetCreateTunnelResult(absl::OkStatus());
  ASSERT_TRUE(manager.RecreateTunnelIfNeeded().ok());
  EXPECT_TRUE(manager.IsTunnelActive());
  // Tunnel() leaves mtu unset, so this shows the failed description was never stored.
  EXPECT_FALSE(vpn.created_tunnels().back().has_mtu());
}

TEST(TunnelManagerTest, RecreateTunnelIfNeeded) {
  {
    vt_testing::ScopedLogCapture logs;
    FakeVpnService vpn;
    TunnelManager manager(&vpn, true);
    EXPECT_TRUE(manager.RecreateTunnelIfNeeded()
                    .ok());  // Nothing was ever created: silent.
    EXPECT_EQ(vpn.create_tunnel_calls(), 0);
    // The substring matches both the "Recreating" line and the "will not recreate" line.
    EXPECT_FALSE(logs.Contains("ecreat"));

    ASSERT_TRUE(manager.EnsureTunnelIsUp(Tunnel()).ok());
    EXPECT_TRUE(manager.RecreateTunnelIfNeeded().ok());
    EXPECT_TRUE(
        HasLogLine(logs, absl::LogSeverity::kInfo,
                   "Tunnel already present, do not need to create another."));
    manager.DatapathStopped(/*force_fail_open=*/true);  // A snooze.
    EXPECT_TRUE(manager.RecreateTunnelIfNeeded().ok());
    EXPECT_TRUE(
        HasLogLine(logs, absl::LogSeverity::kInfo, "Recreating tunnel."));
    // One create from EnsureTunnelIsUp and one from the recreate.
    EXPECT_EQ(vpn.create_tunnel_calls(), 2);
    EXPECT_TRUE(manager.IsTunnelActive());
  }
  {
    vt_testing::ScopedLogCapture logs;
    FakeVpnService vpn;
    TunnelManager manager(&vpn, false);
    ASSERT_TRUE(manager.EnsureTunnelIsUp(Tunnel()).ok());
    // With safe disconnect off this closes the tunnel, and the recreate below refuses to bring it
    // back, leaving one create.
    manager.DatapathStopped(false);
    EXPECT_TRUE(manager.RecreateTunnelIfNeeded().ok());
    EXPECT_EQ(vpn.create_tunnel_calls(), 1);
    EXPECT_TRUE(
        HasLogLine(logs, absl::LogSeverity::kInfo,
                   "Safe disconnect not enabled so will not recreate tunnel."));
  }
}

TEST(TunnelManagerTest, StopClosesUnconditionallyAndKeepsTheDescription) {
  vt_testing::ScopedLogCapture logs;
  FakeVpnService vpn;
  TunnelManager manager(&vpn, true);
  ASSERT_TRUE(manager.Start().ok());
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "TunnelManager started with Safe Disconnect: true"));
  manager.Stop();  // No tunnel yet: the VPN service is told anyway.
  EXPECT_EQ(vpn.close_tunnel_calls(), 1);
  ASSERT_TRUE(manager.EnsureTunnelIsUp(Tunnel()).ok());
  manager.DatapathStarted();
  manager.Stop();
  EXPECT_EQ(vpn.close_tunnel_calls(), 2);
  EXPECT_FALSE(manager.IsTunnelActive());
  EXPECT_TRUE(
      HasLogLine(logs, absl::LogSeverity::kInfo, "TunnelManager stopping"));
  // The data path no longer counts as active, and the description is still
  // there.
  ASSERT_TRUE(manager.RecreateTunnelIfNeeded().ok());
  // Safe disconnect is on, the tunnel is down and the description survived Stop, so the recreate
  // makes the second create.
  EXPECT_EQ(vpn.create_tunnel_calls(), 2);
}

TEST(TunnelManagerTest, DestructorClosesATunnelStillUp) {
  vt_testing::ScopedLogCapture logs;
  FakeVpnService vpn;
  {
    TunnelManager manager(&vpn, true);
    ASSERT_TRUE(manager.EnsureTunnelIsUp(Tunnel()).ok());
  }
  EXPECT_EQ(vpn.close_tunnel_calls(), 1);
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kWarning,
                         "TunnelManager destroyed while tunnel is still up."));
  { TunnelManager manager(&vpn, true); }
  EXPECT_EQ(vpn.close_tunnel_calls(), 1);
}

TEST(TunnelManagerTest, IsTunnelActiveLogsEveryCall) {
  vt_testing::ScopedLogCapture logs;
  FakeVpnService vpn;
  TunnelManager manager(&vpn, false);
  // Checked before any tunnel exists, so the not-active line is logged.
  EXPECT_FALSE(manager.IsTunnelActive());
  ASSERT_TRUE(manager.EnsureTunnelIsUp(Tunnel()).ok());
  EXPECT_TRUE(manager.IsTunnelActive());
  EXPECT_TRUE(
      HasLogLine(logs, absl::LogSeverity::kInfo, "Tunnel is not active"));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo, "Tunnel is active"));
}

TEST(TunFdDataEquivTest, ComparesPresenceValuesAndOrder) {
  struct Case {
    std::string name;
    void (*change)(TunFdData*);
    bool equal;
  };
  // Each change is applied to a fresh Tunnel() and compared in both argument orders to check
  // symmetry. Setting mtu or session_name counts as a change even at the value an unset field
  // reads as.
  const Case cases[] = {
      {"unchanged", [](TunFdData*) {}, true},
      {"mtu set to its default", [](TunFdData* t) { t->set_mtu(1280); }, false},
      {"mtu value", [](TunFdData* t) { t->set_mtu(1395); }, false},
      {"session name set empty", [](TunFdData* t) { t->set_session_name(""); },
       false},
      // These compare by value: an explicit default equals an absent field.
      {"is_metered false", [](TunFdData* t) { t->set_is_metered(false); },
       true},
      {"is_metered true", [](TunFdData* t) { t->set_is_metered(true); }, false},
      {"send buffer default",
       [](TunFdData* t) { t->set_send_buffer_size(4194304); }, true},
      {"receive buffer", [](TunFdData* t) { t->set_receive_buffer_size(1); },
       false},
      {"address order",
       [](TunFdData* t) {
         t->mutable_tunnel_ip_addresses()->SwapElements(0, 1);
       },
       false},
      {"extra dns", [](TunFdData* t) { t->add_tunnel_dns_addresses(); }, false},
      {"dns prefix",
       [](TunFdData* t) { t->mutable_tunnel_dns_addresses(0)->set_prefix(24); },
       false},
      {"dns family",
       [](TunFdData* t) {
         t->mutable_tunnel_dns_addresses(0)->set_ip_family(
             TunFdData::IpRange::IPV6);
       },
       false},
  };
  for (const Case& c : cases) {
    TunFdData changed = Tunnel();
    c.change(&changed);
    EXPECT_EQ(utils::TunFdDataEquiv(Tunnel(), changed), c.equal) << c.name;
    EXPECT_EQ(utils::TunFdDataEquiv(changed, Tunnel()), c.equal) << c.name;
  }
}

TEST(IpRangeEquivTest, IgnoresPresence) {
  TunFdData::IpRange absent;
  TunFdData::IpRange explicit_defaults;
  explicit_defaults.set_ip_family(TunFdData::IpRange::UNKNOWN);
  explicit_defaults.set_ip_range("");
  explicit_defaults.set_prefix(0);
  // Values match field by field, so explicit defaults equal an empty entry.
  EXPECT_TRUE(utils::IpRangeEquiv(absent, explicit_defaults));
  EXPECT_FALSE(
      utils::IpRangeEquiv(Range(TunFdData::IpRange::IPV4, "10.0.0.1", 32),
                          Range(TunFdData::IpRange::IPV4, "10.0.0.2", 32)));
}

}  // namespace
}  // namespace privacy::tundra
