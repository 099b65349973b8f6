/*
 * Exercises SUBSMacPacketTunnelProvider as the system would: a PacketTunnelSystemDriver feeds it
 * start and stop requests, and a RecordingSystem records what it reports back. A FakeApp connects
 * over XPC inside a temporary system root. Its collaborators are Fake classes that append each
 * call to one shared CallLog, so tests can assert the exact order of start and stop steps.
 * ProviderTest wires all of this up and registers EndedConnections to spot connection ends. Tests
 * synchronise by waiting, with 30 s limits, for log lines, recorded events, received messages or
 * queue flushes, rather than by sleeping.
 */
#include "iPhone/Shared/Subscriptions/SUBSMacPacketTunnelProvider.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Logging/VSPLogFilter.h"
#include "Shared/Logging/VSPLogMessage.h"
#include "Shared/Logging/VSPLogMultiplexer.h"
#include "Shared/Logging/VSPLogger.h"
#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Subscriptions/SUBSFileLogger.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusDetails.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/foundation/bundle.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/recording_system.h"
#include "platform/network_extension/system_driver.h"
#include "platform/system/system_root.h"
#include "testing/code_signing/signing_fixture.h"
#include "testing/log_capture.h"
#include "testing/one_shot_signal.h"
#include "testing/temp_dir.h"

namespace {

// The settings are an aggregate, which make_shared cannot build from a member
// list on every compiler (clang, for one).
std::shared_ptr<platform::TunnelNetworkSettings> MakeSettings(
    const char* remote_address) {
  auto settings = std::make_shared<platform::TunnelNetworkSettings>();
  settings->tunnel_remote_address = remote_address;
  return settings;
}

using platform::ErrorPtr;
using platform::Value;
using platform::XPCMessage;
using platform::XPCValue;
using platform::testing::RecordingSystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = RecordingSystem::Event::Kind;

// kService is both the name the provider listens on (through machServiceName) and the name FakeApp
// connects to. kApp and kTeam are the identifier and team the test program is signed with.
constexpr char kService[] = "com.vantor.lumora.extension";
constexpr char kTeam[] = "TEAM123456";
constexpr char kApp[] = "com.vantor.lumora";

// Every call the provider makes on its collaborators, in order.
class CallLog {
 public:
  // The lock is needed because collaborators are called on the provider's queues while the test
  // thread reads. calls() returns a copy, so callers iterate without holding mu_.
  void Add(std::string call) {
    absl::MutexLock lock(&mu_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    absl::MutexLock lock(&mu_);
    return calls_;
  }

 private:
  mutable absl::Mutex mu_;
  std::vector<std::string> calls_ ABSL_GUARDED_BY(mu_);
};

// The delegate is held weakly, so the test does not keep the provider alive. delegate() returns
// null once the provider is gone. collectTelemetry yields nothing.
class FakeService final : public SUBSZarnVPNService {
 public:
  explicit FakeService(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void setDelegate(std::weak_ptr<ZarnServiceDelegate> delegate) override {
    delegate_ = std::move(delegate);
    log_->Add("service.setDelegate");
  }
  void start() override { log_->Add("service.start"); }
  void stop() override { log_->Add("service.stop"); }
  // The level is logged as its integer, e.g. "service.setIPGeoLevel 1", which is what the
  // geo-level test matches.
  void setIPGeoLevel(privacy::zarn::IpGeoLevel level) override {
    log_->Add("service.setIPGeoLevel " + std::to_string(level));
  }
  std::shared_ptr<const ZarnTelemetry> collectTelemetry() override {
    return nullptr;
  }
  std::shared_ptr<ZarnServiceDelegate> delegate() const {
    return delegate_.lock();
  }

 private:
  const std::shared_ptr<CallLog> log_;
  std::weak_ptr<ZarnServiceDelegate> delegate_;
};

class FakeSession final : public SUBSZarnSessionManaging {
 public:
  explicit FakeSession(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  // An absent code is logged as "(nil)".
  void setCountryCode(std::optional<std::string> code) override {
    log_->Add("session.setCountryCode " + code.value_or("(nil)"));
  }
  void logSessionStart() override { log_->Add("session.logSessionStart"); }
  void logSessionEnd() override { log_->Add("session.logSessionEnd"); }

 private:
  const std::shared_ptr<CallLog> log_;
};

class FakeTelemetry final : public SUBSZarnTelemetryLogging {
 public:
  explicit FakeTelemetry(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void startPeriodicLogging() override { log_->Add("telemetry.start"); }
  void stopPeriodicLogging() override { log_->Add("telemetry.stop"); }

 private:
  const std::shared_ptr<CallLog> log_;
};

class FakeCrashReporter final : public SUBSZarnCrashReporting {
 public:
  explicit FakeCrashReporter(std::shared_ptr<CallLog> log)
      : log_(std::move(log)) {}
  void setCrashReportingEnabled(bool on) override {
    log_->Add(std::string("crash.reporting ") + (on ? "YES" : "NO"));
  }
  void setUploadCrashReportEnabled(bool on) override {
    log_->Add(std::string("crash.upload ") + (on ? "YES" : "NO"));
  }

