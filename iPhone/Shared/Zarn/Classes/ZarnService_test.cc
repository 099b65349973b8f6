#include "iPhone/Shared/Zarn/Classes/ZarnService.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTestFakes.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/network/fake_path_source.h"
#include "platform/network/path_source.h"
#include "platform/system/memory_footprint.h"
#include "testing/http_server/loopback_http_server.h"
#include "testing/log_capture.h"
#include "testing/one_shot_signal.h"

namespace {

using ::platform::Value;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::zarn_testing::FixedClock;
using ::zarn_testing::TokenManager;

constexpr char kApiKey[] = "secret-api-key-123";

// Writes down every call; each must come on the main queue.
class RecordingDelegate : public ZarnServiceDelegate {
 public:
  void ZarnServiceDidStart(ZarnService*) override { Record("didStart"); }
  void ZarnServiceConnecting(ZarnService*) override { Record("connecting"); }
  void ZarnServiceDidStopWithError(ZarnService*,
                                   platform::ErrorPtr error) override {
    stop_error = error;
    Record(error == nullptr ? "didStop nil"
                            : absl::StrCat("didStop ", error->code()));
  }
  void ZarnServiceDidConnectWithStatus(
      ZarnService*,
      std::shared_ptr<const ZarnConnectionStatus> status) override {
    Record(absl::StrCat("didConnect ", status->networkType()));
  }
  void ZarnServiceDidUpdateStatus(
      ZarnService*,
      std::shared_ptr<const ZarnConnectionStatus> status) override {
    Record(absl::StrCat("didUpdateStatus ", status->quality()));
  }
  void ZarnServiceDidDisconnect(
      ZarnService*,
      std::shared_ptr<const ZarnDisconnectionStatus> status) override {
    Record(absl::StrCat("didDisconnect ", status->hasAvailableNetworks()));
  }
  void ZarnServiceWaitingToReconnect(
      ZarnService*,
      std::shared_ptr<const ZarnReconnectStatus> status) override {
    Record(absl::StrCat("waitingToReconnect ", status->retryInterval()));
  }

  std::vector<std::string> calls;
  platform::ErrorPtr stop_error;

 private:
  void Record(std::string call) {
    EXPECT_TRUE(platform::Queue::Main()->IsCurrent()) << call;
    calls.push_back(std::move(call));
  }
};

// Hands out the paths of `inner`, but Subscribe waits until Release: the
// service's start, which starts the path monitor, is held there on the
// service queue.
class HeldPathSource final : public platform::PathSource {
 public:
  explicit HeldPathSource(std::shared_ptr<platform::PathSource> inner)
      : inner_(std::move(inner)) {}

  SubscriptionId Subscribe(Observer observer) override {
    released_.WaitForNotificationWithTimeout(absl::Seconds(30));
    return inner_->Subscribe(std::move(observer));
  }
  void Unsubscribe(SubscriptionId id) override { inner_->Unsubscribe(id); }
  std::shared_ptr<const platform::NetworkPath> CurrentPath() const override {
    return inner_->CurrentPath();
  }
  void Release() { released_.Notify(); }

