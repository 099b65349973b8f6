/*
 * Runs a network-extension process as the system would. Start reads the bundle's NetworkExtension
 * settings and makes a packet flow: a TUN device when possible, otherwise one in memory. It then
 * builds the provider from its registered factory, wraps it in a system driver, and serves one app
 * over an XPC listener. App requests to start, stop or probe go to the driver or the prober;
 * events, settings and alerts return through Tell. Finish tells the app the session ended and
 * exits once the app closes, the send fails, or five seconds pass.
 */
#include "platform/network_extension/system_extension/system_extension_mode.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/synchronization/mutex.h"
#include "platform/foundation/alternate_signal_stack.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/value_coding.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/system_driver.h"
#include "platform/network_extension/system_extension/crash_report_writer.h"
#include "platform/network_extension/system_extension/device_prober.h"
#include "platform/network_extension/system_extension/provider_class.h"
#include "platform/network_extension/system_extension/tunnel_session_protocol.h"
#include "platform/network_extension/tun_interface.h"
#include "platform/network_extension/tun_packet_flow.h"
#include "platform/system/system_root.h"
#include "platform/xpc/xpc_connection.h"
#include "platform/xpc/xpc_listener.h"

namespace platform {
namespace {

constexpr char kProgram[] = "tunnelex";
// sysexits: a configuration the extension cannot run with.
constexpr int kConfigurationError = 78;

// Flushes stdio by hand because _exit skips stdio flushing, atexit handlers and static
// destructors.
[[noreturn]] void End(int code) {
  fflush(stdout);
  fflush(stderr);
  _exit(code);
}

// Reports a configuration the extension cannot run with on stderr, then exits at once.
[[noreturn]] void Refuse(const std::string& why) {
  fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
  End(kConfigurationError);
}

// Returns empty when the dictionary is null, the key is absent, or its value is not a string.
std::string InfoString(const Value* dictionary, absl::string_view key) {
  const Value* value = dictionary == nullptr ? nullptr : dictionary->Find(key);
  return value != nullptr && value->is_string() ? *value->string_value() : "";
}

// Applies the same rule to a bare dictionary, which must not be null.
std::string InfoString(const Value::Dictionary* dictionary,
                       absl::string_view key) {
  auto it = dictionary->find(key);
  return it != dictionary->end() && it->second.is_string()
             ? *it->second.string_value()
             : "";
}

// The extension as the system names it: its bundle name, else its
// executable's name.
std::string BundleName(const Bundle& bundle) {
  std::string name = InfoString(&bundle.info_dictionary(), "CFBundleName");
  if (name.empty())
    name = InfoString(&bundle.info_dictionary(), "CFBundleExecutable");
  // With neither key set, kProgram is used instead.
  return name.empty() ? std::string(kProgram) : name;
}

// Whether /etc/resolv.conf is a file mounted over the machine's, as a
// namespace's own resolver file is.
bool ResolvConfIsNamespaces() {
  // Reads this thread's mount table; a file that cannot be opened yields no lines and therefore
  // false.
  std::ifstream mounts("/proc/thread-self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::vector<std::string> fields = absl::StrSplit(line, ' ');
    // The fifth space-separated field of a mountinfo line is the mount point.
    if (fields.size() > 4 && fields[4] == "/etc/resolv.conf") return true;
  }
  return false;
}

// A one-line summary of applied settings for the app.
std::string Summary(const TunnelNetworkSettings& settings) {
  // Produces, for example, "egress E; tunnel addresses A B; DNS S; MTU M". The DNS and MTU parts
  // appear only when set, and addresses of neither family give "none".
  std::vector<std::string> parts;
  parts.push_back(absl::StrCat("egress ", settings.tunnel_remote_address));
  std::vector<std::string> addresses;
  if (settings.ipv4_settings.has_value())
    for (const std::string& a : settings.ipv4_settings->addresses)
      addresses.push_back(a);
  if (settings.ipv6_settings.has_value())
    for (const std::string& a : settings.ipv6_settings->addresses)
      addresses.push_back(a);
  parts.push_back(
      absl::StrCat("tunnel addresses ",
                   addresses.empty() ? "none" : absl::StrJoin(addresses, " ")));
  if (settings.dns_settings.has_value())
    parts.push_back(absl::StrCat(
        "DNS ", absl::StrJoin(settings.dns_settings->servers, " ")));
  if (settings.mtu.has_value())
    parts.push_back(absl::StrCat("MTU ", *settings.mtu));
  return absl::StrJoin(parts, "; ");
}

// The system for one extension process: the provider, its driver, and the
// app that started the tunnel.
class ExtensionSystem final
    : public PacketTunnelSystemDriver::Observer,
      public XPCListenerDelegate,
      public XPCExportedObject,
      public std::enable_shared_from_this<ExtensionSystem> {
 public:
  // Must run on an object owned by a shared_ptr, because it uses weak_from_this and
  // shared_from_this. Refuse ends the process when the service name or provider class is missing.
  // The listener is made and resumed last, so no connection can arrive before the other fields are
  // set.
  void Start() {
    UseSystemRootFromEnvironment();
    const std::shared_ptr<const Bundle> bundle = Bundle::Main();
    const Value* extension =
        bundle->ObjectForInfoDictionaryKey("NetworkExtension");
    service_name_ = InfoString(extension, "NEMachServiceName");
    if (service_name_.empty())
      Refuse("the Info.plist names no NetworkExtension NEMachServiceName");
    const Value* classes =
        extension == nullptr ? nullptr : extension->Find("NEProviderClasses");
    const std::string class_name = InfoString(classes, "packet-tunnel");
    PacketTunnelProviderFactory factory = PacketTunnelProviderClass(class_name);
    if (!factory)
      Refuse(
          absl::StrCat("no packet-tunnel provider class \"", class_name, "\""));
    // The system reports the extension's crashes, as its crash reporter does.
    if (absl::Status status = InstallCrashReportWriter(
            SystemCrashReportFolder(),
            {BundleName(*bundle), bundle->identifier(),
             InfoString(&bundle->info_dictionary(), "CFBundleVersion")});
        !status.ok()) {
      // A crash report writer that fails to install is only logged; the extension keeps running.
      fprintf(stderr, "%s: no crash reports: %s\n", kProgram,
              std::string(status.message()).c_str());
    }

    // MakeFlow also sets applier_, which the lambda below copies, so MakeFlow must run first.
    std::shared_ptr<PacketTunnelFlow> flow = MakeFlow();
    provider_ = factory(flow);
    if (provider_ == nullptr) Refuse("the provider class made no provider");
    std::weak_ptr<ExtensionSystem> weak = weak_from_this();
    // Holds the system weakly so the provider does not keep it alive. Without a TUN applier,
    // settings are accepted with no error and are only reported to the app.
    provider_->SetSettingsApplier(
        [weak, apply = applier_](const TunnelNetworkSettings* settings) {
          ErrorPtr error = apply ? apply(settings) : nullptr;
          if (auto self = weak.lock()) self->SettingsApplied(settings, error);
          return error;
        });
    // Created after the applier is installed, with this system as its observer.
    driver_ = PacketTunnelSystemDriver::Create(provider_, shared_from_this());

    listener_ = XPCListener::Create(TunnelSessionServiceName(service_name_));
    listener_->setDelegate(weak);
    // A listener that fails to resume ends the process with a configuration error.
    if (ErrorPtr error = listener_->resume())
      Refuse(absl::StrCat("cannot serve ", listener_->serviceName(), ": ",
                          error->localized_description()));
  }

  // XPCListenerDelegate: one app at a time, of this user (or root).
  bool shouldAcceptNewConnection(
      const std::shared_ptr<XPCConnection>& connection) override {
    // Connections from another user are refused unless they come from root.
    if (connection->effectiveUserIdentifier() != geteuid() &&
        connection->effectiveUserIdentifier() != 0)
      return false;
    {
      base::MutexLock lock(mu_);
      // A second app is refused while one is held; app_ clears only when that app's connection is
      // invalidated.
      if (app_ != nullptr) return false;
      app_ = connection;
    }
    // Interfaces, the exported object and the invalidation handler are all set before resume, so
    // no message can come in first.
    connection->setExportedInterface(TunnelSessionInterface());
    connection->setExportedObject(shared_from_this());
    connection->setRemoteObjectInterface(TunnelSessionObserverInterface());
    std::weak_ptr<ExtensionSystem> weak = weak_from_this();
    connection->setInvalidationHandler([weak] {
      if (auto self = weak.lock()) self->AppWentAway();
    });
    connection->resume();
    return true;
  }

  // XPCExportedObject: the app's requests.
  void HandleMessage(const XPCMessage& message, Reply reply) override {
    // Only argument 0 is read for start and probe; selectors other than these three are ignored.
    if (message.selector == "startTunnelWithOptions:") {
      absl::StatusOr<Value> options = DecodeValue(message.arguments[0].bytes());
      // Options that do not decode to a dictionary cancel the session with exit code 1 before the
      // driver ever sees them.
      if (!options.ok() || !options->is_dictionary()) {
        Tell("tunnelWasCancelledWithError:",
             {XPCValue::String("the start options are not a dictionary")});
        Finish(1);
        return;
      }
      std::shared_ptr<XPCConnection> app;
      {
        base::MutexLock lock(mu_);
        // started_ makes a later disconnect stop the tunnel instead of just exiting.
        started_ = true;
        app = app_;
      }
      // The tunnel is the user's whose app asked for it: the extension's
      // services admit that user (and root) alone.
      if (app != nullptr) SetXPCServicesOwner(app->effectiveUserIdentifier());
      driver_->StartTunnel(*options->dictionary());
    } else if (message.selector == "stopTunnel") {
      // RequestStop passes only the first stop on to the driver.
      RequestStop(ProviderStopReason::kUserInitiated);
    } else if (message.selector ==
               "probeTunnelWithCount:withCompletionHandler:") {
      Probe(message.arguments[0].int64_value(), std::move(reply));
    }
  }

  // PacketTunnelSystemDriver::Observer.
  void TunnelStartCompleted(ErrorPtr error) override {
    // A null error is sent as a null value; a failure is sent as its description.
    Tell("tunnelDidStartWithError:",
         {error == nullptr ? XPCValue::Null()
                           : XPCValue::String(error->localized_description())});
    // A tunnel that failed to start is over: the system tears the extension
    // down.
    if (error != nullptr) Finish(1);
  }
  void TunnelStopCompleted() override {
    Tell("tunnelDidStop", {});
    Finish(0);
  }
  void TunnelCancelled(ErrorPtr error) override {
    Tell("tunnelWasCancelledWithError:",
         {error == nullptr ? XPCValue::Null()
                           : XPCValue::String(error->localized_description())});
    // The system tears a cancelled tunnel's extension down once the alerts
    // the provider asks for with it are answered: the provider's entry that
    // cancelled may still ask for one.
    StartThreadWithSignalStack([self = shared_from_this(),
                                code = error == nullptr ? 0 : 1] {
      // Runs on its own thread because the flush may wait and the provider entry that cancelled
      // may still be running. Alerts still open defer the exit to AlertAnswered, which reads
      // cancelled_ and cancel_code_.
      self->driver_->Flush();
      bool finish;
      {
        base::MutexLock lock(self->mu_);
        self->cancelled_ = true;
        self->cancel_code_ = code;
        finish = self->alerts_shown_ == 0;
      }
      if (finish) self->Finish(code);
    }).detach();
  }
  void MessageDisplayed(std::string message,
                        absl::AnyInvocable<void(bool)> dismissed) override {
    // Without an app, the alert counts as dismissed without acknowledgement, and the counter is
    // left unchanged.
    std::shared_ptr<XPCConnection> app = App();
    if (app == nullptr) {
      dismissed(false);
      return;
    }
    {
      base::MutexLock lock(mu_);
      // Counted before sending, so a cancel that lands meanwhile waits for this answer.
      ++alerts_shown_;
    }
    // Both the error handler and the reply hold `answer`. The shared holder is cleared after its
    // first call, so a later call skips `dismissed`.
    auto once =
        std::make_shared<absl::AnyInvocable<void(bool)>>(std::move(dismissed));
    auto answer = [weak = weak_from_this(), once](bool acknowledged) {
      if (*once) {
        auto dismissed = std::move(*once);
        *once = nullptr;
        dismissed(acknowledged);
      }
      if (auto self = weak.lock()) self->AlertAnswered();
    };
    app->remoteObjectProxyWithErrorHandler(
           [answer](ErrorPtr) { answer(false); })
        ->Send(XPCMessage{"displayMessage:withCompletionHandler:",
                          {XPCValue::String(std::move(message))}},
               [answer](std::vector<XPCValue> reply) {
                 // The alert counts as acknowledged only when the first reply value is true; an
                 // empty reply counts as not acknowledged.
                 answer(!reply.empty() && reply[0].bool_value());
               });
  }

 private:
  // Uses a TUN device only when running as root, with /dev/net/tun readable and writable, in a
  // network namespace of its own. Any other case, or a failed open, logs why and falls back to an
  // in-memory flow. Only the TUN path sets applier_.
  std::shared_ptr<PacketTunnelFlow> MakeFlow() {
    std::string why;
    if (geteuid() != 0) {
      why = "not running as root";
    } else if (access("/dev/net/tun", R_OK | W_OK) != 0) {
      why = "no /dev/net/tun";
    } else if (!NetworkNamespaceIsPrivate()) {
      why = "not in a network namespace of its own";
    } else {
      absl::StatusOr<std::shared_ptr<TunPacketFlow>> tun =
          TunPacketFlow::Open();
      if (tun.ok()) {
        // DNS servers are written only where /etc/resolv.conf is this namespace's own mount, so
        // the machine's file is left alone.
        const std::string resolv =
            ResolvConfIsNamespaces() ? "/etc/resolv.conf" : "";
        applier_ = TunSettingsApplier((*tun)->interface_name(), resolv);
        flow_description_ = absl::StrCat(
            "TUN device ", (*tun)->interface_name(),
            resolv.empty() ? " (DNS servers not written: /etc/resolv.conf is "
                             "the machine's own)"
                           : "");
        return *tun;
      }
      why = std::string(tun.status().message());
    }
    fprintf(stderr, "%s: %s: packets stay in memory, no TUN device\n", kProgram,
            why.c_str());
    in_memory_ = InMemoryPacketFlow::Create();
    flow_description_ = "in memory (the system plays the device)";
    // A non-null in_memory_ is what later lets Probe run.
    return in_memory_;
  }

  // Runs after every apply, including a removal with null settings, which clears the probe source.
  void SettingsApplied(const TunnelNetworkSettings* settings, ErrorPtr error) {
    std::string source;
    if (settings != nullptr && settings->ipv4_settings.has_value() &&
        !settings->ipv4_settings->addresses.empty())
      source = settings->ipv4_settings->addresses.front();
    bool first;
    {
      base::MutexLock lock(mu_);
      tunnel_ipv4_ = source;
      first = !flow_told_;
      flow_told_ = true;
    }
    // The app learns the kind of flow once, with the first settings.
    if (first) Tell("packetFlowIs:", {XPCValue::String(flow_description_)});
    std::string text = settings == nullptr ? "removed" : Summary(*settings);
    // A failed apply is still reported, with the error appended to the summary.
    if (error != nullptr)
      absl::StrAppend(&text, " (not applied: ", error->localized_description(),
                      ")");
    Tell("tunnelSettingsDidChange:", {XPCValue::String(std::move(text))});
  }

  void Probe(int64_t count, Reply reply) {
    // A TUN tunnel is not probed here; the reply says so instead.
    if (in_memory_ == nullptr) {
      reply({XPCValue::String(
          absl::StrCat("the tunnel is a ", flow_description_,
                       ": the machine's own tools probe it"))});
      return;
    }
    std::string source;
    {
      base::MutexLock lock(mu_);
      source = tunnel_ipv4_;
    }
    // Counts out of range become 3, so both 0 and 500 probe three times.
    if (count < 1 || count > 100) count = 3;
    // Probing waits for answers: not on the connection's queue.
    StartThreadWithSignalStack([flow = in_memory_, source, count,
                                reply = std::move(reply)]() mutable {
      // Each of the count + 1 rounds may wait up to 5 seconds, which is why this runs on a
      // detached thread.
      reply({XPCValue::String(ProbeInMemoryFlow(
          *flow, source, static_cast<int>(count), absl::Seconds(5)))});
    }).detach();
  }

  std::shared_ptr<XPCConnection> App() {
    base::MutexLock lock(mu_);
    return app_;
  }

  // Drops the message when no app is connected; send errors are ignored.
  void Tell(const char* selector, std::vector<XPCValue> arguments) {
    if (std::shared_ptr<XPCConnection> app = App()) {
      app->remoteObjectProxyWithErrorHandler([](ErrorPtr) {})
          ->Send(XPCMessage{selector, std::move(arguments)});
    }
  }

  // Only the first request reaches the driver; later ones, from the app or from a disconnect,
  // return at once.
  void RequestStop(ProviderStopReason reason) {
    {
      base::MutexLock lock(mu_);
      if (stop_requested_) return;
      stop_requested_ = true;
    }
    driver_->StopTunnel(reason);
  }

  // Ends the process when this was the last open alert of a cancelled tunnel, using the code the
  // cancel stored.
  void AlertAnswered() {
    bool finish;
    int code;
    {
      base::MutexLock lock(mu_);
      --alerts_shown_;
      finish = cancelled_ && alerts_shown_ == 0;
      code = cancel_code_;
    }
    if (finish) Finish(code);
  }

  // The app that started the tunnel went away: the system stops it.
  void AppWentAway() {
    // An invalidation during Finish exits with the stored code right away, still holding the lock,
    // since End never returns. A tunnel that never started, or was already cancelled, exits with
    // 0; a running one is asked to stop.
    bool started;
    {
      base::MutexLock lock(mu_);
      app_ = nullptr;
      if (finishing_) End(exit_code_);
      started = started_ && !cancelled_;
    }
    if (!started) End(0);
    RequestStop(ProviderStopReason::kConfigurationDisabled);
  }

  // Ends the process once the app has heard the news: it closes its end on
  // "sessionDidEnd"; without an app, at once.
  void Finish(int code) {
    // Only the first call counts, and later codes are dropped. The process ends when there is no
    // app, when the send fails, or when the timer below fires. Otherwise the app closing its end
    // leads to AppWentAway, which exits with exit_code_.
    std::shared_ptr<XPCConnection> app;
    {
      base::MutexLock lock(mu_);
      if (finishing_) return;
      finishing_ = true;
      exit_code_ = code;
      app = app_;
    }
    // End does not return, so `app` is non-null below.
    if (app == nullptr) End(code);
    app->remoteObjectProxyWithErrorHandler([code](ErrorPtr) { End(code); })
        ->Send(XPCMessage{"sessionDidEnd", {}});
    StartThreadWithSignalStack([code] {
      // An app that does not close its end is not waited for long.
      std::this_thread::sleep_for(std::chrono::seconds(5));
      End(code);
    }).detach();
  }

  // Set by Start, before the listener lets any other thread in; read-only
  // afterwards.
  std::string service_name_;
  // Describes how packets travel, for the app's packetFlowIs: message and for probe replies.
  std::string flow_description_;
  // Empty unless a TUN device was opened.
  PacketTunnelProvider::SettingsApplier applier_;
  // Non-null only for the in-memory flow, and shared with the probe thread.
  std::shared_ptr<InMemoryPacketFlow> in_memory_;
  std::shared_ptr<PacketTunnelProvider> provider_;
  std::shared_ptr<PacketTunnelSystemDriver> driver_;
  std::shared_ptr<XPCListener> listener_;

  // Guards the fields below, which connection, driver and helper threads all touch.
  base::Mutex mu_;
  std::shared_ptr<XPCConnection> app_ ABSL_GUARDED_BY(mu_);
  std::string tunnel_ipv4_ ABSL_GUARDED_BY(mu_);
  bool started_ ABSL_GUARDED_BY(mu_) = false;
  bool flow_told_ ABSL_GUARDED_BY(mu_) = false;
  bool stop_requested_ ABSL_GUARDED_BY(mu_) = false;
  bool cancelled_ ABSL_GUARDED_BY(mu_) = false;
  int cancel_code_ ABSL_GUARDED_BY(mu_) = 0;
  bool finishing_ ABSL_GUARDED_BY(mu_) = false;
  int exit_code_ ABSL_GUARDED_BY(mu_) = 0;
  // Alerts sent to the app that are not yet answered; a cancelled tunnel exits only once this
  // reaches zero.
  int alerts_shown_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace

// The system is made on the first call and never destroyed. Holding it in a shared_ptr lets Start
// and the handlers use shared_from_this.
void NEProvider::startSystemExtensionMode() {
  static auto* const system =
      new std::shared_ptr<ExtensionSystem>(std::make_shared<ExtensionSystem>());
  (*system)->Start();
}

}  // namespace platform
