/*
 * Runs one tunnel session as the containing app: it asks the system service to start the tunnel,
 * keeps connecting to the extension's channel until the extension admits the app, and turns the
 * messages from both into lines and into flags in a shared `Events`. The connection handlers,
 * `Interrupt` and the probe's reply write those flags through `Events::Change`. `Run` holds
 * `Events::mu` and loops, reading the flags and the clock, until the session ends or the stop is
 * overdue. Each message to the system or the extension is sent with the lock released. Once the
 * loop ends, the flags it saw decide the exit code and the failure.
 */
#include "testing/containing_app/containing_app_run.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnIPCProtocols.h"
#include "iPhone/Shared/Subscriptions/proto/zarn_data.pb.h"
#include "platform/foundation/value_coding.h"
#include "platform/network_extension/system_extension/tunnel_session_protocol.h"
#include "platform/xpc/xpc_connection.h"

namespace vt_testing {

using platform::ErrorPtr;
using platform::Value;
using platform::XPCConnection;
using platform::XPCMessage;
using platform::XPCValue;
using StatusData = subscriptions::zarn::proto::data::StatusData;
using ToggleStatus = subscriptions::zarn::proto::data::ToggleStatus;

// What has happened, as the threads of the connections and the signal thread
// tell it; the run waits on it.
struct ContainingAppRun::Events {
  // Every field is guarded by `mu` and only set, never cleared, by the handlers; the run alone
  // also sets `interrupted` to start its own stop.
  struct State {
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
  };

  explicit Events(LineSink say) : say(std::move(say)) {}

  void Say(const std::string& line) const { say(line); }

  // Applies `change` under `mu`, counts it and wakes every waiter, so one call is the only way the
  // handlers and `Interrupt` report anything.
  template <typename F>
  void Change(F change) {
    base::MutexLock lock(mu);
    change(state);
    ++changes;
    changed.SignalAll();
  }

  // Until something changed after the run read `changes` as `looked`, or
  // until `period` of `clock` has passed.
  void AwaitChange(platform::Clock& clock, uint64_t looked,
                   absl::Duration period) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    // Returns once `changes` differs from `looked` or the deadline on `clock` passes; either way
    // the caller holds `mu` again.
    clock.WaitUntil(mu, changed, clock.Now() + period, [&] {
      mu.AssertHeld();
      return changes != looked;
    });
  }

  const LineSink say;
  base::Mutex mu;
  base::CondVar changed;
  State state ABSL_GUARDED_BY(mu);
  // Counts the changes, so that a wait sees one that came while the run was
  // not waiting.
  uint64_t changes ABSL_GUARDED_BY(mu) = 0;
};

namespace {

using Events = ContainingAppRun::Events;
using State = Events::State;

// How long the system has to report the stop, from the stop request.
constexpr absl::Duration kStopAllowance = absl::Seconds(30);

// For a Connected record with the network flag set, this gives "status: connected (network
// available)"; the error is named only when the record has one.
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
    // A message without arguments gives an empty payload, which parses as a record with every
    // field at its default.
    const std::string bytes =
        message.arguments.empty() ? "" : message.arguments[0].bytes();
    if (message.selector == "statusDidChangeTo:") {
      StatusData status;
      if (!status.ParseFromString(bytes)) {
        events_->Say("status: (unreadable record)");
        return;
      }
      events_->Say(StatusText(status));
      if (status.zarnstatus() == StatusData::Connected)
        events_->Change([](State& state) { state.connected = true; });
    } else if (message.selector == "toggleStatusDidChangeTo:") {
      ToggleStatus toggle;
      // An unreadable toggle record is dropped without a line, unlike an unreadable status.
      if (toggle.ParseFromString(bytes))
        events_->Say(absl::StrCat(
            "toggle: ",
            absl::AsciiStrToLower(ToggleStatus::ZarnToggleStatus_Name(
                toggle.zarntogglestatus()))));
    } else if (message.selector == "didGetNewLog:") {
      // Trailing whitespace such as a line's newline is stripped, so "ready\n" is said as "log:
      // ready".
      std::string line(absl::StripTrailingAsciiWhitespace(bytes));
      events_->Say(absl::StrCat("log: ", line));
    } else if (message.selector == "providerWillStop") {
      events_->Say("the extension will stop");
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
    // A null or missing argument reads as empty, so "tunnelDidStartWithError:" with a null error
    // counts as a clean start.
    auto text = [&]() -> std::string {
      return message.arguments.empty() || message.arguments[0].is_null()
                 ? ""
                 : message.arguments[0].bytes();
    };
    if (message.selector == "tunnelDidStartWithError:") {
      const std::string error = text();
      if (error.empty()) {
        events_->Say("tunnel started");
        events_->Change([](State& state) { state.started = true; });
      } else {
        events_->Say(absl::StrCat("tunnel started with an error: ", error));
        events_->Change([&](State& state) { state.start_error = error; });
      }
    } else if (message.selector == "tunnelWasCancelledWithError:") {
      const std::string error = text();
      events_->Say(error.empty() ? "tunnel cancelled"
                                 : absl::StrCat("tunnel cancelled: ", error));
      events_->Change([&](State& state) {
        state.cancelled = true;
        state.cancel_reason = error;
      });
    } else if (message.selector == "displayMessage:withCompletionHandler:") {
      events_->Say(absl::StrCat("message: ", text()));
      // The displayed text becomes the cancel reason only when a cancellation already arrived
      // without one.
      events_->Change([&](State& state) {
        if (state.cancelled && state.cancel_reason.empty())
          state.cancel_reason = text();
      });
      // The system awaits a reply to this message; the app always answers true.
      reply({XPCValue::Bool(true)});
    } else if (message.selector == "tunnelSettingsDidChange:") {
      events_->Say(absl::StrCat("tunnel settings: ", text()));
    } else if (message.selector == "packetFlowIs:") {
      events_->Say(absl::StrCat("packets: ", text()));
    } else if (message.selector == "tunnelDidStop") {
      events_->Say("tunnel stopped");
      events_->Change([](State& state) { state.stopped = true; });
    } else if (message.selector == "sessionDidEnd") {
      // Nothing is said here; the run ends on this flag at its next pass.
      events_->Change([](State& state) { state.session_ended = true; });
    }
  }