 private:
  const std::shared_ptr<CallLog> log_;
};

// Both requests complete at once with no value and a null error.
class FakeOAuth final : public ZarnOAuthManaging {
 public:
  void oauthTokenWithCompletion(Completion completion) override {
    completion(std::nullopt, nullptr);
  }
  void userEmailWithCompletion(Completion completion) override {
    completion(std::nullopt, nullptr);
  }
};

// Drops every line and reports no error. Tests compare the provider's installed logger against
// this instance.
class FakeFileLogger final : public privacy::tundra::ZarnLogging {
 public:
  platform::ErrorPtr log(const std::string&) override { return nullptr; }
};

// The containing app: connects to the service, records what the extension
// sends it, and calls the extension's channel. What its handlers touch is
// shared with them, since they may run after the app object is gone.
class FakeApp {
 public:
  struct Received {
    std::string selector;
    std::vector<XPCValue> arguments;
  };

  // Ends the connection with the app object, so no connection outlives a test.
  ~FakeApp() { Disconnect(); }

  // The exported object and the invalidation handler capture state_ rather than this, because
  // either may run after FakeApp is destroyed. resume() comes last, so both handlers are in place
  // before any message can arrive.
  void Connect() {
    class Export final : public platform::XPCExportedObject {
     public:
      explicit Export(std::shared_ptr<State> state)
          : state_(std::move(state)) {}
      // The reply block is ignored: messages from the extension are only recorded, never answered.
      void HandleMessage(const XPCMessage& message, Reply) override {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->received.push_back({message.selector, message.arguments});
        state_->changed.notify_all();
      }

     private:
      const std::shared_ptr<State> state_;
    };
    connection_ = platform::XPCConnection::CreateWithServiceName(kService);
    connection_->setExportedInterface(SUBSZarnIPCServerChannelInterface());
    connection_->setExportedObject(std::make_shared<Export>(state_));
    connection_->setRemoteObjectInterface(SUBSZarnIPCClientChannelInterface());
    connection_->setInvalidationHandler([state = state_] {
      std::lock_guard<std::mutex> lock(state->mu);
      state->ended = true;
      state->changed.notify_all();
    });
    connection_->resume();
  }
  // Does nothing before Connect, so the destructor is harmless for an app that never connected.
  void Disconnect() {
    if (connection_ != nullptr) connection_->invalidate();
  }
  // Send failures are swallowed. A test sees them only as a later wait that fails.
  void Send(std::string selector, std::vector<XPCValue> arguments) {
    connection_->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
        ->Send(XPCMessage{std::move(selector), std::move(arguments)});
  }
  // The reply of a query, or nothing when the connection ended first.
  std::optional<XPCValue> Query(std::string selector) {
    // Heap-held, so a reply or error arriving after the 30 s timeout still writes into live
    // objects.
    auto done = std::make_shared<vt_testing::OneShotSignal>();
    auto value = std::make_shared<std::optional<XPCValue>>();
    connection_
        ->remoteObjectProxyWithErrorHandler(
            [done](ErrorPtr) { done->Notify(); })
        ->Send(XPCMessage{std::move(selector), {}},
               [done, value](std::vector<XPCValue> reply) {
                 // An empty reply leaves value unset. An error notifies without setting it. In
                 // both cases Query returns nullopt at once rather than after the timeout.
                 if (!reply.empty()) *value = reply[0];
                 done->Notify();
               });
    if (!done->WaitForNotificationWithTimeout(absl::Seconds(30)))
      return std::nullopt;
    return *value;
  }
  // Counts are cumulative since Connect. WaitForCount(2) is true once any two messages have
  // arrived and false after 30 s without them.
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return state_->received.size() >= count;
    });
  }
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->changed.wait_for(lock, std::chrono::seconds(30),
                                    [&] { return state_->ended; });
  }
  // A copy taken under the lock, so callers can index it freely.
  std::vector<Received> received() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->received;
  }

 private:
  // Shared with the exported object and the invalidation handler. The condition variable is
  // notified on every new message and on the connection's end.
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<Received> received;  // guarded by mu
    bool ended = false;              // guarded by mu
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<platform::XPCConnection> connection_;
};

// The channel's lines saying that a connection ended, each with the queue
// that ran the handler which logged it. The handler schedules the disconnect
// steps only after its line, so a wait for them goes through that queue.
class EndedConnections final : public VSPSyncLogger {
 public:
  // Only lines containing the invalidation text count. The queue current while logging is kept;
  // null means the line came from outside any platform queue.
  void logWithMessage(const VSPLogMessage::Ptr& message) override {
    if (!absl::StrContains(message->formattedString().value_or(""),
                           "invalidationHandler is called")) {
      return;
    }
    platform::Queue* queue = platform::Queue::Current();
    std::lock_guard<std::mutex> lock(mu_);
    // shared_from_this keeps the queue alive, so AwaitConnectionsEnded can Sync on it later.
    handlers_.push_back(queue != nullptr ? queue->shared_from_this() : nullptr);
    changed_.notify_all();
  }
  std::shared_ptr<const VSPLogFilter> filter() const override {
    return nullptr;
  }

  // The handlers' queues once `count` lines came; nothing after 30 s.
  std::optional<std::vector<std::shared_ptr<platform::Queue>>> WaitFor(
      size_t count) {
    // Returns every queue recorded so far, which may be more than count.
    std::unique_lock<std::mutex> lock(mu_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return handlers_.size() >= count; })) {
      return std::nullopt;
    }
    return handlers_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<platform::Queue>> handlers_;  // guarded by mu_
};

class ProviderTest : public ::testing::Test {
 protected:
  // This program, which plays both the extension and the app, signed by the
  // team; hashed once, as the program is large.
  static const platform::SigningEntry& SignedTestProgram() {
    // A function-local static, built once even with tests in parallel. It reads this executable
    // through /proc/self/exe and signs it as kApp for kTeam. The entry is allocated with new and
    // never freed, so it outlives every test.
    static const platform::SigningEntry* const entry = [] {
      vt_testing::SigningRegistryBuilder registry;
      const std::string self = std::filesystem::read_symlink("/proc/self/exe");
      EXPECT_TRUE(registry.Sign(self, kApp, kTeam,
                                vt_testing::MakeLeafCertificate("Vantor")));
      return new platform::SigningEntry(*registry.Find(self));
    }();
    return *entry;
  }