 private:
  const std::shared_ptr<platform::PathSource> inner_;
  vt_testing::OneShotSignal released_;
};

class ZarnServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_source_->SetPath(
        platform::SatisfiedPath(platform::InterfaceType::kWifi, true, true));
  }

  void TearDown() override {
    if (service_ != nullptr) {
      service_->stop();
      Flush();
    }
    service_.reset();
    platform::Queue::Main()->Drain();
  }

  // A service whose control plane is `server` (a refusing port without one).
  void MakeService(const vt_testing::LoopbackHttpServer* server = nullptr) {
    auto url = [&](absl::string_view path) {
      return server != nullptr ? server->Url(path) : refused_.Url(path);
    };
    Value::Dictionary options = {
        {"ulmetURL", url("/auth")},
        {"ulmetPublicSigningKeyURL", url("/publickey")},
        {"halvaneURL", url("/addegress")},
        {"initialDataURL", url("/v1/getInitialData")},
        {"apiKey", kApiKey},
    };
    service_ = ZarnService::Create(options, std::make_shared<TokenManager>(),
                                   {}, {}, clock_);
    service_->setDelegate(delegate_);
  }

  // Lets the service queue run what is queued, and what that queues in turn
  // (a timer's handler asks for a debug fetch, which queues the fetch).
  void Flush() {
    for (int depth = 0; depth < 3; ++depth) service_->debugInfo();
  }

  // Runs the main queue until `done` holds: for events that the engine raises
  // on its own threads. The limit only ends a hung test.
  bool DrainMainUntil(const std::function<bool()>& done) {
    const absl::Time limit = absl::Now() + absl::Seconds(30);
    for (;;) {
      platform::Queue::Main()->Drain();
      if (done()) return true;
      if (absl::Now() > limit) return false;
      absl::SleepFor(absl::Milliseconds(1));
    }
  }

  // Runs the main queue until the delegate heard that the service stopped.
  bool DrainMainUntilStopped() {
    return DrainMainUntil([&] {
      return !delegate_->calls.empty() &&
             absl::StartsWith(delegate_->calls.back(), "didStop");
    });
  }

  // A control plane that refuses every request for good.
  static absl::StatusOr<std::unique_ptr<vt_testing::LoopbackHttpServer>>
  ForbiddingServer() {
    return vt_testing::LoopbackHttpServer::Start(
        [](const vt_testing::HttpServerRequest&) {
          return vt_testing::HttpServerResponse::Text(403, "application/json",
                                                      "{}");
        });
  }

  // The calls the service makes of its own accord, in order: the engine's
  // events come from its own thread and may reach the main queue before the
  // start is reported, between, or not at all.
  std::vector<std::string> StartAndStopCalls() const {
    std::vector<std::string> calls;
    for (const std::string& call : delegate_->calls) {
      if (call == "didStart" || absl::StartsWith(call, "didStop")) {
        calls.push_back(call);
      }
    }
    return calls;
  }

  std::string Tagged(absl::string_view line) const {
    return absl::StrCat("[", service_->description(), "] ", line);
  }

  platform::VirtualClock virtual_clock_;
  platform::ScopedDefaultClock default_clock_{virtual_clock_};
  std::shared_ptr<platform::FakePathSource> path_source_ =
      std::make_shared<platform::FakePathSource>();
  platform::ScopedDefaultPathSource default_path_source_{path_source_};
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
  vt_testing::RefusingLoopbackPort refused_;
  vt_testing::ScopedLogCapture logs_;
  std::shared_ptr<RecordingDelegate> delegate_ =
      std::make_shared<RecordingDelegate>();
  std::shared_ptr<ZarnService> service_;
};

TEST_F(ZarnServiceTest, StartThenStop) {
  MakeService();
  EXPECT_FALSE(service_->isRunning());
  service_->start();
  EXPECT_TRUE(service_->isRunning());
  Flush();
  EXPECT_THAT(delegate_->calls, IsEmpty());  // only on the main queue
  platform::Queue::Main()->Drain();
  EXPECT_THAT(StartAndStopCalls(), ElementsAre("didStart"));
  EXPECT_TRUE(logs_.Contains(Tagged("Tundra started.")));
  EXPECT_TRUE(logs_.Contains(
      Tagged("Starting Tundra debug timer for every 300.000000 seconds.")));
  EXPECT_TRUE(logs_.Contains(Tagged("Path monitor did detect network.")));

  service_->stop();
  EXPECT_FALSE(service_->isRunning());
  Flush();
  platform::Queue::Main()->Drain();
  EXPECT_THAT(StartAndStopCalls(), ElementsAre("didStart", "didStop nil"));
  EXPECT_EQ(delegate_->calls.back(), "didStop nil");
  EXPECT_EQ(delegate_->stop_error, nullptr);
  EXPECT_TRUE(logs_.Contains(Tagged("Stopping Tundra...")));
  EXPECT_TRUE(logs_.Contains(Tagged("Tundra stopped. Error: (null).")));
  EXPECT_TRUE(logs_.Contains(
      Tagged("Notifying delegate that Zarn stopped with error: (null)")));

  // A plain stop leaves the debug timer: the stopped engine is still logged.
  const int debug_lines = logs_.Count("Tundra debug info:");
  virtual_clock_.Advance(ZarnService::kDebugInfoLoggingInterval);
  Flush();
  EXPECT_EQ(logs_.Count("] Tundra debug timer expired."), 1);
  EXPECT_EQ(logs_.Count("Tundra debug info:"), debug_lines + 1);
}

