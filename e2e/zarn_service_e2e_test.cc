// The client end to end: ZarnService with its real adapters against the fake
// service, over real HTTP and UDP on loopback. Every timer of the client runs
// on a virtual dispatch clock, which the tests move on only when the client
// has to wait for one (a rekey check, a connecting deadline, a back-off), so
// that nothing sleeps for a time-out; network events happen in real time.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/log/log_sink_registry.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "e2e/zarn_client.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/zarn_test_util.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/network/fake_path_source.h"
#include "testing/engine/engine_threads.h"
#include "testing/fake_service/fake_service.h"
#include "testing/log_capture.h"

namespace privacy::tundra::e2e {
namespace {

using ::privacy::tundra::fakes::EngineThreadCount;
using ::privacy::tundra::fakes::FakeService;
using ::privacy::tundra::fakes::FakeServiceOptions;
using ::privacy::tundra::fakes::WaitForEngineThreadCount;
using Service = FakeService::Service;
using ::testing::Contains;
using ::testing::Not;

constexpr char kApiKey[] = "e2e-api-key";

int IndexOf(const std::vector<std::string>& events, absl::string_view prefix) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (absl::StartsWith(events[i], prefix)) return static_cast<int>(i);
  }
  return -1;
}

// Runs with the platform data path (true) and the portable one (false).
class ZarnServiceEndToEndTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FakeServiceOptions options;
    options.control_plane.expected_api_key = kApiKey;
    absl::StatusOr<std::unique_ptr<FakeService>> service =
        FakeService::Start(std::move(options));
    ASSERT_TRUE(service.ok()) << service.status();
    service_ = *std::move(service);
    engine_threads_before_ = EngineThreadCount();
  }

  ZarnClient& MakeClient(platform::Value::Dictionary start_options = {}) {
    ZarnClientOptions options;
    options.use_objc_datapath = GetParam();
    options.start_options = std::move(start_options);
    client_ = std::make_unique<ZarnClient>(*service_, std::move(options));
    return *client_;
  }

  // Starts the client and brings it to Connected: the device's first ping
  // makes the egress answer, which the data path waits for. Returns once the
  // client is idle, so that each scenario starts from a settled connection.
  void StartAndConnect() {
    client_->Start();
    ASSERT_TRUE(client_->WaitForEvent("connecting"));
    ASSERT_TRUE(client_->Ping(1));
    ASSERT_TRUE(client_->WaitForEvent("didConnect"));
    ASSERT_TRUE(WaitUntilIdle());
  }

  // Moves the virtual clock on, to one alarm after the other, until `done`
  // holds; `on_step` runs after every move. The clock moves only while the
  // client is idle: no thread waits on the clock (an HTTP request or a UDP
  // session getting ready waits for a real event, and must not time out
  // meanwhile) and nothing was logged for a while (the client is not busy
  // with what the last alarm started, which may start a timer of its own).
  bool AdvanceUntil(
      const std::function<bool()>& done,
      const std::function<void()>& on_step = [] {}) {
    const absl::Time limit = absl::Now() + kSafetyLimit;
    while (!done()) {
      if (absl::Now() > limit) return false;
      if (WaitUntilIdle()) {
        if (done()) break;
        if (std::optional<absl::Time> next = clock_.next_alarm()) {
          clock_.AdvanceTo(*next);
          on_step();
        }
      }
    }
    return true;
  }

  // Moves the virtual clock on by `delta` once the client is idle.
  void AdvanceBy(absl::Duration delta) {
    ASSERT_TRUE(WaitUntilIdle());
    clock_.Advance(delta);
  }

  // Returns once the client has been idle (see AdvanceUntil) for
  // kIdleTime, or false when it never was within the safety limit.
  bool WaitUntilIdle() {
    constexpr absl::Duration kIdleTime = absl::Milliseconds(50);
    const absl::Time limit = absl::Now() + kSafetyLimit;
    uint64_t lines = activity_.lines();
    absl::Time quiet_since = absl::Now();
    while (absl::Now() < limit) {
      absl::SleepFor(absl::Milliseconds(1));
      const uint64_t now_lines = activity_.lines();
      if (now_lines != lines || clock_.waiters() != 0) {
        lines = now_lines;
        quiet_since = absl::Now();
      } else if (absl::Now() - quiet_since >= kIdleTime) {
        return true;
      }
    }
    return false;
  }

  // The reconnection that the back-off of the latest "waitingToReconnect"
  // event stands for: moves the virtual clock on by that back-off and
  // returns once the new session started.
  void ReconnectAfterBackOff() {
    const std::vector<std::string> events = client_->events();
    auto waiting = std::find_if(events.rbegin(), events.rend(), [](auto& e) {
      return absl::StartsWith(e, "waitingToReconnect ");
    });
    ASSERT_NE(waiting, events.rend());
    double seconds = 0;
    ASSERT_TRUE(absl::SimpleAtod(
        absl::string_view(*waiting).substr(strlen("waitingToReconnect ")),
        &seconds));
    const int connecting = client_->CountEvents("connecting");
    AdvanceBy(absl::Seconds(seconds));
    ASSERT_TRUE(client_->WaitForEvent("connecting", connecting + 1));
  }

  // Stops the idle client and checks that the stop was clean: the delegate
  // heard a plain stop, no engine thread is left and nothing was logged as
  // an error meanwhile. (A data path's report still queued for the session
  // when the session's looper stops is refused with an error line by
  // design, so the stop starts once the client is idle.)
  void StopCleanly() {
    ASSERT_TRUE(WaitUntilIdle());
    const size_t logged_before = logs_.entries().size();
    ASSERT_TRUE(client_->Stop());
    EXPECT_EQ(client_->events().back(), "didStop");
    EXPECT_EQ(client_->stop_error(), nullptr);
    EXPECT_FALSE(client_->service().isRunning());
    EXPECT_EQ(WaitForEngineThreadCount(engine_threads_before_),
              engine_threads_before_);
    ExpectNoErrorLoggedSince(logged_before);
  }

  // Nothing was logged as an error after the first `logged_before` lines.
  void ExpectNoErrorLoggedSince(size_t logged_before) {
    const std::vector<vt_testing::CapturedLog> entries = logs_.entries();
    for (size_t i = logged_before; i < entries.size(); ++i) {
      EXPECT_LT(entries[i].severity, absl::LogSeverity::kError)
          << entries[i].text_with_prefix;
    }
  }

  // The device moves to a cellular network and keeps sending pings while the
  // data path fails there, until the session is given up and the client
  // waits to reconnect.
  void MoveNetworkUntilWaitingToReconnect() {
    client_->SetPath(platform::SatisfiedPath(platform::InterfaceType::kCellular,
                                             true, true));
    uint16_t sequence = 100;
    ASSERT_TRUE(AdvanceUntil(
        [&] { return client_->CountEvents("waitingToReconnect") >= 1; },
        [&] { client_->Send(client_->PingRequest(sequence++)); }));
  }

  // Counts every log line, cheaply: how the tests see that the client is
  // busy.
  class LogActivity : public absl::LogSink {
   public:
    LogActivity() { absl::AddLogSink(this); }
    ~LogActivity() override { absl::RemoveLogSink(this); }
    void Send(const absl::LogEntry&) override { lines_.fetch_add(1); }
    uint64_t lines() const { return lines_.load(); }

   private:
    std::atomic<uint64_t> lines_{0};
  };

  // Lives until the process ends: work that the client left behind (a batch
  // still waiting for its sealing tasks, say) may wait on it after the test.
  platform::VirtualClock& clock_ = testing::NewTestClock();
  platform::ScopedDefaultClock default_clock_{clock_};
  vt_testing::ScopedLogCapture logs_;
  LogActivity activity_;
  std::unique_ptr<FakeService> service_;
  int engine_threads_before_ = 0;
  std::unique_ptr<ZarnClient> client_;
};