  // With `signed_identifier`, admission checks the app's real signature,
  // made with that identifier; without, it admits this process by its pid.
  explicit ProviderTest(const char* signed_identifier = nullptr,
                        bool real_file_logger = false) {
    // root_ is already active here, because members are built before this body. The xpc folder
    // under the temporary root is where the listener's socket goes; ListenerFailureTest replaces
    // it with a file.
    std::filesystem::create_directories(temp_.Child("root/run/vantor/xpc"));
    IPCPacketTunnelProvider::Settings settings{
        .app_identifier = kApp,
        .signing_registry_path = temp_.Child("registry")};
    // Writes a registry holding this program's real signature under the given identifier. A
    // mismatched identifier such as "com.other.app" makes the app's connection be refused.
    if (signed_identifier != nullptr) {
      vt_testing::SigningRegistryBuilder registry;
      platform::SigningEntry entry = SignedTestProgram();
      entry.identifier = signed_identifier;
      registry.Add(entry);
      EXPECT_TRUE(registry.WriteTo(temp_.Child("registry")));
    } else {
      // Admits exactly the connections coming from this process. FakeApp runs in the test process,
      // so all its connections pass.
      settings.admits_peer = [](const platform::XPCConnection& connection) {
        return connection.processIdentifier() == getpid();
      };
    }
    ipc_ = IPCPacketTunnelProvider::Create(std::move(settings));
    SUBSZarnProviderCollaborators c;
    c.ipcProvider = ipc_;
    // Logs how many options reached the service (5 with Options()). It keeps the service in
    // service_ so tests can read its delegate or check that none was made.
    c.makeService = [this](const Value::Dictionary& options,
                           std::shared_ptr<ZarnOAuthManaging>,
                           std::weak_ptr<ZarnVirtualNetworkInterfaceManaging>,
                           std::weak_ptr<ZarnUDPSessionManaging>) {
      calls_->Add("service.init with " + std::to_string(options.size()) +
                  " options");
      service_ = std::make_shared<FakeService>(calls_);
      return service_;
    };
    c.setRefreshToken = [this](absl::string_view token) {
      calls_->Add("oauth.setRefreshToken " + std::string(token));
    };
    c.makeSessionManager = [this] {
      return std::make_shared<FakeSession>(calls_);
    };
    c.oauthManager = oauth_;
    // Logs whether telemetry received the same token source as the service, by comparing against
    // oauth_.
    c.makeTelemetry = [this](std::shared_ptr<SUBSZarnVPNService>,
                             std::optional<std::string> code,
                             std::shared_ptr<ZarnOAuthManaging> oauth) {
      calls_->Add("telemetry.init " + code.value_or("(nil)") +
                  (oauth == oauth_ ? " with the service's token source"
                                   : " with another token source"));
      return std::make_shared<FakeTelemetry>(calls_);
    };
    c.crashReporter = std::make_shared<FakeCrashReporter>(calls_);
    // With real_file_logger the provider gets an actual SUBSFileLogger under the temporary
    // support/Log path, reporting to ipc_. Otherwise it gets file_logger_, which drops every line.
    if (real_file_logger) {
      SUBSFileLogger::Environment environment;
      environment.listener = ipc_;
      c.fileLogger = std::make_shared<SUBSFileLogger>(
          temp_.Child("support/Log"), 5120, 100, environment);
    } else {
      c.fileLogger = file_logger_;
    }
    c.machServiceName = [] { return std::string(kService); };
    c.bugReportLink = "https://bugs.test/";
    // The 30 s settings timeout runs on clock_, a virtual clock, so the timeout test advances it
    // rather than waiting.
    c.settingsTimeout = absl::Seconds(30);
    c.clock = &clock_;
    provider_ = SUBSMacPacketTunnelProvider::Create(
        platform::InMemoryPacketFlow::Create(), std::move(c));
    driver_ = platform::PacketTunnelSystemDriver::Create(provider_, system_);
    VSPLogMultiplexer::sharedInstance()->addSyncLogger(ended_);
  }
  // The order matters: the app is disconnected first, the driver releases the provider, the IPC
  // provider drops its delegate and drains pending work, and only then does ended_ stop receiving
  // lines.
  ~ProviderTest() override {
    app_.Disconnect();
    driver_->Release();
    ipc_->setDelegate(nullptr);
    ipc_->Flush();
    VSPLogMultiplexer::sharedInstance()->removeSyncLogger(ended_);
  }

  // Waits until the extension has seen `count` connections end, then until
  // what that set off on its queues has run.
  bool AwaitConnectionsEnded(size_t count) {
    const auto handlers = ended_->WaitFor(count);
    if (!handlers.has_value()) return false;
    // Each handler logs before it schedules the disconnect steps: once its
    // queue has run past it, they are on the channel's queue.
    for (const std::shared_ptr<platform::Queue>& queue : *handlers) {
      if (queue != nullptr) queue->Sync([] {});
    }
    // After the handlers' queues, the channel's queue, the provider's queue and the driver are
    // drained in that order. Work each stage hands to the next has then run.
    ipc_->Flush();
    provider_->tunnelProviderQueue()->Sync([] {});
    driver_->Flush();
    return true;
  }