TEST_F(ZarnServiceTest, PermanentFailureStopsTheServiceWithItsError) {
  auto server = ForbiddingServer();
  ASSERT_TRUE(server.ok()) << server.status();
  MakeService(server->get());
  service_->start();
  ASSERT_TRUE(DrainMainUntilStopped());
  Flush();
  Flush();

  EXPECT_THAT(StartAndStopCalls(), ElementsAre("didStart", "didStop 7"));
  EXPECT_EQ(delegate_->calls.back(), "didStop 7");
  ASSERT_NE(delegate_->stop_error, nullptr);
  EXPECT_EQ(delegate_->stop_error->domain(), ZarnErrorDomain);
  EXPECT_EQ(
      privacy::tundra::ZarnStatusFromNSError(delegate_->stop_error).code(),
      absl::StatusCode::kPermissionDenied);
  EXPECT_FALSE(service_->isRunning());
  EXPECT_TRUE(logs_.Contains(
      Tagged(absl::StrCat("Tundra permanently failed. Error: ",
                          delegate_->stop_error->description(), "."))));
  EXPECT_TRUE(logs_.Contains(Tagged(absl::StrCat(
      "Tundra stopped. Error: ", delegate_->stop_error->description(), "."))));
  EXPECT_TRUE(logs_.Contains("Invalidating Tundra debug timer."));
  // At start, at the stop, and once more as the debug timer goes.
  EXPECT_EQ(logs_.Count("Tundra debug info:"), 3);

  // The debug timer is gone.
  const int after = logs_.Count("Tundra debug info:");
  virtual_clock_.Advance(2 * ZarnService::kDebugInfoLoggingInterval);
  Flush();
  EXPECT_EQ(logs_.Count("Tundra debug timer expired."), 0);
  EXPECT_EQ(logs_.Count("Tundra debug info:"), after);
}

// The engine may fail for good before the start that made it has scheduled
// the debug timer; the timer is gone all the same.
TEST_F(ZarnServiceTest, APermanentFailureDuringTheStartLeavesNoDebugTimer) {
  auto server = ForbiddingServer();
  ASSERT_TRUE(server.ok()) << server.status();
  auto held = std::make_shared<HeldPathSource>(path_source_);
  platform::ScopedDefaultPathSource installed(held);
  MakeService(server->get());
  service_->start();
  // The failure is handled on the main queue while the start still waits.
  ASSERT_TRUE(DrainMainUntil(
      [&] { return logs_.Contains("Invalidating Tundra debug timer."); }));
  EXPECT_EQ(logs_.Count("Starting Tundra debug timer"), 0);
  held->Release();
  ASSERT_TRUE(DrainMainUntilStopped());
  Flush();
  EXPECT_THAT(StartAndStopCalls(), ElementsAre("didStart", "didStop 7"));
  EXPECT_EQ(logs_.Count("Starting Tundra debug timer"), 1);

  virtual_clock_.Advance(2 * ZarnService::kDebugInfoLoggingInterval);
  Flush();
  EXPECT_EQ(logs_.Count("Tundra debug timer expired."), 0);
}

TEST_F(ZarnServiceTest, DebugDictionaryHasTheEngineRecordAndMemoryButNoApiKey) {
  MakeService();
  Value::Dictionary before = service_->debugInfo();
  EXPECT_EQ(before.count("tundra_config"), 0u);  // no engine yet
  ASSERT_EQ(before.count("memory_usage_in_bytes"), 1u);

  service_->start();
  Value::Dictionary info = service_->debugInfo();
  ASSERT_EQ(info.count("tundra_config"), 1u);
  const Value::Dictionary& config = *info.at("tundra_config").dictionary();
  EXPECT_EQ(config.at("ulmet_url"), Value(refused_.Url("/auth")));
  EXPECT_EQ(config.at("datapath_protocol"), Value("IPSec"));
  EXPECT_EQ(config.count("api_key"), 0u);
  const Value& memory = info.at("memory_usage_in_bytes");
  ASSERT_TRUE(memory.is_number()) << memory.description();
  EXPECT_GT(memory.IntegerValue(), 0);
  EXPECT_FALSE(absl::StrContains(Value(info).description(), kApiKey));

  {
    platform::ScopedTaskFootprintFailure failure;
    EXPECT_EQ(service_->debugInfo().at("memory_usage_in_bytes"),
              Value("Unknown"));
  }

  // Nothing the service logged carries the API key either.
  Flush();
  for (const std::string& text : logs_.texts()) {
    EXPECT_FALSE(absl::StrContains(text, kApiKey)) << text;
  }
}

