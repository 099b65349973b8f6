/*
 * Checks the uptime trackers, the telemetry manager and the snapshot against a FixedClock that the
 * tests move by hand, so every expected time can be worked out from the event times. The manager
 * is driven by a table of timed events, each kCollect event yielding one snapshot compared field
 * by field. The warnings the manager logs are checked through a log capture, and the engine record
 * is checked for which of its fields reach the snapshot and how the description prints them.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTelemetry.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnClock.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTelemetryManager.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTestFakes.h"
#include "iPhone/Shared/Zarn/Classes/ZarnUptimeTracker.h"
#include "testing/log_capture.h"

namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::zarn_testing::FixedClock;

// The clock starts at 0 seconds; each test moves it with Set before the calls it times.
class TelemetryTest : public ::testing::Test {
 protected:
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
};

TEST_F(TelemetryTest, UptimeTrackerAddsUpIntervalsAndRestartsAtCollection) {
  ZarnUptimeTracker tracker(clock_);
  clock_->Set(10);
  tracker.start();
  clock_->Set(12);
  tracker.start();  // a second start changes nothing
  clock_->Set(15);
  tracker.stop();
  tracker.stop();
  clock_->Set(20);
  tracker.start();
  clock_->Set(23);
  // The second start at 12 is ignored, so 10 to 15 gives 5, and the running interval 20 to 23 adds
  // 3.
  EXPECT_DOUBLE_EQ(tracker.collectDuration(), 8);  // 5 + 3 so far
  clock_->Set(24.5);
  // The collection at 23 restarted the running interval, so only 24.5 minus 23 is left.
  EXPECT_DOUBLE_EQ(tracker.collectDuration(), 1.5);  // since the collection
  tracker.stop();
  clock_->Set(30);
  // The tracker stopped at 24.5, right after the previous collection, so nothing accrues until 30.
  EXPECT_DOUBLE_EQ(tracker.collectDuration(), 0);
}

TEST_F(TelemetryTest, DurationTrackerKeepsNonZeroIntervals) {
  ZarnUptimeDurationTracker tracker(clock_);
  tracker.start();
  clock_->Set(2);
  tracker.stop();
  tracker.start();
  tracker.stop();  // zero length: not kept
  clock_->Set(5);
  tracker.start();
  clock_->Set(9);
  // Intervals 0 to 2 and 5 to 9 are kept; the second is still running and is cut at the
  // collection.
  EXPECT_THAT(tracker.collectDurations(), ElementsAre(2, 4));
  clock_->Set(10);
  tracker.stop();
  // The interval cut at 9 goes on and ends at 10, giving 1; the next collection finds nothing.
  EXPECT_THAT(tracker.collectDurations(), ElementsAre(1));
  EXPECT_THAT(tracker.collectDurations(), IsEmpty());
}

TEST_F(TelemetryTest, ServiceUptimeWithAFixedClock) {
  ZarnTelemetryManager manager(clock_);
  clock_->Set(10);
  manager.notifyStarted();
  clock_->Set(25);
  manager.notifyStopped();
  clock_->Set(40);
  std::shared_ptr<const ZarnTelemetry> telemetry =
      manager.collect(privacy::tundra::TundraTelemetry());
  // Only the span from 10 to 25 counts; the stopped service adds nothing up to the collection at
  // 40.
  EXPECT_DOUBLE_EQ(telemetry->zarnServiceUptime(), 15);
  // With no connection or network events, those trackers never started.
  EXPECT_DOUBLE_EQ(telemetry->zarnConnectionUptime(), 0);
  EXPECT_DOUBLE_EQ(telemetry->networkUptime(), 0);
  EXPECT_EQ(telemetry->disconnectionCount(), 0);
}

// One event at one time.
struct Event {
  double at;
  enum Kind {
    kStarted,
    kStopped,
    kConnected,
    kDisconnected,
    kNetworkUp,
    kNetworkDown,
    kCollect
  } kind;
};

// Expected values in the order of the snapshot getters: service, connection and network uptime,
// the disconnection durations and the count.
struct Snapshot {
  double service, connection, network;
  std::vector<double> disconnections;
  int64_t count;
};

struct Case {
  std::string name;
  std::vector<Event> events;
  // One per kCollect event.
  std::vector<Snapshot> snapshots;
  std::vector<std::string> log_lines;
};

TEST_F(TelemetryTest, ManagerEventTable) {
  using E = Event;
  // In the third case network uptime is 0 to 3 plus 6 to 10, which is 7, and connection uptime is
  // 1 to 2 plus 8 to 10, which is 3. In the fourth case no network ever came up, yet the
  // disconnection at 2 starts the duration until the network-down event at 5, giving 3.
  const std::vector<Case> cases = {
      {"connected time up to a collection, then only since it",
       {{0, E::kStarted},
        {0, E::kNetworkUp},
        {5, E::kConnected},
        {20, E::kCollect},
        {30, E::kCollect}},
       {{20, 15, 20, {}, 0}, {10, 10, 10, {}, 0}},
       {}},
      {"two disconnections without a connection count once",
       {{0, E::kStarted},
        {0, E::kNetworkUp},
        {1, E::kConnected},
        {2, E::kDisconnected},
        {4, E::kDisconnected},
        {7, E::kConnected},
        {8, E::kCollect}},
       {{8, 2, 8, {5}, 1}},
       {}},
      {"disconnection time counts only while a network is there",
       {{0, E::kStarted},
        {0, E::kNetworkUp},
        {1, E::kConnected},
        {2, E::kDisconnected},
        {3, E::kNetworkDown},
        {6, E::kNetworkUp},
        {8, E::kConnected},
        {10, E::kCollect}},
       {{10, 3, 7, {1, 2}, 1}},
       {}},
      {"a disconnection with no network still starts the duration",
       {{0, E::kStarted},
        {1, E::kConnected},
        {2, E::kDisconnected},
        {5, E::kNetworkDown},
        {9, E::kCollect}},
       {{9, 1, 0, {3}, 1}},
       {}},
      {"a running disconnection is cut at a collection and goes on",
       {{0, E::kStarted},
        {0, E::kNetworkUp},
        {1, E::kConnected},
        {2, E::kDisconnected},
        {4, E::kCollect},
        {7, E::kConnected},
        {9, E::kCollect}},
       {{4, 1, 4, {2}, 1}, {5, 2, 5, {3}, 0}},
       {}},
      {"a stop while connected keeps the connection tracker counting",
       {{0, E::kStarted},
        {1, E::kConnected},
        {5, E::kStopped},
        {9, E::kCollect}},
       {{5, 8, 0, {}, 0}},
       {"Zarn was marked as stopped, even though it's still connected. "
        "Marking disconnected."}},
      {"events while not running are logged",
       {{0, E::kConnected},
        {1, E::kNetworkUp},
        {2, E::kNetworkDown},
        {3, E::kCollect}},
       {{0, 3, 1, {}, 0}},
       {"Zarn was marked as connected even though the service is not "
        "running.",
        "Zarn was marked as network available, but not marked as running.",
        "Zarn was marked as network unavailable, but not marked as "
        "running."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so one case's warnings cannot satisfy or spoil another's checks.
    vt_testing::ScopedLogCapture logs;
    // A new manager per case while the clock is shared; each case sets the clock before every
    // event.
    ZarnTelemetryManager manager(clock_);
    std::vector<std::shared_ptr<const ZarnTelemetry>> collected;
    for (const Event& event : c.events) {
      clock_->Set(event.at);
      switch (event.kind) {
        case E::kStarted:
          manager.notifyStarted();
          break;
        case E::kStopped:
          manager.notifyStopped();
          break;
        case E::kConnected:
          manager.notifyConnected();
          break;
        case E::kDisconnected:
          manager.notifyDisconnected();
          break;
        case E::kNetworkUp:
          manager.notifyNetworkAvailable();
          break;
        case E::kNetworkDown:
          manager.notifyNetworkUnavailable();
          break;
        case E::kCollect:
          collected.push_back(
              manager.collect(privacy::tundra::TundraTelemetry()));
          break;
      }
    }
    ASSERT_EQ(collected.size(), c.snapshots.size());
    for (size_t i = 0; i < collected.size(); ++i) {
      SCOPED_TRACE(absl::StrCat("collection ", i));
      const Snapshot& want = c.snapshots[i];
      EXPECT_DOUBLE_EQ(collected[i]->zarnServiceUptime(), want.service);
      // In the stop case connection time runs from 1 to the collection at 9, which is 8, while
      // service time ends at the stop at 5.
      EXPECT_DOUBLE_EQ(collected[i]->zarnConnectionUptime(), want.connection);
      EXPECT_DOUBLE_EQ(collected[i]->networkUptime(), want.network);
      // In the case of a disconnection cut at collection, the first snapshot holds 2 to 4 and the
      // second holds 4 to 7, the same outage going on.
      EXPECT_EQ(collected[i]->disconnectionDurations(), want.disconnections);
      EXPECT_EQ(collected[i]->disconnectionCount(), want.count);
    }
    for (const std::string& line : c.log_lines) {
      // The expected text puts the manager's description in brackets, matching the "[%@]" prefix
      // the manager passes to ZarnLog.
      EXPECT_TRUE(
          logs.Contains(absl::StrCat("[", manager.description(), "] ", line)))
          << line;
    }
    // Every warning the manager logs starts with "Zarn was marked", so counting that text shows
    // none was logged.
    if (c.log_lines.empty()) {
      EXPECT_EQ(logs.Count("Zarn was marked"), 0);
    }
  }
}

// Builds a protobuf duration from separate seconds and nanoseconds.
google::protobuf::Duration Duration(int64_t seconds, int32_t nanos) {
  google::protobuf::Duration duration;
  duration.set_seconds(seconds);
  duration.set_nanos(nanos);
  return duration;
}

TEST_F(TelemetryTest, SnapshotCarriesTheEngineRecord) {
  privacy::tundra::TundraTelemetry engine;
  *engine.add_auth_latency() = Duration(0, 500000000);
  *engine.add_auth_latency() = Duration(1, 250000000);
  *engine.add_oauth_latency() = Duration(2, 0);
  *engine.add_ulmet_latency() = Duration(0, 100000000);
  *engine.add_egress_latency() = Duration(3, 500000000);
  engine.set_successful_rekeys(4);
  engine.set_network_switches(2);
  // The snapshot has no getter for this counter, so the field is set only to show that it does not
  // reach the snapshot.
  engine.set_control_plane_failures(9);  // not carried
  ZarnTelemetry telemetry(engine, 15, 10.5, 12, {3, 0.25}, 2);
  EXPECT_THAT(telemetry.authLatency(), ElementsAre(0.5, 1.25));
  EXPECT_THAT(telemetry.oauthLatency(), ElementsAre(2));
  // 100000000 nanoseconds converts to a double that need not equal the literal 0.1 bit for bit, so
  // a tolerant matcher is used.
  EXPECT_THAT(telemetry.ulmetLatency(), ElementsAre(DoubleEq(0.1)));
  EXPECT_THAT(telemetry.egressLatency(), ElementsAre(3.5));
  EXPECT_EQ(telemetry.successfulRekeys(), 4);
  EXPECT_EQ(telemetry.networkSwitches(), 2);
  // Latencies and disconnection durations print in shortest form joined by commas, while the three
  // uptimes print with six decimals.
  EXPECT_EQ(telemetry.description(),
            absl::StrCat("<ZarnTelemetry: ", platform::AddressText(&telemetry),
                         "; authLatency:0.5,1.25 oauthLatency:2 "
                         "ulmetLatency:0.1 egressLatency:3.5 "
                         "networkSwitches:2 successfulRekeys:4 "
                         "serviceUptime:15.000000 connectionUptime:10.500000 "
                         "networkUptime:12.000000 "
                         "disconnectionDurations:3,0.25 "
                         "disconnectionCount:2>"));
  // Negative seconds and negative nanoseconds add up: -1 plus -0.5 gives -1.5.
  EXPECT_DOUBLE_EQ(
      ZarnTelemetry::convertDurationToNSNumber(Duration(-1, -500000000)), -1.5);
}

}  // namespace
