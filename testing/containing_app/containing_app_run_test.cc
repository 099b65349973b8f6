#include "testing/containing_app/containing_app_run.h"

#include <signal.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnIPCProtocols.h"
#include "iPhone/Shared/Subscriptions/proto/zarn_data.pb.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/network_extension/system_extension/tunnel_session_protocol.h"
#include "platform/system/system_root.h"
#include "platform/xpc/xpc_connection.h"
#include "platform/xpc/xpc_listener.h"
#include "testing/temp_dir.h"

namespace vt_testing {
namespace {

using platform::ErrorPtr;
using platform::XPCConnection;
using platform::XPCInterface;
using platform::XPCMessage;
using platform::XPCValue;
using StatusData = subscriptions::zarn::proto::data::StatusData;
using ::testing::Contains;

constexpr char kService[] = "app.run.test";
// A safety net for waits on the app's threads, not a timing check.
constexpr absl::Duration kLimit = absl::Seconds(60);

// A side of the app's connections that the test plays (the system or the
// extension): takes the app's connection, keeps what the app sent and the
// replies it awaits, and sends it messages.
class FakePeer final : public platform::XPCListenerDelegate {
 public:
  FakePeer(std::string service, std::shared_ptr<const XPCInterface> exported,
           std::shared_ptr<const XPCInterface> remote)
      : listener_(platform::XPCListener::Create(std::move(service))),
        state_(std::make_shared<State>()),
        exported_(std::move(exported)),
        remote_(std::move(remote)) {}
  ~FakePeer() override {
    listener_->invalidate();
    std::shared_ptr<XPCConnection> connection;
    {
      base::MutexLock lock(state_->mu);
      connection = std::move(state_->connection);
    }
    if (connection != nullptr) connection->invalidate();
  }

  // Starts listening; false when the name cannot be used.
  bool Listen(const std::shared_ptr<FakePeer>& self) {
    listener_->setDelegate(self);
    return listener_->resume() == nullptr;
  }

  bool shouldAcceptNewConnection(
      const std::shared_ptr<XPCConnection>& connection) override {
    connection->setExportedInterface(exported_);
    connection->setExportedObject(std::make_shared<Inbox>(state_));
    connection->setRemoteObjectInterface(remote_);
    {
      base::MutexLock lock(state_->mu);
      state_->connection = connection;
    }
    connection->resume();
    return true;
  }

  // Whether the app sent `selector`, once it did.
  bool Await(const std::string& selector) {
    base::MutexLock lock(state_->mu);
    return state_->changed.WaitFor(state_->mu, kLimit, [&] {
      state_->mu.AssertHeld();
      for (const XPCMessage& message : state_->messages)
        if (message.selector == selector) return true;
      return false;
    });
  }

  // Answers the app's message `selector`, which awaits a reply.
  void Answer(const std::string& selector, std::vector<XPCValue> values) {
    XPCConnection::ReplyHandler reply;
    {
      base::MutexLock lock(state_->mu);
      auto it = state_->replies.find(selector);
      ASSERT_NE(it, state_->replies.end()) << selector;
      reply = std::move(it->second);
      state_->replies.erase(it);
    }
    reply(std::move(values));
  }

  void Send(std::string selector, std::vector<XPCValue> arguments = {}) {
    std::shared_ptr<XPCConnection> connection;
    {
      base::MutexLock lock(state_->mu);
      connection = state_->connection;
    }
    ASSERT_NE(connection, nullptr) << selector;
    connection->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
        ->Send(XPCMessage{std::move(selector), std::move(arguments)});
  }