  // Five entries, hence "service.init with 5 options". r1 and CH show up in the token, telemetry
  // and session calls. The crash flags are logged as YES and NO; the upload flag is given as the
  // integer 0.
  static Value::Dictionary Options() {
    return {{"ulmetURL", "https://auth.test/"},
            {"refreshToken", "r1"},
            {"countryCode", "CH"},
            {"crashReportingEnabled", true},
            {"uploadCrashReportEnabled", 0}};
  }
  // Starts the tunnel and lets the app connect; the start steps have run.
  void StartAndConnect(Value::Dictionary options = Options()) {
    // The listener must exist before Connect, or the app has nothing to reach. The awaited log
    // line belongs to the last start step, so when StartAndConnect returns all ten start calls are
    // in calls_.
    driver_->StartTunnel(std::move(options));
    driver_->Flush();
    ASSERT_TRUE(ipc_->HasListener());
    app_.Connect();
    ASSERT_TRUE(
        logs_.WaitForLine("logSessionStart] is called.", absl::Seconds(30)));
  }

  // Declaration order matters: temp_ precedes root_, which lives inside it. Members are destroyed
  // in reverse, so app_ goes first.
  vt_testing::ScopedTempDir temp_;
  platform::ScopedSystemRoot root_{temp_.Child("root")};
  vt_testing::ScopedLogCapture logs_;
  platform::VirtualClock clock_;
  std::shared_ptr<CallLog> calls_ = std::make_shared<CallLog>();
  std::shared_ptr<FakeService> service_;
  std::shared_ptr<FakeFileLogger> file_logger_ =
      std::make_shared<FakeFileLogger>();
  std::shared_ptr<FakeOAuth> oauth_ = std::make_shared<FakeOAuth>();
  std::shared_ptr<EndedConnections> ended_ =
      std::make_shared<EndedConnections>();
  std::shared_ptr<IPCPacketTunnelProvider> ipc_;
  std::shared_ptr<SUBSMacPacketTunnelProvider> provider_;
  std::shared_ptr<RecordingSystem> system_ =
      std::make_shared<RecordingSystem>();
  std::shared_ptr<platform::PacketTunnelSystemDriver> driver_;
  FakeApp app_;
};

// The alert answer is set before starting, so the provider's alert returns at once. Exactly two
// events are expected: a cancellation without error, then the message. No listener, no
// collaborator call and no start completion follow, and startGuard reads 1.
TEST_F(ProviderTest, StartWithoutUlmetUrlIsRefusedWithTheAlert) {
  system_->SetAlertAnswer(true);
  driver_->StartTunnel(Value::Dictionary{{"ulmetURL", ""}});
  ASSERT_TRUE(system_->WaitFor(Kind::kMessageDisplayed));
  ASSERT_TRUE(logs_.WaitForLine("Show Zarn started from Settings alert: 1.",
                                absl::Seconds(30)));
  const auto events = system_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::kTunnelCancelled);
  EXPECT_EQ(events[0].error, nullptr);
  EXPECT_EQ(events[1].message,
            "To turn on your VPN, go to the VPN by Vantor Lumora app");
  EXPECT_FALSE(ipc_->HasListener());
  EXPECT_EQ(provider_->startGuard(), 1);
  EXPECT_TRUE(calls_->calls().empty());
  EXPECT_TRUE(system_->events(Kind::kStartCompleted).empty());
}

TEST_F(ProviderTest, MissingUlmetUrlIsRefusedToo) {
  // No options at all is refused like an empty ulmetURL.
  driver_->StartTunnel(std::nullopt);
  ASSERT_TRUE(system_->WaitFor(Kind::kMessageDisplayed));
  EXPECT_EQ(system_->events(Kind::kTunnelCancelled).size(), 1u);
  EXPECT_FALSE(ipc_->HasListener());
}

// Neither start is followed by an app connection, so only the first start's token call is logged.
// The second start, despite its logging mode, only installs the file logger.
TEST_F(ProviderTest, SecondStartIsLoggedAndOnlyInstallsTheFileLogger) {
  driver_->StartTunnel(Options());
  Value::Dictionary second = Options();
  second["zarnLoggingMode"] = 1;
  driver_->StartTunnel(second);
  driver_->Flush();
  EXPECT_TRUE(logs_.Contains(
      "SUBSMacPacketTunnelProvider.start has been called more than once."));
  EXPECT_EQ(provider_->logSink().logSink().logger(), file_logger_);
  EXPECT_EQ(calls_->calls(),
            std::vector<std::string>{"oauth.setRefreshToken r1"});
}

// The first connection triggers the ten start steps in this order, and the service's delegate is
// the provider itself.
TEST_F(ProviderTest, FirstConnectionRunsTheStartStepsOnceInOrder) {
  StartAndConnect();
  EXPECT_THAT(
      calls_->calls(),
      ElementsAre("oauth.setRefreshToken r1", "service.init with 5 options",
                  "service.setDelegate", "service.start",
                  "telemetry.init CH with the service's token source",
                  "telemetry.start", "crash.reporting YES", "crash.upload NO",
                  "session.setCountryCode CH", "session.logSessionStart"));
  EXPECT_EQ(service_->delegate(), provider_);
  // A second connection becomes current but starts nothing again.
  FakeApp second;
  second.Connect();
  // The query's answer shows the second connection was handled before the call count is read.
  ASSERT_TRUE(
      second.Query("didBecomeConnectedWithCompletionHandler:").has_value());
  EXPECT_EQ(calls_->calls().size(), 10u);
  second.Disconnect();
}