TEST_F(ZarnServiceTest, DebugTimerIsScheduledOnceAndLogsEveryPeriod) {
  MakeService();
  service_->start();
  Flush();
  service_->schedulePeriodicTundraDebugInfoLoggingIfNecessary();
  EXPECT_TRUE(logs_.Contains(
      Tagged("Not starting Tundra debug timer, because it's already set.")));

  const int debug_lines = logs_.Count("Tundra debug info:");
  virtual_clock_.Advance(absl::Seconds(299));
  Flush();
  EXPECT_EQ(logs_.Count("Tundra debug timer expired."), 0);
  virtual_clock_.Advance(absl::Seconds(1));
  Flush();
  EXPECT_EQ(logs_.Count(absl::StrCat("[", platform::AddressText(service_.get()),
                                     "] Tundra debug timer expired.")),
            1);
  virtual_clock_.Advance(ZarnService::kDebugInfoLoggingInterval);
  Flush();
  EXPECT_EQ(logs_.Count("Tundra debug info:"), debug_lines + 2);

  // Every fetch finished, so the watchdogs stay quiet.
  virtual_clock_.Advance(ZarnService::kDebugInfoFetchTimeout);
  platform::Queue::Main()->Drain();
  EXPECT_EQ(logs_.Count("Fetching debug info timed out."), 0);
}

TEST_F(ZarnServiceTest, NoDebugTimerWhenTheSourceCannotBeMade) {
  MakeService();
  {
    platform::ScopedTimerSourceCreationFailure failure;
    service_->schedulePeriodicTundraDebugInfoLoggingIfNecessary();
  }
  EXPECT_TRUE(
      logs_.Contains(Tagged("Unable to create Tundra debug info timer.")));
  // The next attempt makes one.
  service_->schedulePeriodicTundraDebugInfoLoggingIfNecessary();
  EXPECT_EQ(logs_.Count("Starting Tundra debug timer"), 2);
  EXPECT_EQ(logs_.Count("already set"), 0);
}

struct EventCase {
  std::string name;
  std::function<void(ZarnService&)> raise;
  std::string log_line;
  std::string call;  // empty for none
};

