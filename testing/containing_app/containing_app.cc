// The containing app of the VPN, as far as a person running the extension here
// needs it: asks the system to start the tunnel with the start options of a
// file, connects to the extension's channel as the app (the extension admits
// only a peer signed as the containing app), prints each status change, the
// tunnel's settings and the forwarded log lines, and asks for the stop on
// SIGINT or SIGTERM.
//
//   containing_app --options FILE [--service NAME] [--probe COUNT]
//                  [--connect-timeout SECONDS]
//
//   --options   the start options: an XML property list whose top value is a
//               dictionary
//   --service   the extension's mach service name (its Info.plist
//               NEMachServiceName)
//   --probe     once the tunnel started, has the system send COUNT echo
//   requests and a
//               UDP datagram through a tunnel whose packets stay in memory
//               (a TUN device is probed with the machine's own tools), prints
//               the answers, then stops the tunnel
//
// Exit status: 0 when the tunnel connected and stopped when asked to (and a
// probe got every answer); 1 when it was cancelled, did not start in time,
// never connected or a probe lost packets; 130 when interrupted before it
// connected; 64 bad usage, 65 options that are no dictionary, 66 an unreadable
// options file, 69 the system's service unavailable.

#include <errno.h>
#include <signal.h>
#include <string.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnIPCProtocols.h"
#include "iPhone/Shared/Subscriptions/proto/zarn_data.pb.h"
#include "platform/foundation/property_list_xml.h"
#include "platform/foundation/value_coding.h"
#include "platform/network_extension/system_extension/tunnel_session_protocol.h"
#include "platform/system/system_root.h"
#include "platform/xpc/xpc_connection.h"

namespace {

using platform::ErrorPtr;
using platform::Value;
using platform::XPCConnection;
using platform::XPCMessage;
using platform::XPCValue;
using StatusData = subscriptions::zarn::proto::data::StatusData;
using ToggleStatus = subscriptions::zarn::proto::data::ToggleStatus;

constexpr char kProgram[] = "containing_app";
constexpr char kUsage[] =
    "usage: containing_app --options FILE [--service NAME] [--probe COUNT] "
    "[--connect-timeout SECONDS]\n";

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void Fail(int code, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
  std::fflush(stdout);
  std::_Exit(code);
}

// What has happened, as the threads of the connections and the signal thread
// tell it; the main thread waits on it.
struct Events {
  std::mutex mu;
  std::condition_variable changed;
  bool started = false;    // the system reported the start
  bool connected = false;  // a Connected status arrived
  bool admitted = false;   // the extension answered on its channel
  bool cancelled = false;
  std::string cancel_reason;
  bool stopped = false;        // the system reported the stop
  bool session_ended = false;  // the system's session is over
  bool interrupted = false;
  int signal_number = 0;
  std::string start_error;
  std::optional<std::string> probe_report;

  template <typename F>
  void Change(F change) {
    std::lock_guard<std::mutex> lock(mu);
    change();
    changed.notify_all();
  }
};

std::string StatusText(const StatusData& status) {
  std::string name = StatusData::ZarnStatus_Name(status.zarnstatus());
  std::string text = absl::StrCat("status: ", absl::AsciiStrToLower(name));
  if (status.has_hasnetwork())
    absl::StrAppend(
        &text, status.hasnetwork() ? " (network available)" : " (no network)");
  if (status.has_zarnerror())
    absl::StrAppend(&text, ", error ",
                    StatusData::ZarnError_Name(status.zarnerror()));
  return text;
}

// The app's end of the extension's channel.
class ServerChannel final : public platform::XPCExportedObject {
 public:
  explicit ServerChannel(std::shared_ptr<Events> events)
      : events_(std::move(events)) {}
  void HandleMessage(const XPCMessage& message, Reply) override {
    const std::string bytes =
        message.arguments.empty() ? "" : message.arguments[0].bytes();
    if (message.selector == "statusDidChangeTo:") {
      StatusData status;
      if (!status.ParseFromString(bytes)) {
        Say("status: (unreadable record)");
        return;
      }
      Say(StatusText(status));
      if (status.zarnstatus() == StatusData::Connected)
        events_->Change([&] { events_->connected = true; });
    } else if (message.selector == "toggleStatusDidChangeTo:") {
      ToggleStatus toggle;
      if (toggle.ParseFromString(bytes))
        Say(absl::StrCat("toggle: ", absl::AsciiStrToLower(
                                         ToggleStatus::ZarnToggleStatus_Name(
                                             toggle.zarntogglestatus()))));
    } else if (message.selector == "didGetNewLog:") {
      std::string line(absl::StripTrailingAsciiWhitespace(bytes));
      Say(absl::StrCat("log: ", line));
    } else if (message.selector == "providerWillStop") {
      Say("the extension will stop");
    }
  }