TEST_P(ZarnServiceEndToEndTest, ConnectsCarriesPingAndUdpAndStopsCleanly) {
  MakeClient();
  const size_t logged_before = logs_.entries().size();
  StartAndConnect();

  const std::vector<std::string> events = client_->events();
  EXPECT_LT(IndexOf(events, "connecting"), IndexOf(events, "didConnect"));
  EXPECT_THAT(events, Not(Contains(::testing::StartsWith("didDisconnect"))));
  EXPECT_THAT(events,
              Not(Contains(::testing::StartsWith("waitingToReconnect"))));

  EXPECT_TRUE(client_->Ping(2));
  EXPECT_TRUE(client_->UdpEcho("through the tunnel"));
  EXPECT_TRUE(client_->UdpEcho(std::string(1200, 'u')));  // near the MTU

  // The whole road was the real one: the OAuth token came from the identity
  // provider, the token the client unblinded verified, and the egress keys
  // that the client derived opened its datagrams.
  EXPECT_GE(service_->requests(Service::kToken), 1);
  EXPECT_EQ(service_->requests(Service::kPublicKey), 1);
  EXPECT_EQ(service_->requests(Service::kAuth), 1);
  EXPECT_EQ(service_->requests(Service::kAddEgress), 1);
  EXPECT_EQ(service_->control_plane().verified_tokens(), 1);
  EXPECT_GE(service_->egress().counters().answered, 4u);
  EXPECT_EQ(service_->egress().counters().unopened, 0u);
  ASSERT_FALSE(client_->provider().settings_requested().empty());

  // Connecting logged no error either.
  ExpectNoErrorLoggedSince(logged_before);
  StopCleanly();
}

