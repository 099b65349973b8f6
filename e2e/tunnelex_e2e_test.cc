// tunnelex as the system runs it (the program of this build, started with no
// arguments in a system root of its own), against the fake service, with this
// test as its containing app: signed as the app, it asks the system for the
// tunnel, talks to the extension over its channel, probes the tunnel's
// packets (in memory), leaves and comes back as a relaunched app, and looks
// at what the extension left: its event spool, its log, the crash reports.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Subscriptions/Analytics/proto/vantor_lumora_extension.pb.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnIPCProtocols.h"
#include "platform/event_log/event_log.h"
#include "platform/foundation/value_coding.h"
#include "platform/network_extension/system_extension/tunnel_session_protocol.h"
#include "platform/system/system_root.h"
#include "platform/xpc/xpc_connection.h"
#include "platform/xpc/xpc_frame.h"
#include "platform/xpc/xpc_listener.h"
#include "platform/xpc/xpc_test_util.h"
#include "testing/code_signing/signing_fixture.h"
#include "testing/fake_service/fake_service.h"
#include "testing/file_contents.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using platform::ErrorPtr;
using platform::Value;
using platform::XPCConnection;
using platform::XPCMessage;
using platform::XPCValue;
using privacy::tundra::fakes::FakeService;
using ::testing::HasSubstr;
using SessionEvent = logs::proto::subscriptions::red::ZarnSessionEvent;

constexpr char kService[] = VT_TUNNELEX_MACH_SERVICE;
constexpr char kTeam[] = VT_TUNNELEX_TEAM;
constexpr uid_t kNobody = 65534;
const std::string kTunnelex =
    std::string(VT_BINARY_DIR) +
    "/iPhone/Shared/Subscriptions/Tunnelex.systemextension/Contents/MacOS/"
    "tunnelex";
// A safety net for waits on the other processes, not a timing check.
constexpr absl::Duration kLimit = absl::Seconds(60);