 private:
  const std::shared_ptr<Events> events_;
};

// The extension's channel, once it admits the app; retried while the
// extension is still starting its listener.
std::shared_ptr<XPCConnection> ConnectToExtension(
    const std::string& service, const std::shared_ptr<Events>& events) {
  auto connection = XPCConnection::CreateWithServiceName(service);
  connection->setExportedInterface(SUBSZarnIPCServerChannelInterface());
  connection->setExportedObject(std::make_shared<ServerChannel>(events));
  connection->setRemoteObjectInterface(SUBSZarnIPCClientChannelInterface());
  connection->resume();
  // Send errors are ignored; a failed channel shows as an invalid connection, which the run's loop
  // replaces.
  connection->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
      ->Send(XPCMessage{"didBecomeConnectedWithCompletionHandler:", {}},
             [events](std::vector<XPCValue>) {
               // Any reply at all, whatever its values, counts as the extension admitting the app.
               events->Change([](State& state) { state.admitted = true; });
             });
  return connection;
}

}  // namespace

ContainingAppRun::ContainingAppRun(ContainingAppSettings settings,
                                   platform::Clock& clock, LineSink say)
    : settings_(std::move(settings)),
      clock_(clock),
      events_(std::make_shared<Events>(std::move(say))) {}

ContainingAppRun::~ContainingAppRun() = default;

void ContainingAppRun::Interrupt(int signal_number) {
  events_->Change([&](State& state) {
    state.interrupted = true;
    state.signal_number = signal_number;
  });
}