TEST_P(ZarnServiceEndToEndTest, RekeyKeepsTrafficFlowing) {
  // A rekey duration under a second: the session counts whole seconds, so
  // the first rekey check after connecting rekeys.
  MakeClient({{"rekeyDuration", platform::Value(0.5)}});
  StartAndConnect();
  EXPECT_EQ(service_->egress().last_opening_generation(), 1);

  // The session checks every 300 s whether to rekey.
  AdvanceBy(absl::Seconds(300));
  ASSERT_TRUE(logs_.WaitForLine("Rekey is successful", kSafetyLimit));
  EXPECT_EQ(service_->requests(Service::kAddEgress), 2);

  // The rekey signed the new key with the old one (the fake refuses it
  // otherwise) and kept the session's uplink SPI.
  const std::vector<nlohmann::json> requests =
      service_->control_plane().add_egress_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1]["zarn"].contains("rekey_signature"));
  EXPECT_EQ(requests[1]["zarn"]["previous_uplink_spi"],
            service_->control_plane().egress_uplink_spi());

  // Traffic goes on, under the new keys.
  EXPECT_TRUE(client_->Ping(2));
  EXPECT_TRUE(client_->UdpEcho("after the rekey"));
  EXPECT_EQ(service_->egress().last_opening_generation(), 2);
  EXPECT_EQ(client_->CountEvents("didDisconnect"), 0);
  EXPECT_EQ(client_->CountEvents("waitingToReconnect"), 0);
  StopCleanly();
}

TEST_P(ZarnServiceEndToEndTest, SilentEgressLeadsToBackOffAndRecovery) {
  MakeClient({{"reconnectorInitialTimeToReconnect", platform::Value(1.0)}});
  StartAndConnect();

  // The egress stops answering, and the device moves to another network: the
  // data path cannot connect there although the device keeps sending,
  // retries, and the session is given up.
  service_->egress().SetSilent(true);
  ASSERT_NO_FATAL_FAILURE(MoveNetworkUntilWaitingToReconnect());
  const std::vector<std::string> events = client_->events();
  // One data-plane failure since the network changed: twice the initial 1 s.
  EXPECT_EQ(events[IndexOf(events, "waitingToReconnect")],
            "waitingToReconnect 2");
  EXPECT_LT(IndexOf(events, "didDisconnect"),
            IndexOf(events, "waitingToReconnect"));
  // The egress's own thread counts what it drops.
  EXPECT_TRUE(service_->egress().WaitForDropped(1));

  // The egress answers again; the back-off runs out and a new session
  // connects.
  service_->egress().SetSilent(false);
  ReconnectAfterBackOff();
  EXPECT_TRUE(client_->Ping(2));
  ASSERT_TRUE(client_->WaitForEvent("didConnect", 2));
  EXPECT_TRUE(client_->UdpEcho("recovered"));
  EXPECT_EQ(service_->requests(Service::kAddEgress), 2);
  StopCleanly();
}

TEST_P(ZarnServiceEndToEndTest, MovedEgressIsFoundByTheNextSession) {
  MakeClient();
  StartAndConnect();
  const std::string old_address = service_->egress_address();

  // The egress moves while the device changes networks: the data path finds
  // nobody at the old address, and the next session is told the new one.
  ASSERT_TRUE(service_->egress().Move().ok());
  ASSERT_NO_FATAL_FAILURE(MoveNetworkUntilWaitingToReconnect());
  ReconnectAfterBackOff();
  EXPECT_TRUE(client_->Ping(2));
  ASSERT_TRUE(client_->WaitForEvent("didConnect", 2));
  // The new session's add-egress answer named the new address.
  const std::vector<std::shared_ptr<platform::UDPSession>> sessions =
      client_->provider().sessions();
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(sessions.back()->endpoint().description(),
            service_->egress_address());
  EXPECT_NE(service_->egress_address(), old_address);
  StopCleanly();
}

TEST_P(ZarnServiceEndToEndTest, AuthRefusedWith403EndsInPermanentFailure) {
  service_->RefuseWith(Service::kAuth, 403);
  MakeClient();
  client_->Start();
  ASSERT_TRUE(client_->WaitForEvent("didStop"));

  platform::ErrorPtr error = client_->stop_error();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(ZarnStatusFromNSError(error).code(),
            absl::StatusCode::kPermissionDenied);
  EXPECT_FALSE(client_->service().isRunning());
  EXPECT_TRUE(
      logs_.Contains("Sending PermanentFailure notification with code 7"));
  EXPECT_EQ(client_->CountEvents("didConnect"), 0);
  EXPECT_EQ(client_->CountEvents("waitingToReconnect"), 0);
  EXPECT_EQ(service_->requests(Service::kAuth), 1);
  EXPECT_EQ(service_->requests(Service::kAddEgress), 0);
  EXPECT_EQ(WaitForEngineThreadCount(engine_threads_before_),
            engine_threads_before_);
}

INSTANTIATE_TEST_SUITE_P(Datapaths, ZarnServiceEndToEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Platform" : "Portable";
                         });

}  // namespace
}  // namespace privacy::tundra::e2e
