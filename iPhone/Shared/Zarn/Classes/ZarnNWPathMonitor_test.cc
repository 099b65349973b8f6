/*
 * Checks when the path monitor tells its delegate about a network and when it stays silent, using
 * a fake path source in place of the system's. A table of rows each sets a starting path, starts a
 * fresh monitor, then feeds further paths one at a time, draining the main queue after each. Each
 * row compares the recorded callbacks in exact order and looks for expected log lines. Separate
 * tests cover restarting, releasing the monitor or its delegate, the default path source, and the
 * text that logPath writes.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnNWPathMonitor.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/main_queue.h"
#include "platform/network/fake_path_source.h"
#include "privacy/net/tundra/utils/ip_range.h"
#include "testing/log_capture.h"

namespace {

using ::platform::InterfaceType;
using ::platform::NetworkPath;
using ::platform::PathStatus;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Records each delegate callback as text, in arrival order, and checks that every callback runs on
// the main queue.
class RecordingDelegate : public ZarnNWPathMonitorDelegate {
 public:
  void NWPathMonitorDidDetectNetwork(
      ZarnNWPathMonitor* monitor,
      privacy::tundra::NetworkInfo network) override {
    EXPECT_TRUE(platform::Queue::Main()->IsCurrent());
    // NetworkInfoDebugString produces the same text as the k constants below, so expectations
    // compare plain strings.
    events.push_back(privacy::tundra::utils::NetworkInfoDebugString(network));
  }
  void NWPathMonitorDidDetectNoNetwork(ZarnNWPathMonitor* monitor) override {
    EXPECT_TRUE(platform::Queue::Main()->IsCurrent());
    events.push_back("no network");
  }
  std::vector<std::string> events;
};

NetworkPath Wifi(bool v4, bool v6) {
  return platform::SatisfiedPath(InterfaceType::kWifi, v4, v6);
}
NetworkPath Wired(bool v4, bool v6) {
  return platform::SatisfiedPath(InterfaceType::kWired, v4, v6);
}
NetworkPath Cellular(bool v4, bool v6) {
  return platform::SatisfiedPath(InterfaceType::kCellular, v4, v6);
}
NetworkPath Unsatisfied() {
  return platform::PathWithStatus(PathStatus::kUnsatisfied);
}
NetworkPath Satisfiable() {
  return platform::PathWithStatus(PathStatus::kSatisfiable);
}

// Debug strings the delegate records for each detected network, by interface type and address
// families.
constexpr char kWifiBoth[] = "NetworkInfo{type = WIFI, family = V4V6}";
constexpr char kWifiV4[] = "NetworkInfo{type = WIFI, family = V4}";
constexpr char kWifiV6[] = "NetworkInfo{type = WIFI, family = V6}";
constexpr char kCellularBoth[] = "NetworkInfo{type = CELLULAR, family = V4V6}";
// A wired path prints its type as unset, as the "Wi-Fi, then a wired network" row shows.
constexpr char kWiredV4[] = "NetworkInfo{type = <UNSET>, family = V4}";

// One table row: options for the monitor, the paths the source reports, the callbacks expected in
// exact order, and log lines that must each appear somewhere in the capture. An empty log list
// checks no log at all.
struct Case {
  std::string name;
  platform::Value::Dictionary options;
  // The system's path at start, then its changes.
  std::vector<NetworkPath> paths;
  std::vector<std::string> events;
  std::vector<std::string> log_lines;
};

class ZarnNWPathMonitorTest : public ::testing::Test {
 protected:
  // Drains the main queue so that deliveries queued by one test cannot reach the next.
  void TearDown() override { platform::Queue::Main()->Drain(); }

  // One fake source per test, shared by all rows of the table. Each row sets its own first path
  // before it creates its monitor.
  std::shared_ptr<platform::FakePathSource> source_ =
      std::make_shared<platform::FakePathSource>();
};

TEST_F(ZarnNWPathMonitorTest, PathChangeTable) {
  // Reading a row: "gaining one is not" starts at V4 only and then reports V4V6. The monitor sees
  // the added family as no significant change, so only kWifiV4 is recorded. With
  // respectAllNetworkSwitches set to true or 1 the second path is reported too, but the text "YES"
  // does not turn it on.
  const std::vector<Case> cases = {
      {"losing an address family is a change",
       {},
       {Wifi(true, true), Wifi(true, false)},
       {kWifiBoth, kWifiV4},
       {"Network is sufficiently different. Notifying Tundra."}},
      {"gaining one is not",
       {},
       {Wifi(true, false), Wifi(true, true)},
       {kWifiV4},
       {"Network has not changed significantly. Ignoring change."}},
      {"unless every switch counts",
       {{"respectAllNetworkSwitches", true}},
       {Wifi(true, false), Wifi(true, true)},
       {kWifiV4, kWifiBoth},
       {"Network has not changed significantly but reconnect anyway."}},
      {"the same network again counts too, when every switch counts",
       {{"respectAllNetworkSwitches", 1}},
       {Wifi(true, false), Wifi(true, false)},
       {kWifiV4, kWifiV4},
       {}},
      {"the text YES is not a true number",
       {{"respectAllNetworkSwitches", "YES"}},
       {Wifi(true, false), Wifi(true, true)},
       {kWifiV4},
       {}},
      {"switching families is a change",
       {},
       {Wifi(true, false), Wifi(false, true)},
       {kWifiV4, kWifiV6},
       {}},
      {"Wi-Fi, then a wired network",
       {},
       {Wifi(true, true), Wired(true, false)},
       {kWifiBoth, kWiredV4},
       {}},
      {"Wi-Fi, then cellular",
       {},
       {Wifi(true, true), Cellular(true, true)},
       {kWifiBoth, kCellularBoth},
       {}},
      {"no network before any network is not reported",
       {},
       {Unsatisfied(), Wifi(true, true)},
       {kWifiBoth},
       {}},
      {"a satisfiable path keeps the current network",
       {},
       {Wifi(true, true), Satisfiable(), Wifi(true, true)},
       {kWifiBoth},
       {}},
      {"a loss is reported once",
       {},
       {Wifi(true, true), Unsatisfied(), Unsatisfied(), Wifi(true, true)},
       {kWifiBoth, "no network", kWifiBoth},
       {"Notifying Tundra that network is no longer available."}},
      {"a satisfied path without address families reads as both",
       {},
       {Wifi(false, false)},
       {"NetworkInfo{type = WIFI, family = <UNSET>}"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is per row, so a log line written by an earlier row cannot satisfy a later row's
    // check.
    vt_testing::ScopedLogCapture logs;
    // The first path is set before startMonitor, so it is what the monitor reports first.
    source_->SetPath(c.paths.front());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto monitor = std::make_shared<ZarnNWPathMonitor>(c.options, source_);
    monitor->setDelegate(delegate);
    monitor->startMonitor();
    // Drains after the start and after each change, so each path's delivery lands before the next
    // path replaces it.
    platform::Queue::Main()->Drain();
    for (size_t i = 1; i < c.paths.size(); ++i) {
      source_->SetPath(c.paths[i]);
      platform::Queue::Main()->Drain();
    }
    // ElementsAreArray requires the exact count and order, so an extra or repeated report fails
    // the row.
    EXPECT_THAT(delegate->events, ElementsAreArray(c.events));
    for (const std::string& line : c.log_lines) {
      EXPECT_TRUE(logs.Contains(line)) << line;
    }
    // Stopping keeps this row's monitor from hearing later rows' paths on the shared source.
    monitor->stopMonitor();
  }
}

TEST_F(ZarnNWPathMonitorTest, RestartingForgetsTheCurrentNetwork) {
  source_->SetPath(Wifi(true, true));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto monitor = std::make_shared<ZarnNWPathMonitor>(
      platform::Value::Dictionary{}, source_);
  monitor->setDelegate(delegate);
  monitor->startMonitor();
  platform::Queue::Main()->Drain();

  monitor->stopMonitor();
  source_->SetPath(Unsatisfied());  // not heard: stopped
  platform::Queue::Main()->Drain();
  // Only the report from the first start is recorded.
  EXPECT_THAT(delegate->events, ElementsAre(kWifiBoth));

  source_->SetPath(Wifi(true, true));
  monitor->startMonitor();  // the same network is new again
  platform::Queue::Main()->Drain();
  // After a restart the monitor reports the network it sees, even though it equals the one it had
  // before the stop.
  EXPECT_THAT(delegate->events, ElementsAre(kWifiBoth, kWifiBoth));
}

TEST_F(ZarnNWPathMonitorTest, ReleasingTheMonitorOrItsDelegateEndsReports) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto monitor = std::make_shared<ZarnNWPathMonitor>(
      platform::Value::Dictionary{}, source_);
  monitor->setDelegate(delegate);
  monitor->startMonitor();
  // The path is set after startMonitor but before any drain, so its delivery is still queued when
  // the monitor is released.
  source_->SetPath(Wifi(true, true));
  monitor.reset();  // queued paths find no monitor
  platform::Queue::Main()->Drain();
  EXPECT_THAT(delegate->events, IsEmpty());

  // The second half reuses the source, which still holds the Wi-Fi path set above.
  monitor = std::make_shared<ZarnNWPathMonitor>(platform::Value::Dictionary{},
                                                source_);
  monitor->setDelegate(delegate);
  monitor->startMonitor();
  delegate.reset();
  platform::Queue::Main()->Drain();  // reported to nobody, without harm
  monitor->stopMonitor();
}

TEST_F(ZarnNWPathMonitorTest, UsesTheDefaultPathSource) {
  // Installs source_ as the default, so the constructor that takes only options picks it up.
  platform::ScopedDefaultPathSource installed(source_);
  source_->SetPath(Cellular(false, true));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto monitor =
      std::make_shared<ZarnNWPathMonitor>(platform::Value::Dictionary{});
  monitor->setDelegate(delegate);
  monitor->startMonitor();
  platform::Queue::Main()->Drain();
  // A cellular path with only IPv6 yields family V6.
  EXPECT_THAT(delegate->events,
              ElementsAre("NetworkInfo{type = CELLULAR, family = V6}"));
  monitor->stopMonitor();
}

TEST_F(ZarnNWPathMonitorTest, LogsThePathInterfacesAndGateways) {
  // Wifi(true, true) already carries an interface, which the expected text prints as interface 2,
  // wifi0. The test adds a wired one at index 9.
  NetworkPath path = Wifi(true, true);
  path.interfaces.push_back(
      {.index = 9, .name = "eth0", .type = InterfaceType::kWired});
  // One gateway of each endpoint kind. A default-constructed endpoint prints as invalid.
  path.gateways = {
      platform::PathEndpoint::Address("192.0.2.1", 0),
      platform::PathEndpoint::Host("gw.test", 53),
      platform::PathEndpoint::Url("https://gw.test/"),
      platform::PathEndpoint(),
  };
  platform::PathEndpoint bonjour;
  // A bonjour endpoint with no fields set prints with empty brackets.
  bonjour.type = platform::PathEndpoint::Type::kBonjourService;
  path.gateways.push_back(bonjour);
  vt_testing::ScopedLogCapture logs;
  ZarnNWPathMonitor::logPath(path);
  // All the output is one log entry: the description line, then one indented line per interface,
  // then one per endpoint, in insertion order.
  EXPECT_THAT(
      logs.texts(),
      ElementsAre(absl::StrCat(
          "Path changed: ", path.description(), "\n",
          "  interface 2: wifi0 (wifi)\n", "  interface 9: eth0 (wired)\n",
          "  endpoint: address<192.0.2.1:0>\n",
          "  endpoint: host<gw.test:53>\n",
          "  endpoint: url<https://gw.test/>\n", "  endpoint: invalid\n",
          "  endpoint: bonjour<>\n")));
}

}  // namespace
