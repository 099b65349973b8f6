/*
 * Tests for SessionManager, driven through the fake engine (scripted HTTP fetcher, fake VPN
 * service, manual timer, fake clock) set up by FakeEngineTest. Each EstablishSession call builds a
 * data path on a looper named after the number it is given, then starts a session that reports to
 * the receiver registered on the manager. A second establishment ends the live session first, and
 * so does destroying the manager. The IP geo level is read from the config, can be changed at run
 * time, and only reaches sessions built after the change. The death test pins down the order in
 * which the constructor checks its collaborators.
 */
#include "privacy/net/tundra/session_manager.h"

#include <memory>
#include <optional>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/session_test_util.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/tunnel_manager.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/control_plane/fake_control_plane.h"
#include "testing/engine/fake_clock.h"
#include "testing/engine/fake_oauth.h"
#include "testing/engine/fake_vpn_service.h"
#include "testing/engine/log_lines.h"
#include "testing/engine/manual_timer.h"
#include "testing/engine/scripted_http_fetcher.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::FakeOAuth;
using ::privacy::tundra::fakes::FakeVpnService;
using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::tundra::fakes::ManualTimer;
using ::privacy::tundra::fakes::ScriptedHttpFetcher;
using ::privacy::tundra::testing::FakeEngineTest;
using ::privacy::tundra::testing::RecordingSessionReceiver;
using ::privacy::tundra::testing::WifiNetwork;
using ::testing::ElementsAre;

class SessionManagerTest : public FakeEngineTest {
 protected:
  // The tunnel manager and the manager share the fixture's fake VPN service, so the tests can
  // inspect the data paths and tunnels that either one asks for.
  SessionManagerTest()
      : tunnel_manager_(&vpn_, /*safe_disconnect_enabled=*/false),
        notification_looper_("Tundra Looper") {}

  // The receiver is registered before any session exists, so the events of the first session are
  // recorded too.
  std::unique_ptr<SessionManager> MakeManager() {
    auto manager = std::make_unique<SessionManager>(
        config_, &fetcher_, &timer_manager_, &vpn_, &oauth_, &tunnel_manager_,
        &notification_looper_, &clock_);
    manager->RegisterNotificationInterface(&receiver_);
    return manager;
  }

  TunnelManager tunnel_manager_;
  RecordingSessionReceiver receiver_;
  utils::LooperThread notification_looper_;
};

TEST_F(SessionManagerTest, EstablishBuildsASessionOnANumberedLooper) {
  std::unique_ptr<SessionManager> manager = MakeManager();
  EXPECT_FALSE(manager->session().has_value());
  vt_testing::ScopedLogCapture logs;
  // Session number 0 picks the looper name "Session Looper 0", and the log line names the session
  // by the same number.
  manager->EstablishSession(0, &tunnel_manager_, WifiNetwork());

  ASSERT_TRUE(manager->session().has_value());
  ASSERT_EQ(vpn_.datapaths_built(), 1);
  EXPECT_EQ(vpn_.datapath(0)->looper()->name(), "Session Looper 0");
  EXPECT_EQ(vpn_.datapath(0)->timer_manager(), &timer_manager_);
  // With no geo level set at run time, the session's data path gets the config's level, which is
  // COUNTRY here.
  EXPECT_EQ(vpn_.datapath(0)->config().ip_geo_level(), privacy::zarn::COUNTRY);
  EXPECT_TRUE(logs.Contains("Creating 0 session"));

  // The session reports to the registered receiver and switches to the
  // network it was given.
  ASSERT_TRUE(receiver_.WaitForCount(1));
  EXPECT_THAT(receiver_.names(), ElementsAre("ControlPlaneConnected"));
  EXPECT_TRUE(vpn_.datapath(0)->WaitForSwitchNetworkCalls(1));
  // Ends the session inside the test, while the fakes it reports to are still alive.
  manager->TerminateSession(false);
}

TEST_F(SessionManagerTest, SecondEstablishmentEndsTheFirstSession) {
  std::unique_ptr<SessionManager> manager = MakeManager();
  manager->EstablishSession(0, &tunnel_manager_, std::nullopt);
  vt_testing::ScopedLogCapture logs;
  // The first session is never terminated by the test, so establishing number 1 has to end it
  // before building the new data path.
  manager->EstablishSession(1, &tunnel_manager_, std::nullopt);

  EXPECT_TRUE(logs.Contains("Session is not terminated, terminating it now."));
  EXPECT_FALSE(vpn_.datapath(0)->alive());
  // The check asks for at least one Stop call rather than exactly one.
  EXPECT_GE(vpn_.datapath(0)->stop_calls(), 1);
  EXPECT_EQ(vpn_.datapath(1)->looper()->name(), "Session Looper 1");
  EXPECT_TRUE(vpn_.datapath(1)->alive());
}

