/*
 * Runs the extension's packet-tunnel provider through start, stop, sleep and the app going away. A
 * start sets the logging mode, passes a guard that admits only the first start and refuses a start
 * without an authentication URL. It then stores the options and starts the listener for the
 * containing app. The listener's result comes back on the provider queue, where it either fails
 * the start or makes the service, the telemetry, the crash settings and the session record. The
 * start steps, stop and disconnect handling all run on that queue, one at a time.
 */
#include "iPhone/Shared/Subscriptions/SUBSMacPacketTunnelProvider.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "privacy/net/common/proto/zarn_status.pb.h"
#include "privacy/net/tundra/utils/status.h"

namespace {

using platform::Value;

// Returns a pointer into the dictionary, or null when the key is absent; the pointer is good only
// while the dictionary lives.
const Value* Option(const Value::Dictionary& options, absl::string_view key) {
  auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

// A string option, or nothing when absent or not a string.
std::optional<std::string> StringOption(const Value::Dictionary& options,
                                        absl::string_view key) {
  const Value* value = Option(options, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->string_value();
}

// A BOOL option: a number's truth; anything else (absent included) is NO.
bool BoolOption(const Value::Dictionary& options, absl::string_view key) {
  const Value* value = Option(options, key);
  return value != nullptr && value->is_number() && value->BoolValue();
}

}  // namespace

std::shared_ptr<SUBSMacPacketTunnelProvider>
SUBSMacPacketTunnelProvider::Create(
    std::shared_ptr<platform::PacketTunnelFlow> packetFlow,
    SUBSZarnProviderCollaborators collaborators) {
  return std::shared_ptr<SUBSMacPacketTunnelProvider>(
      new SUBSMacPacketTunnelProvider(std::move(packetFlow),
                                      std::move(collaborators)));
}

SUBSMacPacketTunnelProvider::SUBSMacPacketTunnelProvider(
    std::shared_ptr<platform::PacketTunnelFlow> packetFlow,
    SUBSZarnProviderCollaborators collaborators)
    : SUBSZarnPacketTunnelProvider(std::move(packetFlow),
                                   std::move(collaborators)) {
  ZarnLog("[%@] did get initialized.", description());
}

SUBSMacPacketTunnelProvider::~SUBSMacPacketTunnelProvider() = default;

std::string SUBSMacPacketTunnelProvider::description() const {
  return absl::StrFormat("<SUBSMacPacketTunnelProvider: %p>",
                         static_cast<const void*>(this));
}

std::shared_ptr<SUBSZarnVPNService> SUBSMacPacketTunnelProvider::zarnService()
    const {
  return zarnService_;
}

std::shared_ptr<SUBSZarnTelemetryLogging>
SUBSMacPacketTunnelProvider::telemetry() const {
  return telemetry_;
}

// Reads the flag with a synchronous hop onto the provider queue, where stop and the start steps
// write it.
bool SUBSMacPacketTunnelProvider::zarnStopped() {
  bool stopped = false;
  tunnelProviderQueue()->Sync([&] {
    onTunnelProviderQueue_.AssertOnQueue();
    stopped = zarnStopped_;
  });
  return stopped;
}

void SUBSMacPacketTunnelProvider::startTunnelWithOptions(
    std::optional<Value::Dictionary> maybeOptions,
    StartCompletion completionHandler) {
  // Absent options become an empty dictionary, so every lookup below finds nothing and the start
  // is refused at step 3.
  const Value::Dictionary options =
      maybeOptions.has_value() ? std::move(*maybeOptions) : Value::Dictionary();
  // 1. Logging mode, even for a start that is refused below.
  if (const Value* mode = Option(options, ZarnOptionLoggingMode);
      mode != nullptr && mode->is_number() && mode->IntegerValue() == 1) {
    logSink_.setCustomLogger(collaborators().fileLogger);
  }
  // 2. One start per provider.
  int64_t expected = 0;
  // The first caller moves the guard from 0 to 1. Any later call finds 1 and returns at once, and
  // the guard stays at 1 whatever happens afterwards.
  if (!atomicInteger_.compare_exchange_strong(expected, 1)) {
    ZarnLog(
        "[%@] SUBSMacPacketTunnelProvider.start has been called more than "
        "once.",
        description());
    return;
  }
  // 3. Only the app starts the VPN: it passes the authentication URL.
  const std::optional<std::string> ulmetURL =
      StringOption(options, ZarnOptionUlmetURLString);
  // Missing, non-string and empty URLs are all refused. The tunnel is cancelled and the user is
  // told to start from the app, and the weak pointer lets the provider go before the alert is
  // answered.
  if (!ulmetURL.has_value() || ulmetURL->empty()) {
    cancelTunnelWithError(nullptr);
    std::weak_ptr<SUBSZarnPacketTunnelProvider> weak = weak_from_this();
    displayMessage(std::string(kRefusedStartMessage), [weak](bool result) {
      if (auto self = weak.lock()) {
        ZarnLog("[%@] Show Zarn started from Settings alert: %ld.",
                self->description(), static_cast<long>(result ? 1 : 0));
      }
    });
    return;
  }
  // 4. Only the number true counts.
  const Value* crashAlert = Option(options, ZarnOptionCrashAlertEnabled);
  // A number equal to true enables it; a string such as "1" does not, and an absent option leaves
  // it false.
  crashAlertEnabled_ = crashAlert != nullptr && crashAlert->is_number() &&
                       *crashAlert == Value(true);
  // 5.
  collaborators().setRefreshToken(
      StringOption(options, ZarnOptionRefreshToken).value_or(""));
  // 6.-8.
  const std::string machServiceName = collaborators().machServiceName();
  const std::shared_ptr<IPCPacketTunnelProvider>& ipc =
      collaborators().ipcProvider;
  auto self =
      std::static_pointer_cast<SUBSMacPacketTunnelProvider>(shared_from_this());
  // The provider becomes the listener's delegate before the listener starts, so disconnects reach
  // it. FailStart clears the delegate again, and so does a stop that finds no service.
  ipc->setDelegate(self);
  std::weak_ptr<SUBSMacPacketTunnelProvider> weak = self;
  // The move-only handler is shared through a pointer, so the copyable callbacks can carry it and
  // move it out once.
  auto completion =
      std::make_shared<StartCompletion>(std::move(completionHandler));
  // The listener's result may arrive off the provider queue, so it is handed over to that queue.
  // Both hops hold the provider weakly and drop the result if the provider is gone.
  ipc->start(machServiceName, std::weak_ptr<SUBSZarnIPCClientChannel>(self),
             [weak, options, completion](platform::ErrorPtr error) {
               auto provider = weak.lock();
               if (provider == nullptr) return;
               provider->tunnelProviderQueue()->Async(
                   [weak, options, completion, error] {
                     auto provider = weak.lock();
                     if (provider == nullptr) return;
                     provider->onTunnelProviderQueue_.AssertOnQueue();
                     if (error != nullptr) {
                       provider->FailStart(error, std::move(*completion));
                     } else {
                       provider->RunStartSteps(options, std::move(*completion));
                     }
                   });
             });
}

// Wraps the listener's description, or "no listener" for a null error, in an unavailable status
// tagged IPC_FAILURE, then turns that status into the platform error.
platform::ErrorPtr SUBSMacPacketTunnelProviderListenError(
    const platform::ErrorPtr& listenerError) {
  absl::Status status = absl::UnavailableError(absl::StrCat(
      "Cannot serve the containing app: ",
      listenerError != nullptr ? listenerError->localized_description()
                               : std::string("no listener")));
  privacy::zarn::ZarnStatusDetails details;
  details.set_detailed_error_code(
      privacy::zarn::ZarnStatusDetails::IPC_FAILURE);
  privacy::tundra::utils::SetZarnStatusDetails(&status, details);
  return privacy::tundra::NSErrorFromZarnStatus(std::move(status));
}

void SUBSMacPacketTunnelProvider::FailStart(platform::ErrorPtr listenerError,
                                            StartCompletion completion) {
  // Without its listener no app can connect, so the start steps would never
  // run: the system hears that the start failed instead of waiting for ever.
  platform::ErrorPtr error =
      SUBSMacPacketTunnelProviderListenError(listenerError);
  ZarnLog("[%@] The tunnel cannot start: %@", description(), error);
  // Clearing the delegate lets the listener release the provider.
  collaborators().ipcProvider->setDelegate(nullptr);
  if (completion) completion(std::move(error));
}

void SUBSMacPacketTunnelProvider::RunStartSteps(
    const Value::Dictionary& options, StartCompletion completion) {
  // A stop that came before the app completed at once; the system has been
  // told the tunnel stopped, so nothing may start behind its back.
  if (stopRequested_) {
    ZarnLog(
        "[%@] The app connected after the tunnel was stopped; nothing "
        "starts.",
        description());
    return;
  }
  // Clears the flag an earlier stop set, while stopRequested_ keeps its value.
  zarnStopped_ = false;
  // Kept so the service can complete the start later.
  startCompletionHandler_ = std::move(completion);
  auto self =
      std::static_pointer_cast<SUBSMacPacketTunnelProvider>(shared_from_this());
  zarnService_ = collaborators().makeService(
      options, collaborators().oauthManager, self, self);
  zarnService_->setDelegate(self);
  zarnService_->start();
  ZarnLog("[%@] [_zarnService start] is called.", description());

  const std::optional<std::string> countryCode =
      StringOption(options, ZarnOptionCountryCode);
  telemetry_ = collaborators().makeTelemetry(zarnService_, countryCode,
                                             collaborators().oauthManager);
  telemetry_->startPeriodicLogging();
  ZarnLog("[%@] [telemetry startPeriodicLogging] is called.", description());

  // Both crash settings stay off unless their option is a number that is true.
  collaborators().crashReporter->setCrashReportingEnabled(
      BoolOption(options, ZarnOptionNetworkExtensionCrashReportingEnabled));
  collaborators().crashReporter->setUploadCrashReportEnabled(
      BoolOption(options, ZarnOptionNetworkExtensionUploadCrashReportEnabled));

  // The session record gets the same country code as the telemetry, possibly none.
  zarnSessionManager()->setCountryCode(countryCode);
  zarnSessionManager()->logSessionStart();
  ZarnLog("[%@] [self.zarnSessionManager logSessionStart] is called.",
          description());
}

void SUBSMacPacketTunnelProvider::stopTunnelWithReason(
    platform::ProviderStopReason reason, Completion completionHandler) {
  auto self =
      std::static_pointer_cast<SUBSMacPacketTunnelProvider>(shared_from_this());
  auto completion = std::make_shared<Completion>(std::move(completionHandler));
  tunnelProviderQueue()->Async([self, reason, completion] {
    self->onTunnelProviderQueue_.AssertOnQueue();
    self->collaborators().ipcProvider->stop();
    // Stored before the service is stopped, so the service's stop report finds it and completes
    // it.
    self->stopCompletionHandler_ = std::move(*completion);
    self->zarnStopped_ = true;
    // Set even when no start has run, so an app that connects later finds it and RunStartSteps
    // does nothing.
    self->stopRequested_ = true;
    if (self->zarnService_ != nullptr) {
      self->zarnService_->stop();
    } else {
      // Without a service no stop report will come to complete the stop, and
      // the system would wait for it for ever; nor would the listener let go
      // of the provider.
      self->collaborators().ipcProvider->setDelegate(nullptr);
      // The handler is moved out and the member cleared before the call, so it can run only once.
      if (self->stopCompletionHandler_) {
        Completion stopped = std::move(self->stopCompletionHandler_);
        self->stopCompletionHandler_ = nullptr;
        stopped();
      }
    }
    // Only a stop the user asked for ends the session record.
    if (reason == platform::ProviderStopReason::kUserInitiated) {
      self->zarnSessionManager()->logSessionEnd();
    }
    if (self->telemetry_ != nullptr) self->telemetry_->stopPeriodicLogging();
    ZarnLog("[%@] [_zarnSessionManager logSessionEnd] is called.",
            self->description());
  });
}

void SUBSMacPacketTunnelProvider::sleepWithCompletionHandler(
    Completion completionHandler) {
  ZarnLog("[%@] sleepWithCompletionHandler is called.", description());
  // Nothing is paused here; the system is told at once that sleep may proceed.
  completionHandler();
}

void SUBSMacPacketTunnelProvider::wake() {
  ZarnLog("[%@] wake is called.", description());
}

void SUBSMacPacketTunnelProvider::appDidDisconnectedFrom(
    IPCPacketTunnelProvider*) {
  auto self =
      std::static_pointer_cast<SUBSMacPacketTunnelProvider>(shared_from_this());
  tunnelProviderQueue()->Async([self] {
    self->onTunnelProviderQueue_.AssertOnQueue();
    // A disconnect after a stop was asked for is expected and ignored.
    if (self->zarnStopped_) return;
    ZarnLog(
        "[%@] Zarn stopped because the application quit before Zarn is "
        "stopped.",
        self->description());
    // Without the crash alert the tunnel is cancelled at once. With it, the cancel waits until the
    // alert with the bug-report link is dismissed, whatever the answer.
    if (!self->crashAlertEnabled_) {
      self->cancelTunnelWithError(nullptr);
      return;
    }
    std::weak_ptr<SUBSMacPacketTunnelProvider> weak = self;
    self->displayMessage(
        absl::StrCat(kCrashAlertMessage, self->collaborators().bugReportLink),
        [weak](bool) {
          if (auto provider = weak.lock())
            provider->cancelTunnelWithError(nullptr);
        });
  });
}