// What one side of a connection was sent, in order.
class Inbox final : public platform::XPCExportedObject {
 public:
  void HandleMessage(const XPCMessage& message, Reply reply) override {
    if (reply) reply({XPCValue::Bool(true)});  // alerts are acknowledged
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  void Ended() {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    changed_.notify_all();
  }
  // The first message of `selector` (from `from` on), once it came.
  std::optional<XPCMessage> WaitFor(absl::string_view selector,
                                    size_t from = 0) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<XPCMessage> found;
    changed_.wait_for(lock, absl::ToChronoSeconds(kLimit), [&] {
      for (size_t i = from; i < messages_.size(); ++i) {
        if (messages_[i].selector == selector) {
          found = messages_[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, absl::ToChronoSeconds(kLimit),
                             [&] { return ended_; });
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_.size();
  }
  bool Has(absl::string_view selector) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const XPCMessage& message : messages_)
      if (message.selector == selector) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<XPCMessage> messages_;
  bool ended_ = false;
};

// One connection of the app, with what it was sent.
struct AppConnection {
  std::shared_ptr<XPCConnection> connection;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();

  static AppConnection Open(
      const std::string& service,
      std::shared_ptr<const platform::XPCInterface> exported,
      std::shared_ptr<const platform::XPCInterface> remote) {
    AppConnection app;
    app.connection = XPCConnection::CreateWithServiceName(service);
    app.connection->setExportedInterface(std::move(exported));
    app.connection->setExportedObject(app.inbox);
    app.connection->setRemoteObjectInterface(std::move(remote));
    app.connection->setInvalidationHandler(
        [inbox = app.inbox] { inbox->Ended(); });
    app.connection->resume();
    return app;
  }
  void Send(std::string selector, std::vector<XPCValue> arguments = {}) {
    connection->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
        ->Send(XPCMessage{std::move(selector), std::move(arguments)});
  }
  // The reply's first value; nothing when the connection ended first.
  std::optional<XPCValue> Call(std::string selector,
                               std::vector<XPCValue> arguments = {}) {
    struct Answer {
      std::mutex mu;
      std::condition_variable done;
      bool answered = false;
      std::optional<XPCValue> value;
    };
    auto answer = std::make_shared<Answer>();
    auto settle = [answer](std::optional<XPCValue> value) {
      std::lock_guard<std::mutex> lock(answer->mu);
      answer->answered = true;
      answer->value = std::move(value);
      answer->done.notify_all();
    };
    connection
        ->remoteObjectProxyWithErrorHandler(
            [settle](ErrorPtr) { settle(std::nullopt); })
        ->Send(XPCMessage{std::move(selector), std::move(arguments)},
               [settle](std::vector<XPCValue> reply) {
                 settle(reply.empty() ? XPCValue::Null() : reply[0]);
               });
    std::unique_lock<std::mutex> lock(answer->mu);
    answer->done.wait_for(lock, absl::ToChronoSeconds(kLimit),
                          [&] { return answer->answered; });
    return answer->value;
  }
};

class TunnelexTest : public ::testing::Test {
 protected:
  TunnelexTest() {
    // Other users must reach the sockets for their refusal to be the
    // sockets' own.
    chmod(temp_.path().c_str(), 0755);
    std::filesystem::create_directories(root_);
    chmod(root_.c_str(), 0755);
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root_ + "/etc");
    vt_testing::SigningRegistryBuilder registry;
    const std::string leaf = vt_testing::MakeLeafCertificate("Vantor run");
    const std::string service(kService);
    EXPECT_TRUE(registry.Sign(kTunnelex, service.substr(service.find('.') + 1),
                              kTeam, leaf));
    EXPECT_TRUE(registry.Sign(std::filesystem::read_symlink("/proc/self/exe"),
                              "com.vantor.lumora", kTeam, leaf));
    EXPECT_TRUE(registry.WriteTo(root_ + "/etc/code-signatures"));
    auto service_or = FakeService::Start();
    EXPECT_TRUE(service_or.ok()) << service_or.status();
    if (service_or.ok()) fake_ = *std::move(service_or);
  }
  ~TunnelexTest() override {
    app_.connection.reset();
    extension_.connection.reset();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The start options of an app of this service.
  Value::Dictionary Options(bool crash_reporting, bool crash_upload) const {
    Value::Dictionary options;
    for (const auto& [name, value] : fake_->ClientStartOptions())
      options[name] = Value(value);
    options["forvikHostnameSuffix"] =
        Value(Value::Array{Value(FakeService::forvik_hostname_suffix())});
    options["refreshToken"] = Value(fake_->options().refresh_token);
    options["countryCode"] = Value("CH");
    options["crashReportingEnabled"] = Value(crash_reporting);
    options["uploadCrashReportEnabled"] = Value(crash_upload);
    return options;
  }

  // Starts tunnelex as the system does, and waits for its session service.
  void Launch(bool sanitizer_reports_fail = true) {
    const std::string log =
        absl::StrCat(temp_.path(), "/tunnelex-", ++runs_, ".log");
    log_ = log;
    std::vector<std::string> environment = {
        "VT_SYSTEM_ROOT=" + root_, "HOME=" + home_,
        "TUNNELEX_IDENTITY_PROVIDER_URL=" + fake_->identity_provider_url()};
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* options = getenv(name);
      std::string value = options != nullptr ? options : "";
      if (sanitizer_reports_fail) {
        absl::StrAppend(&value, value.empty() ? "" : ":",
                        "log_path=", reports_.path(), "/report");
      }
      // The extension ends with _exit once its app has heard the news,
      // whatever engine threads are still being torn down then.
      if (std::string(name) == "TSAN_OPTIONS") {
        absl::StrAppend(&value, value.empty() ? "" : ":",
                        "report_thread_leaks=0");
      }
      environment.push_back(absl::StrCat(name, "=", value));
    }
    for (const char* name : {"PATH", "TMPDIR"}) {
      if (const char* value = getenv(name))
        environment.push_back(absl::StrCat(name, "=", value));
    }
    // A process that crashed left its socket behind.
    unlink(SessionSocket().c_str());
    pid_ = fork();
    if (pid_ == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> envp;
      for (std::string& entry : environment) envp.push_back(entry.data());
      envp.push_back(nullptr);
      execle(kTunnelex.c_str(), kTunnelex.c_str(), static_cast<char*>(nullptr),
             envp.data());
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    const std::string socket = SessionSocket();
    const absl::Time limit = absl::Now() + kLimit;
    while (!std::filesystem::exists(socket) && absl::Now() < limit &&
           waitpid(pid_, nullptr, WNOHANG) == 0) {
      absl::SleepFor(absl::Milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(socket)) << vt_testing::ReadFile(log_);
  }
  // How tunnelex ended: its exit status, or 128 + the signal.
  int AwaitEnd() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string SessionSocket() const {
    return root_ + "/run/vantor/xpc/" +
           platform::TunnelSessionServiceName(kService);
  }
  std::string ExtensionSocket() const {
    return root_ + "/run/vantor/xpc/" + kService;
  }

  // Asks the system for the tunnel with `options`; the start request went.
  void AskForTheTunnel(const Value::Dictionary& options) {
    app_ = AppConnection::Open(platform::TunnelSessionServiceName(kService),
                               platform::TunnelSessionObserverInterface(),
                               platform::TunnelSessionInterface());
    app_.Send("startTunnelWithOptions:",
              {XPCValue::Data(platform::EncodeValue(Value(options)))});
  }
  // Connects to the extension's channel as the app, until it is admitted.
  AppConnection ConnectToTheExtension() {
    const absl::Time limit = absl::Now() + kLimit;
    for (;;) {
      AppConnection extension =
          AppConnection::Open(kService, SUBSZarnIPCServerChannelInterface(),
                              SUBSZarnIPCClientChannelInterface());
      if (extension.Call("didBecomeConnectedWithCompletionHandler:") ==
              XPCValue::Bool(true) ||
          absl::Now() > limit) {
        return extension;
      }
      absl::SleepFor(absl::Milliseconds(20));
    }
  }
  // Starts the tunnel and waits until it carries packets both ways.
  void StartAndConnect(const Value::Dictionary& options) {
    AskForTheTunnel(options);
    extension_ = ConnectToTheExtension();
    const std::optional<XPCMessage> started =
        app_.inbox->WaitFor("tunnelDidStartWithError:");
    ASSERT_TRUE(started.has_value()) << vt_testing::ReadFile(log_);
    ASSERT_TRUE(started->arguments[0].is_null())
        << started->arguments[0].bytes();
    ExpectTrafficBothWays();
    // The connected status follows the first answer on its own road.
    const absl::Time limit = absl::Now() + kLimit;
    while (Status() != std::string("\x08\x03", 2) && absl::Now() < limit) {
      absl::SleepFor(absl::Milliseconds(20));
    }
    ASSERT_EQ(Status(), std::string("\x08\x03", 2));
  }
  void ExpectTrafficBothWays() {
    const std::optional<XPCValue> report = app_.Call(
        "probeTunnelWithCount:withCompletionHandler:", {XPCValue::Int64(2)});
    ASSERT_TRUE(report.has_value());
    EXPECT_THAT(report->bytes(), HasSubstr("received 3 packets"));
  }
  // The extension's status record as its app reads it.
  std::string Status() {
    std::optional<XPCValue> status =
        extension_.Call("getStatusWithResponseHandler:");
    return status.has_value() && !status->is_null() ? status->bytes() : "";
  }
  // The user stops the tunnel; the extension ends.
  void Stop() {
    extension_.Send("appWillStop");
    app_.Send("stopTunnel");
    EXPECT_TRUE(app_.inbox->WaitFor("tunnelDidStop").has_value());
    EXPECT_TRUE(app_.inbox->WaitFor("sessionDidEnd").has_value());
    extension_.connection->invalidate();
    app_.connection->invalidate();
    EXPECT_EQ(AwaitEnd(), 0) << vt_testing::ReadFile(log_);
  }

  // The sessions' start and end events in the spool, in order. The hourly
  // telemetry's first snapshot comes at a random time of the first hour, so
  // now and then while a session is up: its events are left out.
  std::vector<SessionEvent> SessionEvents() const {
    std::vector<SessionEvent> events;
    for (const platform::EventLogRecord& record :
         platform::DecodeEventLogRecords(
             vt_testing::ReadFile(home_ + "/.cache/event_log/920.spool"))) {
      logs::proto::subscriptions::red::VantorLumoraExtension root;
      EXPECT_TRUE(root.ParseFromString(record.payload));
      const SessionEvent& event = root.mobileevent().zarnsession();
      if (event.eventtype() == SessionEvent::SessionStart ||
          event.eventtype() == SessionEvent::SessionEnd) {
        events.push_back(event);
      }
    }
    return events;
  }
  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
      }
      closedir(dir);
    }
    return names;
  }

  void TearDown() override {
    for (const std::string& name : Files(reports_.path()))
      ADD_FAILURE() << vt_testing::ReadFile(reports_.path() + "/" + name);
  }

  vt_testing::ScopedTempDir temp_;
  vt_testing::ScopedTempDir reports_;
  const std::string root_ = temp_.Child("root");
  const std::string home_ = temp_.Child("home");
  platform::ScopedSystemRoot system_root_{root_};
  std::unique_ptr<FakeService> fake_;
  pid_t pid_ = 0;
  int runs_ = 0;
  std::string log_;
  AppConnection app_;
  AppConnection extension_;
};

// What a process of another user gets from a socket of the tunnel: whether
// it could connect, and whether anything answered the frame it sent.
enum class Stranger { kNoConnection, kClosedUnanswered, kAnswered, kError };

Stranger StrangerSends(const std::string& path, const std::string& frame) {
  const vt_testing::ChildResult child = vt_testing::RunInChild([&](int) {
    if (geteuid() == kNobody) return static_cast<int>(Stranger::kError);
    const int fd = platform::testing::ConnectToSocketAsUser(kNobody, path);
    if (fd == -EACCES || fd == -ECONNREFUSED) {
      return static_cast<int>(Stranger::kNoConnection);
    }
    if (fd < 0) return static_cast<int>(Stranger::kError);
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    pollfd entry{fd, POLLIN, 0};
    poll(&entry, 1, static_cast<int>(absl::ToInt64Milliseconds(kLimit)));
    char byte;
    return static_cast<int>(read(fd, &byte, 1) > 0
                                ? Stranger::kAnswered
                                : Stranger::kClosedUnanswered);
  });
  return static_cast<Stranger>(child.exit_code);
}

std::string Frame(std::string selector, std::vector<XPCValue> arguments,
                  uint64_t call) {
  platform::XPCFrame frame;
  frame.call = call;
  frame.message = XPCMessage{std::move(selector), std::move(arguments)};
  return *platform::EncodeXPCFrame(frame);
}

TEST_F(TunnelexTest, RunsASessionKeepsStrangersOutAndServesARelaunchedApp) {
  ASSERT_NE(fake_, nullptr);
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(StartAndConnect(Options(true, false)));

  // Another user reaches neither socket, not even when their files let it.
  if (geteuid() == 0) {
    const std::string ask_status =
        Frame("getStatusWithResponseHandler:", {}, 1);
    const std::string stop = Frame("stopTunnel", {}, 0);
    EXPECT_EQ(StrangerSends(ExtensionSocket(), ask_status),
              Stranger::kNoConnection);
    EXPECT_EQ(StrangerSends(SessionSocket(), stop), Stranger::kNoConnection);
    ASSERT_EQ(chmod(ExtensionSocket().c_str(), 0666), 0);
    ASSERT_EQ(chmod(SessionSocket().c_str(), 0666), 0);
    EXPECT_EQ(StrangerSends(ExtensionSocket(), ask_status),
              Stranger::kClosedUnanswered);
    EXPECT_EQ(StrangerSends(SessionSocket(), stop),
              Stranger::kClosedUnanswered);
    // The tunnel carries on, with its app.
    ExpectTrafficBothWays();
    EXPECT_EQ(Status(), std::string("\x08\x03", 2));
    EXPECT_FALSE(app_.inbox->Has("tunnelWasCancelledWithError:"));
    EXPECT_FALSE(app_.inbox->Has("tunnelDidStop"));
  }

  // The app quits with the tunnel left on, and is started again: it reaches
  // the running tunnel on the same service and reads its status.
  extension_.Send("appWillStop");
  extension_.Call("didBecomeConnectedWithCompletionHandler:");
  extension_.connection->invalidate();
  ASSERT_TRUE(extension_.inbox->WaitForEnd());
  extension_ = ConnectToTheExtension();
  EXPECT_EQ(Status(), std::string("\x08\x03", 2));
  EXPECT_EQ(extension_.Call("getToggleStatusWithResponseHandler:"),
            XPCValue::Data(std::string("\x08\x01", 2)));
  ExpectTrafficBothWays();
  EXPECT_FALSE(app_.inbox->Has("tunnelWasCancelledWithError:"));

  Stop();
  // What tunnelex really ran: the session start and end with one id, and the
  // hourly telemetry scheduled.
  const std::vector<SessionEvent> events = SessionEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventtype(), SessionEvent::SessionStart);
  EXPECT_EQ(events[1].eventtype(), SessionEvent::SessionEnd);
  EXPECT_EQ(events[0].sessionid().size(), 36u);
  EXPECT_EQ(events[1].sessionid(), events[0].sessionid());
  EXPECT_EQ(events[0].countrycode(), "CH");
  EXPECT_FALSE(events[0].has_crashcount());
  EXPECT_THAT(vt_testing::ReadFile(log_),
              ::testing::ContainsRegex(
                  "Schedule periodic log to run in: [0-9.]+ seconds and every "
                  "3600.0+ seconds after."));
}