 private:
  struct State {
    base::Mutex mu;
    base::CondVar changed;
    std::shared_ptr<XPCConnection> connection ABSL_GUARDED_BY(mu);
    std::vector<XPCMessage> messages ABSL_GUARDED_BY(mu);
    std::map<std::string, XPCConnection::ReplyHandler> replies
        ABSL_GUARDED_BY(mu);
  };
  class Inbox final : public platform::XPCExportedObject {
   public:
    explicit Inbox(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void HandleMessage(const XPCMessage& message, Reply reply) override {
      base::MutexLock lock(state_->mu);
      state_->messages.push_back(message);
      if (reply) state_->replies[message.selector] = std::move(reply);
      state_->changed.SignalAll();
    }

   private:
    const std::shared_ptr<State> state_;
  };

  const std::shared_ptr<platform::XPCListener> listener_;
  const std::shared_ptr<State> state_;
  const std::shared_ptr<const XPCInterface> exported_;
  const std::shared_ptr<const XPCInterface> remote_;
};

// The lines the app said, kept beyond the test: the app's connections may
// still say something as they close.
class Lines {
 public:
  void Add(const std::string& line) {
    base::MutexLock lock(mu_);
    lines_.push_back(line);
    changed_.SignalAll();
  }
  bool Await(const std::string& line) {
    base::MutexLock lock(mu_);
    return changed_.WaitFor(mu_, kLimit, [&] {
      mu_.AssertHeld();
      for (const std::string& said : lines_)
        if (said == line) return true;
      return false;
    });
  }
  std::vector<std::string> Said() {
    base::MutexLock lock(mu_);
    return lines_;
  }