 private:
  const std::shared_ptr<Events> events_;
};

// What the system tells the app about its tunnel.
class SessionObserver final : public platform::XPCExportedObject {
 public:
  explicit SessionObserver(std::shared_ptr<Events> events)
      : events_(std::move(events)) {}
  void HandleMessage(const XPCMessage& message, Reply reply) override {
    auto text = [&]() -> std::string {
      return message.arguments.empty() || message.arguments[0].is_null()
                 ? ""
                 : message.arguments[0].bytes();
    };
    if (message.selector == "tunnelDidStartWithError:") {
      const std::string error = text();
      if (error.empty()) {
        Say("tunnel started");
        events_->Change([&] { events_->started = true; });
      } else {
        Say(absl::StrCat("tunnel started with an error: ", error));
        events_->Change([&] { events_->start_error = error; });
      }
    } else if (message.selector == "tunnelWasCancelledWithError:") {
      const std::string error = text();
      Say(error.empty() ? "tunnel cancelled"
                        : absl::StrCat("tunnel cancelled: ", error));
      events_->Change([&] {
        events_->cancelled = true;
        events_->cancel_reason = error;
      });
    } else if (message.selector == "displayMessage:withCompletionHandler:") {
      Say(absl::StrCat("message: ", text()));
      events_->Change([&] {
        if (events_->cancelled && events_->cancel_reason.empty())
          events_->cancel_reason = text();
      });
      reply({XPCValue::Bool(true)});
    } else if (message.selector == "tunnelSettingsDidChange:") {
      Say(absl::StrCat("tunnel settings: ", text()));
    } else if (message.selector == "packetFlowIs:") {
      Say(absl::StrCat("packets: ", text()));
    } else if (message.selector == "tunnelDidStop") {
      Say("tunnel stopped");
      events_->Change([&] { events_->stopped = true; });
    } else if (message.selector == "sessionDidEnd") {
      events_->Change([&] { events_->session_ended = true; });
    }
  }

 private:
  const std::shared_ptr<Events> events_;
};

struct Arguments {
  std::string options;
  std::string service = VT_TUNNELEX_MACH_SERVICE;
  int probe = 0;
  int connect_timeout_seconds = 30;
};

Arguments Parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help") {
      std::printf("%s", kUsage);
      std::exit(0);
    }
    if (i + 1 >= argc)
      Fail(64, absl::StrCat("bad usage: ", word, "\n", kUsage));
    const std::string value = argv[++i];
    if (word == "--options") {
      arguments.options = value;
    } else if (word == "--service") {
      arguments.service = value;
    } else if (word == "--probe") {
      if (!absl::SimpleAtoi(value, &arguments.probe) || arguments.probe < 1 ||
          arguments.probe > 100)
        Fail(64, absl::StrCat("bad --probe: ", value));
    } else if (word == "--connect-timeout") {
      if (!absl::SimpleAtoi(value, &arguments.connect_timeout_seconds) ||
          arguments.connect_timeout_seconds < 1)
        Fail(64, absl::StrCat("bad --connect-timeout: ", value));
    } else {
      Fail(64, absl::StrCat("bad usage: ", word, "\n", kUsage));
    }
  }
  if (arguments.options.empty())
    Fail(64, absl::StrCat("no --options\n", kUsage));
  return arguments;
}

Value::Dictionary ReadOptions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(66, absl::StrCat("cannot read ", path, ": ", strerror(errno)));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) Fail(66, absl::StrCat("cannot read ", path));
  absl::StatusOr<Value> value = platform::ParsePropertyListXml(text.str());
  if (!value.ok())
    Fail(65, absl::StrCat(path,
                          ": not a property list: ", value.status().message()));
  if (!value->is_dictionary())
    Fail(65, absl::StrCat(path, ": the start options must be a dictionary"));
  return *value->dictionary();
}

// The extension's channel, once it admits the app; retried while the
// extension is still starting its listener.
std::shared_ptr<XPCConnection> ConnectToExtension(
    const std::string& service, const std::shared_ptr<Events>& events) {
  auto connection = XPCConnection::CreateWithServiceName(service);
  connection->setExportedInterface(SUBSZarnIPCServerChannelInterface());
  connection->setExportedObject(std::make_shared<ServerChannel>(events));
  connection->setRemoteObjectInterface(SUBSZarnIPCClientChannelInterface());
  connection->resume();
  connection->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
      ->Send(XPCMessage{"didBecomeConnectedWithCompletionHandler:", {}},
             [events](std::vector<XPCValue>) {
               events->Change([&] { events->admitted = true; });
             });
  return connection;
}

}  // namespace