// A crash of tunnelex leaves the system's report, which the next session
// start carries once the app's options turn crash reporting on.
TEST_F(TunnelexTest, ACrashIsReportedByTheNextSessionStartThatAsksForIt) {
  ASSERT_NE(fake_, nullptr);
  const std::string reports = root_ + "/Library/Logs/DiagnosticReports";
  // A sanitizer reports the signal too; that report is expected here.
  ASSERT_NO_FATAL_FAILURE(Launch(/*sanitizer_reports_fail=*/false));
  ASSERT_NO_FATAL_FAILURE(StartAndConnect(Options(true, true)));
  const absl::Time crashed = absl::Now();
  ASSERT_EQ(kill(pid_, SIGSEGV), 0);
  EXPECT_NE(AwaitEnd(), 0);
  const std::vector<std::string> written = Files(reports);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_THAT(written[0], ::testing::StartsWith("Tunnelex-"));
  EXPECT_THAT(vt_testing::ReadFile(reports + "/" + written[0]),
              HasSubstr("Exception Type:        SIGSEGV\n"));

  // With crash reporting off the report is not looked at...
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(StartAndConnect(Options(false, true)));
  Stop();
  // ...and with it on the next start counts it and copies it for upload.
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_NO_FATAL_FAILURE(StartAndConnect(Options(true, true)));
  Stop();

  const std::vector<SessionEvent> events = SessionEvents();
  ASSERT_EQ(events.size(), 5u);
  // The crashed run ended no session: the next start goes on with it.
  EXPECT_EQ(events[0].eventtype(), SessionEvent::SessionStart);
  EXPECT_EQ(events[1].eventtype(), SessionEvent::SessionStart);
  EXPECT_EQ(events[1].sessionid(), events[0].sessionid());
  EXPECT_FALSE(events[1].has_crashcount());
  EXPECT_EQ(events[2].eventtype(), SessionEvent::SessionEnd);
  EXPECT_EQ(events[2].sessionid(), events[0].sessionid());
  EXPECT_EQ(events[3].eventtype(), SessionEvent::SessionStart);
  EXPECT_NE(events[3].sessionid(), events[0].sessionid());
  EXPECT_EQ(events[3].crashcount(), 1u);
  ASSERT_EQ(events[3].crashtimestamps_size(), 1);
  const absl::Time stamp =
      absl::FromUnixSeconds(events[3].crashtimestamps(0).seconds());
  EXPECT_LE(absl::AbsDuration(stamp - crashed), absl::Seconds(30));
  EXPECT_EQ(events[4].sessionid(), events[3].sessionid());
  EXPECT_EQ(Files(root_ + "/Library/Vantor/VantorLumora/DiagnosticReports"),
            written);
}

// A listener that cannot start answers the start request: the app hears
// why, and the extension ends.
TEST_F(TunnelexTest, AStartWhoseChannelCannotListenEndsWithTheReason) {
  ASSERT_NE(fake_, nullptr);
  std::filesystem::create_directories(root_ + "/run/vantor/xpc");
  auto taken = platform::XPCListener::Create(kService);
  ASSERT_EQ(taken->resume(), nullptr);
  ASSERT_NO_FATAL_FAILURE(Launch());
  AskForTheTunnel(Options(false, false));
  const std::optional<XPCMessage> started =
      app_.inbox->WaitFor("tunnelDidStartWithError:");
  ASSERT_TRUE(started.has_value());
  EXPECT_THAT(started->arguments[0].bytes(),
              HasSubstr("Cannot serve the containing app"));
  EXPECT_TRUE(app_.inbox->WaitFor("sessionDidEnd").has_value());
  app_.connection->invalidate();
  EXPECT_EQ(AwaitEnd(), 1);
  taken->invalidate();
}

}  // namespace