 private:
  base::Mutex mu_;
  base::CondVar changed_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mu_);
};

// When the stop is asked, and how the system answers it.
struct StopCase {
  const char* name;
  // Echo requests of the probe; without one, the person interrupts the app.
  int probe;
  // How long the tunnel ran before the stop was asked: the clock moves on
  // before the probe is answered, or before the interrupt.
  absl::Duration ran;
  // How long after the stop request the system reports it; never without.
  std::optional<absl::Duration> stop_reported_after;
  int exit_code;
  std::string failure;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class ContainingAppRunTest : public ::testing::TestWithParam<StopCase> {
 protected:
  ContainingAppRunTest() {
    ContainingAppSettings settings;
    settings.service = kService;
    settings.start_options["countryCode"] = platform::Value("CH");
    settings.probe = GetParam().probe;
    run_ = std::make_unique<ContainingAppRun>(
        std::move(settings), clock_,
        [lines = lines_](const std::string& line) { lines->Add(line); });
  }
  ~ContainingAppRunTest() override {
    if (thread_.joinable()) {
      // A run that went astray: the stop and its allowance end it.
      run_->Interrupt(SIGTERM);
      while (!Done()) clock_.Advance(absl::Hours(1));
      thread_.join();
    }
  }

  void Start() {
    thread_ = std::thread([this] {
      ContainingAppOutcome outcome = run_->Run();
      base::MutexLock lock(mu_);
      outcome_ = std::move(outcome);
      changed_.SignalAll();
    });
  }
  bool Done() {
    base::MutexLock lock(mu_);
    return changed_.WaitFor(mu_, absl::Milliseconds(10), [&] {
      mu_.AssertHeld();
      return outcome_.has_value();
    });
  }
  // How the run ended; nothing when it is still running.
  std::optional<ContainingAppOutcome> Outcome() {
    std::optional<ContainingAppOutcome> outcome;
    {
      base::MutexLock lock(mu_);
      changed_.WaitFor(mu_, kLimit, [&] {
        mu_.AssertHeld();
        return outcome_.has_value();
      });
      outcome = outcome_;
    }
    if (outcome.has_value()) thread_.join();
    return outcome;
  }

  // The system starts the tunnel, the extension admits the app and reports
  // the tunnel connected, and the app has taken in both.
  void StartAndConnect() {
    Start();
    ASSERT_TRUE(system_->Await("startTunnelWithOptions:"));
    system_->Send("tunnelDidStartWithError:", {XPCValue::Null()});
    // Said after the start is taken in: the connection keeps the order.
    system_->Send("packetFlowIs:", {XPCValue::String("memory")});
    ASSERT_TRUE(extension_->Await("didBecomeConnectedWithCompletionHandler:"));
    extension_->Answer("didBecomeConnectedWithCompletionHandler:",
                       {XPCValue::Bool(true)});
    StatusData connected;
    connected.set_zarnstatus(StatusData::Connected);
    extension_->Send("statusDidChangeTo:",
                     {XPCValue::Data(connected.SerializeAsString())});
    extension_->Send("didGetNewLog:", {XPCValue::String("ready")});
    ASSERT_TRUE(lines_->Await("packets: memory"));
    ASSERT_TRUE(lines_->Await("log: ready"));
  }

  ScopedTempDir temp_;
  platform::ScopedSystemRoot root_{temp_.Child("root")};
  platform::VirtualClock clock_;
  const std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  const std::shared_ptr<FakePeer> system_ =
      std::make_shared<FakePeer>(platform::TunnelSessionServiceName(kService),
                                 platform::TunnelSessionInterface(),
                                 platform::TunnelSessionObserverInterface());
  const std::shared_ptr<FakePeer> extension_ =
      std::make_shared<FakePeer>(kService, SUBSZarnIPCClientChannelInterface(),
                                 SUBSZarnIPCServerChannelInterface());
  std::unique_ptr<ContainingAppRun> run_;
  std::thread thread_;
  base::Mutex mu_;
  base::CondVar changed_;
  std::optional<ContainingAppOutcome> outcome_ ABSL_GUARDED_BY(mu_);
};

TEST_P(ContainingAppRunTest, StopDeadlineCountsFromTheStopRequest) {
  const StopCase& c = GetParam();
  ASSERT_TRUE(system_->Listen(system_));
  ASSERT_TRUE(extension_->Listen(extension_));
  ASSERT_NO_FATAL_FAILURE(StartAndConnect());

  if (c.probe > 0) {
    ASSERT_TRUE(system_->Await("probeTunnelWithCount:withCompletionHandler:"));
    clock_.Advance(c.ran);
    system_->Answer(
        "probeTunnelWithCount:withCompletionHandler:",
        {XPCValue::String("64 bytes reply from 10.0.0.1\nreceived 3 packets")});
  } else {
    clock_.Advance(c.ran);
    run_->Interrupt(SIGINT);
  }
  ASSERT_TRUE(system_->Await("stopTunnel"));
  // The run waits on the clock for the stop, with its allowance fixed.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  if (c.stop_reported_after.has_value()) {
    clock_.Advance(*c.stop_reported_after);
    system_->Send("tunnelDidStop");
    system_->Send("sessionDidEnd");
  } else {
    clock_.Advance(absl::Seconds(30));
  }

  const std::optional<ContainingAppOutcome> outcome = Outcome();
  ASSERT_TRUE(outcome.has_value()) << "still running; said:\n"
                                   << absl::StrJoin(lines_->Said(), "\n");
  EXPECT_EQ(outcome->exit_code, c.exit_code);
  EXPECT_EQ(outcome->failure, c.failure);
  if (c.stop_reported_after.has_value()) {
    EXPECT_THAT(lines_->Said(), Contains("tunnel stopped"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ContainingAppRunTest,
    ::testing::Values(StopCase{"AfterALongProbe", 2, absl::Minutes(2),
                               absl::ZeroDuration(), 0, ""},
                      StopCase{"InterruptedLongAfterTheStart", 0,
                               absl::Minutes(2), absl::ZeroDuration(), 0, ""},
                      StopCase{"ReportedJustInsideTheAllowance", 0,
                               absl::Minutes(2), absl::Seconds(29), 0, ""},
                      // Asked at once: the allowance runs from the request, not
                      // from the start with the connect time-out added.
                      StopCase{"NeverReported", 0, absl::ZeroDuration(),
                               std::nullopt, 1,
                               "the tunnel did not stop in time"}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vt_testing