ContainingAppOutcome ContainingAppRun::Run() {
  // Copies of `shared` go into the handlers, which may outlive this call.
  const std::shared_ptr<Events>& shared = events_;
  Events& events = *events_;
  auto system = XPCConnection::CreateWithServiceName(
      platform::TunnelSessionServiceName(settings_.service));
  system->setExportedInterface(platform::TunnelSessionObserverInterface());
  system->setExportedObject(std::make_shared<SessionObserver>(shared));
  system->setRemoteObjectInterface(platform::TunnelSessionInterface());
  // Losing the system's connection ends the session just as "sessionDidEnd" does.
  system->setInvalidationHandler([shared] {
    shared->Change([](State& state) { state.session_ended = true; });
  });
  system->resume();
  auto send = [&](XPCMessage message, XPCConnection::ReplyHandler reply) {
    system->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
        ->Send(std::move(message), std::move(reply));
  };
  events.Say("connecting");
  // No reply is awaited here; the start's result arrives through the observer as
  // "tunnelDidStartWithError:".
  send(XPCMessage{"startTunnelWithOptions:",
                  {XPCValue::Data(
                      platform::EncodeValue(Value(settings_.start_options)))}},
       nullptr);

  std::shared_ptr<XPCConnection> extension;
  const absl::Time connect_deadline =
      clock_.Now() + absl::Seconds(settings_.connect_timeout_seconds);
  bool stop_asked = false;
  absl::Time stop_deadline = absl::InfiniteFuture();
  bool probe_asked = false;
  bool probe_said = false;
  bool probe_lost = false;
  absl::Time connected_wait = absl::InfiniteFuture();
  int exit_code = 0;
  std::string failure;
  // The loop holds `mu` except around sends and waits, so each pass reads a consistent `state`.
  base::MutexLock lock(events.mu);
  for (;;) {
    // Whatever changes from here on ends the next wait.
    const uint64_t looked = events.changes;
    // A start error fills `failure` only when nothing failed before; it does not ask for the stop
    // by itself.
    if (!events.state.start_error.empty() && failure.empty()) {
      exit_code = 1;
      failure =
          absl::StrCat("the tunnel did not start: ", events.state.start_error);
    }
    // Checked before any stop logic, so an ended session ends the loop even when no stop was
    // asked.
    if (events.state.session_ended) break;
    if (!stop_asked && (events.state.interrupted || events.state.cancelled)) {
      if (events.state.interrupted) {
        // `signal_number` is 0 when the run set `interrupted` itself (after a connect time-out or
        // the probe), so only a real signal before the connection gives exit code 130.
        if (!events.state.connected && failure.empty() &&
            events.state.signal_number != 0) {
          exit_code = 130;
          failure = "interrupted while connecting";
        }
        events.Say("stopping");
      }
      // A cancellation overrides whatever an interrupt set, since it comes after.
      if (events.state.cancelled) {
        exit_code = 1;
        failure = events.state.cancel_reason.empty()
                      ? "the extension cancelled the tunnel"
                      : absl::StrCat("the extension cancelled the tunnel: ",
                                     events.state.cancel_reason);
      }
      stop_asked = true;
      // The system gets its allowance from the request, however long the
      // tunnel ran before.
      stop_deadline = clock_.Now() + kStopAllowance;
      // The sends happen without `mu`, so the handlers' `Change` calls are not held up meanwhile.
      lock.Unlock();
      if (extension != nullptr) {
        extension->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
            ->Send(XPCMessage{"appWillStop", {}});
      }
      send(XPCMessage{"stopTunnel", {}}, nullptr);
      lock.Lock();
      continue;
    }
    if (!stop_asked && !events.state.started &&
        clock_.Now() > connect_deadline) {
      exit_code = 1;
      failure =
          absl::StrCat("the tunnel did not start within ",
                       settings_.connect_timeout_seconds, " s",
                       events.state.admitted
                           ? ""
                           : " (the extension did not admit the app: is it "
                             "signed as the containing app?)");
      // This takes the stop path on the next pass with `signal_number` untouched, so the time-out
      // failure set here stands.
      events.state.interrupted = true;
      continue;
    }
    // The tunnel counts as connected once traffic came back through it, so
    // the probe starts with the tunnel.
    if (!stop_asked && events.state.started && settings_.probe > 0 &&
        !probe_asked) {
      // The probe is asked once; its reply handler stores the report through `Change`, which wakes
      // the run.
      probe_asked = true;
      lock.Unlock();
      send(XPCMessage{"probeTunnelWithCount:withCompletionHandler:",
                      {XPCValue::Int64(settings_.probe)}},
           [shared](std::vector<XPCValue> reply) {
             const std::string report = reply.empty() ? "" : reply[0].bytes();
             shared->Change([&](State& state) { state.probe_report = report; });
           });
      lock.Lock();
      continue;
    }
    if (probe_asked && events.state.probe_report.has_value() && !stop_asked) {
      if (!probe_said) {
        probe_said = true;
        const std::string report = *events.state.probe_report;
        lock.Unlock();
        // The report is said without `mu`, like the handlers' lines.
        events.Say(report);
        lock.Lock();
        probe_lost = !absl::StrContains(report, "received") ||
                     absl::StrContains(report, "no echo reply") ||
                     absl::StrContains(report, "no udp reply") ||
                     !absl::StrContains(report, "reply from");
        // The connected status follows the first answer on its own road.
        connected_wait = clock_.Now() + absl::Seconds(10);
      }
      // The stop follows at once on loss, on the connected status, or after the 10 s wait; a stop
      // without the connected status fails later as "never connected".
      if (probe_lost || events.state.connected ||
          clock_.Now() > connected_wait) {
        if (probe_lost) {
          exit_code = 1;
          failure = "packets were lost in the tunnel";
        }
        events.state.interrupted = true;
        continue;
      }
    }
    // The extension's channel: once the system has the start request, until
    // the extension admits the app.
    if (!events.state.admitted && !stop_asked &&
        (extension == nullptr || !extension->is_valid())) {
      lock.Unlock();
      extension = ConnectToExtension(settings_.service, shared);
      lock.Lock();
      events.AwaitChange(clock_, looked, absl::Milliseconds(100));
      continue;
    }
    // The 200 ms bound makes the loop recheck its deadlines even when no event comes.
    events.AwaitChange(clock_, looked, absl::Milliseconds(200));
    // With the stop asked at time T, a stop report by T + 29 s ends the run normally; with none,
    // the pass at T + 30 s or later fails here.
    if (stop_asked && clock_.Now() >= stop_deadline) {
      failure = "the tunnel did not stop in time";
      exit_code = 1;
      break;
    }
  }
  // Read while still holding `mu`, because handlers may keep changing the state after the lock is
  // released.
  const bool connected = events.state.connected;
  const bool stopped = events.state.stopped;
  const bool cancelled = events.state.cancelled;
  lock.Unlock();
  // Both connections are closed after the loop; their handlers still hold `events_`, so late
  // messages only add lines.
  if (extension != nullptr) extension->invalidate();
  system->invalidate();
  // A session that ended without the stop report is a failure even when no other failure was
  // recorded.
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
  // Any failure gets a nonzero code, 1 unless a case above set another.
  if (!failure.empty() && exit_code == 0) exit_code = 1;
  return ContainingAppOutcome{exit_code, failure};
}

}  // namespace vt_testing