TEST_F(ProviderTest, RecordsReachTheAppAsBytesAndAnswerQueries) {
  StartAndConnect();
  // Before the service reports anything, both status queries answer with Null.
  EXPECT_EQ(app_.Query("getStatusWithResponseHandler:"), XPCValue::Null());
  EXPECT_EQ(app_.Query("getToggleStatusWithResponseHandler:"),
            XPCValue::Null());
  // One service event produces two messages, status then toggle status, both carried as serialized
  // bytes.
  provider_->ZarnServiceDidStart(nullptr);
  ASSERT_TRUE(app_.WaitForCount(2));
  const auto received = app_.received();
  EXPECT_EQ(received[0].selector, "statusDidChangeTo:");
  EXPECT_EQ(received[0].arguments[0],
            XPCValue::Data(std::string("\x08\x01", 2)));
  EXPECT_EQ(received[1].selector, "toggleStatusDidChangeTo:");
  EXPECT_EQ(received[1].arguments[0],
            XPCValue::Data(std::string("\x08\x01", 2)));
  EXPECT_EQ(app_.Query("getStatusWithResponseHandler:"),
            XPCValue::Data(std::string("\x08\x01", 2)));
  EXPECT_EQ(app_.Query("didBecomeConnectedWithCompletionHandler:"),
            XPCValue::Bool(true));

  privacy::tundra::DisconnectionStatus offline;
  // A disconnection changes the recorded status without needing an app round trip.
  provider_->ZarnServiceDidDisconnect(
      nullptr, std::make_shared<ZarnDisconnectionStatus>(offline));
  EXPECT_EQ(provider_->status()->SerializeAsString(),
            std::string("\x08\x04\x10\x00", 4));
}

// One stop report: a name for the trace, the error passed to the provider, and the serialized
// status expected afterwards.
struct StopErrorCase {
  const char* name;
  ErrorPtr error;
  std::string bytes;
};

// Builds an error whose user info holds, under ZarnStatusDetailsKey, a details record with the
// given detailed error code.
ErrorPtr WithDetail(std::string domain, int64_t code, int detail) {
  privacy::zarn::ZarnStatusDetails record;
  record.set_detailed_error_code(
      static_cast<privacy::zarn::ZarnStatusDetails::DetailedErrorCode>(detail));
  platform::Error::UserInfo info;
  info.emplace(std::string(ZarnStatusDetailsKey),
               std::shared_ptr<const platform::Object>(
                   std::make_shared<const ZarnStatusDetails>(record)));
  return platform::Error::Create(std::move(domain), code, std::move(info));
}

TEST_F(ProviderTest, StopErrorsMapToTheStatusError) {
  // The cases vary domain, code and detail separately, to show which combinations give which
  // status. The toggle status is the same in every case.
  const std::vector<StopErrorCase> cases = {
      {"none", nullptr, std::string("\x08\x06", 2)},
      {"zarn permission denied", WithDetail("com.vantor.zarn", 7, 1),
       std::string("\x08\x07\x18\x01", 4)},
      {"other domain, disallowed country", WithDetail("other", 7, 1),
       std::string("\x08\x07\x18\x02", 4)},
      {"zarn, other code, disallowed country",
       WithDetail("com.vantor.zarn", 3, 1), std::string("\x08\x07\x18\x02", 4)},
      {"other detail", WithDetail("com.vantor.zarn", 3, 2),
       std::string("\x08\x07\x18\x00", 4)},
      {"plain error", platform::Error::Create("other", 1),
       std::string("\x08\x07\x18\x00", 4)},
  };
  for (const StopErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    provider_->ZarnServiceDidStopWithError(nullptr, c.error);
    EXPECT_EQ(provider_->status()->SerializeAsString(), c.bytes);
    EXPECT_EQ(provider_->toggleStatus()->SerializeAsString(),
              std::string("\x08\x02", 2));
  }
  driver_->Flush();
  // Each error cancelled the tunnel with that error, before the records.
  EXPECT_EQ(system_->events(Kind::kTunnelCancelled).size(), cases.size() - 1);
}

TEST_F(ProviderTest, IpGeoLevelRequestsReachTheServiceOnlyWhenTheyParse) {
  // Sent before any service exists, so it must not reach one.
  provider_->ipGeoLevelDidChangeTo(
      std::string("\x08\x01", 2));  // no service yet
  StartAndConnect();
  // Three sends but two expected levels: exactly one of them is refused with the parse-failure
  // line.
  app_.Send("ipGeoLevelDidChangeTo:",
            {XPCValue::Data(std::string("\x08\x01", 2))});
  app_.Send("ipGeoLevelDidChangeTo:", {XPCValue::Data(std::string("\x08", 1))});
  app_.Send("ipGeoLevelDidChangeTo:", {XPCValue::Data("")});
  ASSERT_TRUE(
      logs_.WaitForLine("Failed to parse level data: ", absl::Seconds(30)));
  // A query round trip after the sends, then a provider-queue flush, ensure every send has been
  // handled before calls are read.
  app_.Query("didBecomeConnectedWithCompletionHandler:");
  provider_->tunnelProviderQueue()->Sync([] {});
  std::vector<std::string> levels;
  for (const std::string& call : calls_->calls()) {
    if (call.rfind("service.setIPGeoLevel", 0) == 0) levels.push_back(call);
  }
  EXPECT_THAT(levels, ElementsAre("service.setIPGeoLevel 1",
                                  "service.setIPGeoLevel 0"));
}