int main(int argc, char** argv) {
  platform::UseSystemRootFromEnvironment();
  const Arguments arguments = Parse(argc, argv);
  const Value::Dictionary options = ReadOptions(arguments.options);

  // Signals go to a thread of their own, which tells the main thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto events = std::make_shared<Events>();
  std::thread([signals, events] {
    for (;;) {
      int number = 0;
      if (sigwait(&signals, &number) != 0) continue;
      events->Change([&] {
        events->interrupted = true;
        events->signal_number = number;
      });
    }
  }).detach();

  auto system = XPCConnection::CreateWithServiceName(
      platform::TunnelSessionServiceName(arguments.service));
  system->setExportedInterface(platform::TunnelSessionObserverInterface());
  system->setExportedObject(std::make_shared<SessionObserver>(events));
  system->setRemoteObjectInterface(platform::TunnelSessionInterface());
  system->setInvalidationHandler(
      [events] { events->Change([&] { events->session_ended = true; }); });
  system->resume();
  auto send = [&](XPCMessage message, XPCConnection::ReplyHandler reply) {
    system->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
        ->Send(std::move(message), std::move(reply));
  };
  Say("connecting");
  send(XPCMessage{"startTunnelWithOptions:",
                  {XPCValue::Data(platform::EncodeValue(Value(options)))}},
       nullptr);

  std::shared_ptr<XPCConnection> extension;
  const absl::Time deadline =
      absl::Now() + absl::Seconds(arguments.connect_timeout_seconds);
  bool stop_asked = false;
  bool probe_asked = false;
  bool probe_said = false;
  bool probe_lost = false;
  absl::Time connected_wait = absl::InfiniteFuture();
  int exit_code = 0;
  std::string failure;
  std::unique_lock<std::mutex> lock(events->mu);
  for (;;) {
    if (!events->start_error.empty() && failure.empty()) {
      exit_code = 1;
      failure = absl::StrCat("the tunnel did not start: ", events->start_error);
    }
    if (events->session_ended) break;
    if (!stop_asked && (events->interrupted || events->cancelled)) {
      if (events->interrupted) {
        if (!events->connected && failure.empty() &&
            events->signal_number != 0) {
          exit_code = 130;
          failure = "interrupted while connecting";
        }
        Say("stopping");
      }
      if (events->cancelled) {
        exit_code = 1;
        failure = events->cancel_reason.empty()
                      ? "the extension cancelled the tunnel"
                      : absl::StrCat("the extension cancelled the tunnel: ",
                                     events->cancel_reason);
      }
      stop_asked = true;
      lock.unlock();
      if (extension != nullptr) {
        extension->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
            ->Send(XPCMessage{"appWillStop", {}});
      }
      send(XPCMessage{"stopTunnel", {}}, nullptr);
      lock.lock();
      continue;
    }
    if (!stop_asked && !events->started && absl::Now() > deadline) {
      exit_code = 1;
      failure = absl::StrCat(
          "the tunnel did not start within ", arguments.connect_timeout_seconds,
          " s",
          events->admitted ? ""
                           : " (the extension did not admit the app: is it "
                             "signed as the containing app?)");
      events->interrupted = true;
      continue;
    }
    // The tunnel counts as connected once traffic came back through it, so
    // the probe starts with the tunnel.
    if (!stop_asked && events->started && arguments.probe > 0 && !probe_asked) {
      probe_asked = true;
      lock.unlock();
      send(XPCMessage{"probeTunnelWithCount:withCompletionHandler:",
                      {XPCValue::Int64(arguments.probe)}},
           [events](std::vector<XPCValue> reply) {
             const std::string report = reply.empty() ? "" : reply[0].bytes();
             events->Change([&] { events->probe_report = report; });
           });
      lock.lock();
      continue;
    }
    if (probe_asked && events->probe_report.has_value() && !stop_asked) {
      if (!probe_said) {
        probe_said = true;
        const std::string report = *events->probe_report;
        lock.unlock();
        Say(report);
        lock.lock();
        probe_lost = !absl::StrContains(report, "received") ||
                     absl::StrContains(report, "no echo reply") ||
                     absl::StrContains(report, "no udp reply") ||
                     !absl::StrContains(report, "reply from");
        // The connected status follows the first answer on its own road.
        connected_wait = absl::Now() + absl::Seconds(10);
      }
      if (probe_lost || events->connected || absl::Now() > connected_wait) {
        if (probe_lost) {
          exit_code = 1;
          failure = "packets were lost in the tunnel";
        }
        events->interrupted = true;
        continue;
      }
    }
    // The extension's channel: once the system has the start request, until
    // the extension admits the app.
    if (!events->admitted && !stop_asked &&
        (extension == nullptr || !extension->is_valid())) {
      lock.unlock();
      extension = ConnectToExtension(arguments.service, events);
      lock.lock();
      events->changed.wait_for(lock, std::chrono::milliseconds(100));
      continue;
    }
    events->changed.wait_for(lock, std::chrono::milliseconds(200));
    if (stop_asked && absl::Now() > deadline + absl::Seconds(30)) {
      failure = "the tunnel did not stop in time";
      exit_code = 1;
      break;
    }
  }
  const bool connected = events->connected;
  const bool stopped = events->stopped;
  const bool cancelled = events->cancelled;
  const std::string reason = events->cancel_reason;
  lock.unlock();
  if (extension != nullptr) extension->invalidate();
  system->invalidate();
  if (failure.empty() && !stopped) {
    exit_code = 1;
    failure = cancelled ? "the extension cancelled the tunnel"
                        : "the system ended the session before the tunnel "
                          "stopped";
  }
  if (failure.empty() && !connected) {
    exit_code = 1;
    failure = "the tunnel never connected";
  }
  if (!failure.empty()) Fail(exit_code == 0 ? 1 : exit_code, failure);
  Say("done");
  std::fflush(stdout);
  std::_Exit(0);
}