TEST_F(SessionManagerTest, TerminateWithoutSessionStillTellsTheTunnelManager) {
  std::unique_ptr<SessionManager> manager = MakeManager();
  manager->EstablishSession(0, &tunnel_manager_, std::nullopt);
  // After this call the manager holds no session and the first data path is stopped.
  manager->TerminateSession(false);
  EXPECT_FALSE(manager->session().has_value());
  EXPECT_FALSE(vpn_.datapath(0)->alive());

  vt_testing::ScopedLogCapture logs;
  // A second termination finds no session and logs an error, yet it still reaches the tunnel
  // manager, as the following log line shows.
  manager->TerminateSession(true);
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kError,
                         "Session is not created.. Not terminating"));
  EXPECT_TRUE(logs.Contains("TunnelManager registered terminating session"));
}

TEST_F(SessionManagerTest, NewIpGeoLevelAppliesToTheNextSessionOnly) {
  std::unique_ptr<SessionManager> manager = MakeManager();
  EXPECT_EQ(manager->GetIpGeoLevel(), privacy::zarn::COUNTRY);
  // Setting the level it already has reports no change.
  EXPECT_FALSE(manager->UpdateIpGeoLevel(privacy::zarn::COUNTRY));

  manager->EstablishSession(0, &tunnel_manager_, std::nullopt);
  // The change is reported and read back at once, but the live session keeps the level it was
  // built with.
  EXPECT_TRUE(manager->UpdateIpGeoLevel(privacy::zarn::CITY));
  EXPECT_EQ(manager->GetIpGeoLevel(), privacy::zarn::CITY);
  EXPECT_EQ(vpn_.datapath(0)->config().ip_geo_level(), privacy::zarn::COUNTRY);

  // The changed level shows up only in a data path built after the change.
  manager->EstablishSession(1, &tunnel_manager_, std::nullopt);
  EXPECT_EQ(vpn_.datapath(1)->config().ip_geo_level(), privacy::zarn::CITY);
}

TEST_F(SessionManagerTest, DiagnosticsComeFromTheCurrentSession) {
  std::unique_ptr<SessionManager> manager = MakeManager();
  TundraDebugInfo debug_info;
  TundraTelemetry telemetry;
  // Without a session, both calls leave their protos empty: no session section in the debug info,
  // no network_switches in the telemetry.
  manager->GetDebugInfo(&debug_info);
  manager->CollectTelemetry(&telemetry);
  EXPECT_FALSE(debug_info.has_session());
  EXPECT_FALSE(telemetry.has_network_switches());

  manager->EstablishSession(0, &tunnel_manager_, std::nullopt);
  // Waits for ControlPlaneConnected, so the debug info below is read from a connected session.
  ASSERT_TRUE(receiver_.WaitForCount(1));
  manager->GetDebugInfo(&debug_info);
  manager->CollectTelemetry(&telemetry);
  EXPECT_EQ(debug_info.session().state(), "kConnected");
  EXPECT_TRUE(debug_info.has_auth());
  EXPECT_TRUE(debug_info.has_egress());
  EXPECT_TRUE(telemetry.has_network_switches());
}

TEST_F(SessionManagerTest, DestroyingTheManagerEndsALiveSession) {
  std::unique_ptr<SessionManager> manager = MakeManager();
  manager->EstablishSession(0, &tunnel_manager_, std::nullopt);
  // Destroying a manager with a live session stops that session's data path without an explicit
  // TerminateSession.
  manager.reset();
  EXPECT_FALSE(vpn_.datapath(0)->alive());
}

// Each case fills in one more collaborator than the one before, so the failing check names the
// first null pointer that is tested. The expected messages show the tunnel manager being checked
// before the VPN service, even though it comes later in the argument list.
TEST(SessionManagerDeathTest, NullCollaboratorsAreFatalInOrder) {
  TundraConfig config;
  FakeVpnService vpn;
  ManualTimer timer;
  TimerManager timer_manager(&timer);
  ScriptedHttpFetcher fetcher;
  FakeOAuth oauth;
  TunnelManager tunnel_manager(&vpn, false);
  utils::LooperThread looper("Tundra Looper");
  EXPECT_DEATH(SessionManager(config, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &looper),
               "http_fetcher");
  EXPECT_DEATH(SessionManager(config, &fetcher, nullptr, nullptr, nullptr,
                              nullptr, &looper),
               "timer_manager");
  EXPECT_DEATH(SessionManager(config, &fetcher, &timer_manager, nullptr,
                              nullptr, nullptr, &looper),
               "tunnel_manager");
  EXPECT_DEATH(SessionManager(config, &fetcher, &timer_manager, nullptr,
                              nullptr, &tunnel_manager, &looper),
               "vpn_service");
  EXPECT_DEATH(SessionManager(config, &fetcher, &timer_manager, &vpn, nullptr,
                              &tunnel_manager, &looper),
               "oauth");
}

}  // namespace
}  // namespace privacy::tundra