// A user stop tells the app providerWillStop as its last message and ends the connection. The
// service stop, session end and telemetry stop come last. The stop completes only when the service
// reports it stopped, which also clears the listener's delegate.
TEST_F(ProviderTest, StopEndsTheSessionOnlyWhenTheUserStopped) {
  StartAndConnect();
  driver_->StopTunnel(platform::ProviderStopReason::kUserInitiated);
  ASSERT_TRUE(app_.WaitForEnd());
  const auto received = app_.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().selector, "providerWillStop");
  ASSERT_TRUE(
      logs_.WaitForLine("logSessionEnd] is called.", absl::Seconds(30)));
  const auto calls = calls_->calls();
  EXPECT_THAT(
      std::vector<std::string>(calls.end() - 3, calls.end()),
      ElementsAre("service.stop", "session.logSessionEnd", "telemetry.stop"));
  EXPECT_TRUE(system_->events(Kind::kStopCompleted).empty());
  // The service's stop report completes the stop and frees the listener.
  provider_->ZarnServiceDidStopWithError(nullptr, nullptr);
  ASSERT_TRUE(system_->WaitFor(Kind::kStopCompleted));
  EXPECT_EQ(ipc_->delegate(), nullptr);
}

TEST_F(ProviderTest, StopForAnotherReasonKeepsTheSession) {
  StartAndConnect();
  // A provider failure stops the service and telemetry but does not end the session; the awaited
  // log line only marks that the stop steps ran.
  driver_->StopTunnel(platform::ProviderStopReason::kProviderFailed);
  ASSERT_TRUE(
      logs_.WaitForLine("logSessionEnd] is called.", absl::Seconds(30)));
  const auto calls = calls_->calls();
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre("service.stop", "telemetry.stop"));
}

TEST_F(ProviderTest, StopWithoutServiceCompletesAtOnce) {
  // With no app connected no service was made, so a stop completes without waiting for a stop
  // report.
  driver_->StartTunnel(Options());
  driver_->StopTunnel(platform::ProviderStopReason::kUserInitiated);
  ASSERT_TRUE(system_->WaitFor(Kind::kStopCompleted));
}

// Without its listener no app can ever connect to run the start steps: the
// start request ends with an error instead of staying unanswered.
class ListenerFailureTest : public ProviderTest {
 protected:
  // A start that cannot listen completes with an error (code 14, detail 3) instead of hanging. The
  // only call logged is the refresh token, set before listening.
  void ExpectTheStartEndsWithAnError() {
    driver_->StartTunnel(Options());
    ASSERT_TRUE(system_->WaitFor(Kind::kStartCompleted));
    const ErrorPtr error = system_->events(Kind::kStartCompleted)[0].error;
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), "com.vantor.zarn");
    EXPECT_EQ(error->code(), 14);
    auto details =
        error->UserInfoObject<ZarnStatusDetails>(ZarnStatusDetailsKey);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->detailedErrorCode(), 3);
    EXPECT_THAT(error->localized_description(),
                HasSubstr("Cannot serve the containing app: "));
    // The listener lets go of the provider, and nothing started.
    EXPECT_EQ(ipc_->delegate(), nullptr);
    EXPECT_EQ(calls_->calls(),
              std::vector<std::string>{"oauth.setRefreshToken r1"});
  }
};

TEST_F(ListenerFailureTest, ATakenServiceNameEndsTheStartWithAnError) {
  // Another listener already holds kService, so the provider's listener cannot take the name.
  auto holder = platform::XPCListener::Create(kService);
  ASSERT_EQ(holder->resume(), nullptr);
  ExpectTheStartEndsWithAnError();
  holder->invalidate();
}

TEST_F(ListenerFailureTest, AnUnusableSocketFolderEndsTheStartWithAnError) {
  // The socket folder becomes a plain file, so no socket can be made under it.
  std::filesystem::remove_all(temp_.Child("root/run/vantor/xpc"));
  std::ofstream(temp_.Child("root/run/vantor/xpc")) << "x";
  ExpectTheStartEndsWithAnError();
}

// An earlier connection of the app that ends (after a second one was made)
// is not the app going away: the tunnel stays, and so does the app in use.
TEST_F(ProviderTest, OnlyTheEndOfTheCurrentConnectionCounts) {
  // Querying on current makes it the current connection before app_ leaves. The earlier
  // connection's end then changes nothing: there is no cancellation, the connection stays, and
  // status still reaches current.
  StartAndConnect();
  FakeApp current;
  current.Connect();
  ASSERT_TRUE(
      current.Query("didBecomeConnectedWithCompletionHandler:").has_value());
  app_.Disconnect();
  ASSERT_TRUE(AwaitConnectionsEnded(1));
  EXPECT_TRUE(system_->events(Kind::kTunnelCancelled).empty());
  EXPECT_FALSE(logs_.Contains("the application quit before Zarn is stopped"));
  EXPECT_TRUE(ipc_->HasConnection());
  provider_->ZarnServiceDidStart(nullptr);
  ASSERT_TRUE(current.WaitForCount(2));
  EXPECT_EQ(current.received()[0].selector, "statusDidChangeTo:");

  // The end of the current one still counts.
  current.Disconnect();
  ASSERT_TRUE(AwaitConnectionsEnded(2));
  ASSERT_TRUE(system_->WaitFor(Kind::kTunnelCancelled));
}