TEST_F(ZarnServiceTest, EngineEventTable) {
  MakeService();
  privacy::tundra::ConnectionStatus connection;
  connection.set_network_type(privacy::tundra::CELLULAR);
  connection.set_quality(privacy::tundra::ConnectionStatus::FAIR);
  auto connected = std::make_shared<const ZarnConnectionStatus>(connection);
  privacy::tundra::DisconnectionStatus disconnection;
  disconnection.set_has_available_networks(true);
  auto disconnected =
      std::make_shared<const ZarnDisconnectionStatus>(disconnection);
  auto network =
      std::make_shared<const ZarnNetworkInfo>(privacy::tundra::NetworkInfo());
  auto reconnect = std::make_shared<const ZarnReconnectStatus>(1.5);
  platform::ErrorPtr error =
      privacy::tundra::NSErrorFromZarnStatus(absl::UnavailableError("udp"));

  const std::vector<EventCase> cases = {
      {"connected",
       [&](ZarnService& s) { s.tundraServiceDidConnect(nullptr, connected); },
       absl::StrCat("Tundra connected. Status: ", connected->description(),
                    "."),
       "didConnect 2"},
      {"connecting", [](ZarnService& s) { s.tundraServiceConnecting(nullptr); },
       "Tundra connecting: trying to start a new session", "connecting"},
      {"control plane connected",
       [](ZarnService& s) { s.tundraServiceDidConnectControlPlane(nullptr); },
       "Tundra control plane connected.", ""},
      {"status updated",
       [&](ZarnService& s) {
         s.tundraServiceDidUpdateStatus(nullptr, connected);
       },
       absl::StrCat("Tundra status updated. Status: ", connected->description(),
                    "."),
       "didUpdateStatus 3"},
      {"disconnected",
       [&](ZarnService& s) {
         s.tundraServiceDidDisconnect(nullptr, disconnected);
       },
       absl::StrCat("Tundra disconnected with status: ",
                    disconnected->description()),
       "didDisconnect 1"},
      {"network failed",
       [&](ZarnService& s) {
         s.tundraServiceDidFailWithError(nullptr, error, network);
       },
       absl::StrCat("Tundra network failed. Error: ", error->description(),
                    ". NetworkInfo: ", network->description(), "."),
       ""},
      {"crashed", [](ZarnService& s) { s.tundraServiceDidCrash(nullptr); },
       "Tundra has crashed.", ""},
      {"waiting to reconnect",
       [&](ZarnService& s) {
         s.tundraServiceWaitingToReconnect(nullptr, reconnect);
       },
       absl::StrCat("Tundra waiting to reconnect: ", reconnect->description(),
                    "."),
       "waitingToReconnect 1.5"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->calls.clear();
    logs_.Clear();
    c.raise(*service_);
    EXPECT_TRUE(logs_.Contains(Tagged(c.log_line))) << c.log_line;
    EXPECT_THAT(delegate_->calls, IsEmpty());  // not before the main queue
    platform::Queue::Main()->Drain();
    if (c.call.empty()) {
      EXPECT_THAT(delegate_->calls, IsEmpty());
    } else {
      EXPECT_THAT(delegate_->calls, ElementsAre(c.call));
    }
  }

  // A delegate that implements nothing hears nothing, and nothing fails.
  auto silent = std::make_shared<ZarnServiceDelegate>();
  service_->setDelegate(silent);
  for (const EventCase& c : cases) c.raise(*service_);
  platform::Queue::Main()->Drain();
  // A delegate that is gone neither.
  service_->setDelegate(std::weak_ptr<ZarnServiceDelegate>());
  for (const EventCase& c : cases) c.raise(*service_);
  platform::Queue::Main()->Drain();
}

TEST_F(ZarnServiceTest, TelemetryFollowsTheServiceAndTheNetwork) {
  // The control plane keeps the engine waiting, so that it raises no events
  // of its own.
  auto server = vt_testing::LoopbackHttpServer::Start(
      [](const vt_testing::HttpServerRequest&) {
        return vt_testing::HttpServerResponse::Text(403, "", "");
      });
  ASSERT_TRUE(server.ok()) << server.status();
  (*server)->HoldReplies();
  MakeService(server->get());
  EXPECT_EQ(service_->collectTelemetry()->zarnServiceUptime(), 0);

  clock_->Set(100);
  service_->start();
  ASSERT_TRUE((*server)->WaitForHeldReplies(1));
  Flush();
  platform::Queue::Main()->Drain();  // the path monitor's first network
  clock_->Set(110);
  service_->tundraServiceDidConnect(
      nullptr, std::make_shared<const ZarnConnectionStatus>(
                   privacy::tundra::ConnectionStatus()));
  clock_->Set(130);
  service_->tundraServiceDidDisconnect(
      nullptr, std::make_shared<const ZarnDisconnectionStatus>(
                   privacy::tundra::DisconnectionStatus()));
  clock_->Set(135);
  path_source_->SetPath(
      platform::PathWithStatus(platform::PathStatus::kUnsatisfied));
  platform::Queue::Main()->Drain();
  EXPECT_TRUE(logs_.Contains(Tagged("Path monitor did detect no network.")));
  // Losing the network ends the session, which waits for the held request
  // while it keeps the engine's telemetry locked: once the session is past
  // dropping its callbacks, the reply may go.
  ASSERT_TRUE(logs_.WaitForLine("Egress manager Stop", absl::Seconds(30)));
  // The clock moves first: the engine's own report of the disconnection comes
  // once the reply went, and restarts the disconnection's duration at the time
  // it arrives.
  clock_->Set(140);
  (*server)->ReleaseReplies();

  std::shared_ptr<const ZarnTelemetry> telemetry = service_->collectTelemetry();
  EXPECT_TRUE(logs_.Contains("Collecting telemetry from Tundra."));
  EXPECT_DOUBLE_EQ(telemetry->zarnServiceUptime(), 40);
  EXPECT_DOUBLE_EQ(telemetry->zarnConnectionUptime(), 20);
  EXPECT_DOUBLE_EQ(telemetry->networkUptime(), 35);
  EXPECT_THAT(telemetry->disconnectionDurations(), ElementsAre(5));
  EXPECT_EQ(telemetry->disconnectionCount(), 1);
  EXPECT_EQ(service_->collectTelemetry()->disconnectionCount(), 0);
}

TEST_F(ZarnServiceTest, IpGeoLevelGoesToTheEngineOnTheServiceQueue) {
  MakeService();
  service_->start();
  service_->setIPGeoLevel(privacy::zarn::CITY);
  Flush();
  EXPECT_TRUE(logs_.Contains("Setting IP geo level to 1"));
}

}  // namespace