// A stop that came before the app completed at once: the system was told the
// tunnel stopped, so an app that connects afterwards starts nothing.
TEST_F(ProviderTest, NothingStartsAfterAStopThatCompletedAtOnce) {
  // The stop completes before any app connects, so a later connection finds no delegate. The only
  // calls are the token and the session end from the stop, and no service is made.
  driver_->StartTunnel(Options());
  driver_->Flush();
  ASSERT_TRUE(ipc_->HasListener());
  driver_->StopTunnel(platform::ProviderStopReason::kUserInitiated);
  ASSERT_TRUE(system_->WaitFor(Kind::kStopCompleted));
  EXPECT_EQ(ipc_->delegate(), nullptr);
  app_.Connect();
  app_.Query("didBecomeConnectedWithCompletionHandler:");
  ipc_->Flush();
  provider_->tunnelProviderQueue()->Sync([] {});
  EXPECT_THAT(calls_->calls(),
              ElementsAre("oauth.setRefreshToken r1", "session.logSessionEnd"));
  EXPECT_EQ(service_, nullptr);
  EXPECT_TRUE(system_->events(Kind::kStartCompleted).empty());
}

// The app leaves with the tunnel kept on; started again, it reaches the
// running tunnel through the same listener and reads its status.
TEST_F(ProviderTest, ARelaunchedAppReachesTheRunningTunnel) {
  StartAndConnect();
  provider_->ZarnServiceDidStart(nullptr);
  ASSERT_TRUE(app_.WaitForCount(2));
  // appWillStop, then a query as a barrier so it is handled before the disconnect; the tunnel
  // survives the app leaving. The relaunched app reads the last status, gets new changes, and the
  // start steps do not run again.
  app_.Send("appWillStop", {});
  app_.Query("didBecomeConnectedWithCompletionHandler:");
  app_.Disconnect();
  ASSERT_TRUE(AwaitConnectionsEnded(1));
  EXPECT_FALSE(ipc_->HasConnection());

  FakeApp relaunched;
  relaunched.Connect();
  EXPECT_EQ(relaunched.Query("getStatusWithResponseHandler:"),
            XPCValue::Data(std::string("\x08\x01", 2)));
  EXPECT_EQ(relaunched.Query("getToggleStatusWithResponseHandler:"),
            XPCValue::Data(std::string("\x08\x01", 2)));
  EXPECT_TRUE(ipc_->HasConnection());
  provider_->ZarnServiceConnecting(nullptr);
  ASSERT_TRUE(relaunched.WaitForCount(1));
  EXPECT_EQ(relaunched.received()[0].arguments[0],
            XPCValue::Data(std::string("\x08\x02", 2)));
  EXPECT_TRUE(system_->events(Kind::kTunnelCancelled).empty());
  // The start steps ran once.
  EXPECT_EQ(calls_->calls().size(), 10u);
  relaunched.Disconnect();
}

TEST_F(ProviderTest, AppLeavingAfterWillStopLeavesTheTunnel) {
  StartAndConnect();
  app_.Send("appWillStop", {});
  app_.Query("didBecomeConnectedWithCompletionHandler:");
  app_.Disconnect();
  ASSERT_TRUE(app_.WaitForEnd());
  while (ipc_->HasConnection()) ipc_->Flush();
  provider_->tunnelProviderQueue()->Sync([] {});
  driver_->Flush();
  EXPECT_TRUE(system_->events(Kind::kTunnelCancelled).empty());
  EXPECT_FALSE(ipc_->HasListener());
}

TEST_F(ProviderTest, AppLeavingWithoutWillStopCancelsAfterTheAlert) {
  Value::Dictionary options = Options();
  // With crashAlertEnabled the cancellation waits for the alert to be answered. The alert text
  // ends with bugReportLink.
  options["crashAlertEnabled"] = true;
  StartAndConnect(options);
  EXPECT_TRUE(provider_->crashAlertEnabled());
  app_.Disconnect();
  ASSERT_TRUE(system_->WaitFor(Kind::kMessageDisplayed));
  EXPECT_EQ(
      system_->events(Kind::kMessageDisplayed)[0].message,
      "VPN stopped unexpectably, please file a bug at https://bugs.test/");
  EXPECT_TRUE(system_->events(Kind::kTunnelCancelled).empty());
  ASSERT_TRUE(system_->AnswerAlert(true));
  ASSERT_TRUE(system_->WaitFor(Kind::kTunnelCancelled));
  EXPECT_TRUE(logs_.Contains(
      "Zarn stopped because the application quit before Zarn is stopped."));
}

TEST_F(ProviderTest, CrashAlertCountsOnlyTheNumberTrue) {
  Value::Dictionary options = Options();
  // The string "1" is not taken as enabled. Without the alert, the app leaving cancels the tunnel
  // directly.
  options["crashAlertEnabled"] = "1";
  StartAndConnect(options);
  EXPECT_FALSE(provider_->crashAlertEnabled());
  app_.Disconnect();
  ASSERT_TRUE(system_->WaitFor(Kind::kTunnelCancelled));
  EXPECT_TRUE(system_->events(Kind::kMessageDisplayed).empty());
}

TEST_F(ProviderTest, SettingsUpdateTimesOutAndALateCompletionStillStarts) {
  StartAndConnect();
  // Settings updates now never complete, so updateTunnelNetworkSettings blocks on clock_ in its
  // own thread.
  provider_->SetSettingsUpdateBehavior(
      platform::PacketTunnelProvider::SettingsUpdateBehavior::kNeverComplete);
  ErrorPtr result;
  std::thread engine([&] {
    result = provider_->updateTunnelNetworkSettings(MakeSettings("192.0.2.1"));
  });
  // Waiting for the blocked waiter before advancing makes sure the 30 s step lands on an update
  // that is already waiting.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(absl::Seconds(30));
  engine.join();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->domain(), "com.vantor.zarn");
  // The timeout yields code 4 with empty user info and leaves the start uncompleted.
  EXPECT_EQ(result->code(), 4);
  EXPECT_TRUE(result->user_info().empty());
  EXPECT_TRUE(system_->events(Kind::kStartCompleted).empty());

  // A completion arriving after the timeout, even with an error, still completes the start, and
  // without error.
  provider_->CompletePendingSettingsUpdates(platform::Error::Create("ne", 1));
  ASSERT_TRUE(system_->WaitFor(Kind::kStartCompleted));
  EXPECT_EQ(system_->events(Kind::kStartCompleted)[0].error, nullptr);
}

TEST_F(ProviderTest, SettingsUpdateReturnsTheFrameworksAnswer) {
  StartAndConnect();
  // The first successful update completes the start.
  EXPECT_EQ(provider_->updateTunnelNetworkSettings(MakeSettings("192.0.2.1")),
            nullptr);
  ASSERT_TRUE(system_->WaitFor(Kind::kStartCompleted));
  provider_->SetSettingsUpdateBehavior(
      platform::PacketTunnelProvider::SettingsUpdateBehavior::kFail,
      platform::Error::Create("ne", 9));
  // The framework's error is returned unchanged and logged; the start is not completed a second
  // time.
  ErrorPtr failed =
      provider_->updateTunnelNetworkSettings(MakeSettings("192.0.2.1"));
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->code(), 9);
  EXPECT_TRUE(
      logs_.Contains("Error while setting the Tunnel Network Settings: "));
  driver_->Flush();
  EXPECT_EQ(system_->events(Kind::kStartCompleted).size(), 1u);
}

TEST_F(ProviderTest, LoggingModeOneForwardsEngineLinesToTheApp) {
  // Hands each engine line straight to the IPC provider, which sends it to the app as
  // didGetNewLog:.
  class Forwarder final : public privacy::tundra::ZarnLogging {
   public:
    explicit Forwarder(std::shared_ptr<IPCPacketTunnelProvider> ipc)
        : ipc_(std::move(ipc)) {}
    platform::ErrorPtr log(const std::string& line) override {
      ipc_->didGetNewLog(line);
      return nullptr;
    }

   private:
    const std::shared_ptr<IPCPacketTunnelProvider> ipc_;
  };
  Value::Dictionary options = Options();
  options["zarnLoggingMode"] = 1;
  StartAndConnect(options);
  provider_->logSink().setCustomLogger(std::make_shared<Forwarder>(ipc_));
  ZarnLog("[%@] forwarded line", std::string("x"));
  // Other engine lines may come first; the forwarded one must arrive whole.
  bool found = false;
  // Scans up to 50 received messages, one at a time. The scan stops at the match, or when a wait
  // times out.
  for (size_t count = 1; !found && count <= 50 && app_.WaitForCount(count);
       ++count) {
    const FakeApp::Received line = app_.received()[count - 1];
    found = line.selector == "didGetNewLog:" &&
            absl::StrContains(line.arguments[0].bytes(),
                              "ZarnLog:25] [x] forwarded line\n");
  }
  EXPECT_TRUE(found);
}

// The extension's own file logger, inside the extension.
class FileLoggerProviderTest : public ProviderTest {
 protected:
  FileLoggerProviderTest() : ProviderTest(nullptr, /*real_file_logger=*/true) {}
  platform::ScopedMainBundle bundle_{platform::Bundle(Value::Dictionary{
      {"NetworkExtension",
       Value(Value::Dictionary{{"NEMachServiceName", kService}})}})};
};

TEST_F(FileLoggerProviderTest,
       LoggingModeOneSendsEngineLinesThroughTheFileLogger) {
  Value::Dictionary options = Options();
  options["zarnLoggingMode"] = 1;
  StartAndConnect(options);
  ZarnLog("[%@] through the file logger", std::string("x"));
  bool found = false;
  for (size_t count = 1; !found && count <= 50 && app_.WaitForCount(count);
       ++count) {
    const FakeApp::Received line = app_.received()[count - 1];
    found = line.selector == "didGetNewLog:" &&
            absl::StrContains(line.arguments[0].bytes(),
                              "ZarnLog:25] [x] through the file logger\n");
  }
  EXPECT_TRUE(found);
  // Inside the extension the logger writes nothing itself.
  EXPECT_FALSE(std::filesystem::exists(temp_.Child("support")));
}

class SignedAppTest : public ProviderTest {
 protected:
  SignedAppTest() : ProviderTest(kApp) {}
};

// The registry holds this program's signature as kApp, so the signed app is admitted and answers
// the connected query.
TEST_F(SignedAppTest, TheAppSignedByTheTeamIsAdmitted) {
  StartAndConnect();
  EXPECT_EQ(app_.Query("didBecomeConnectedWithCompletionHandler:"),
            XPCValue::Bool(true));
}

class UnsignedAppTest : public ProviderTest {
 protected:
  UnsignedAppTest() : ProviderTest("com.other.app") {}
};

// The registry names "com.other.app", so the app's real signature does not match. Its connection
// is ended and no connection remains. Only the token call, made at start, is logged.
TEST_F(UnsignedAppTest, AnAppWithAnotherIdentifierIsRefused) {
  driver_->StartTunnel(Options());
  driver_->Flush();
  app_.Connect();
  ASSERT_TRUE(app_.WaitForEnd());
  EXPECT_FALSE(ipc_->HasConnection());
  EXPECT_TRUE(calls_->calls().size() == 1u);
}

}  // namespace
