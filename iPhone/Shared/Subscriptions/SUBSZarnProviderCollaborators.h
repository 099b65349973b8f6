#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNPROVIDERCOLLABORATORS_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNPROVIDERCOLLABORATORS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "iPhone/Shared/Subscriptions/IPCPacketTunnelProvider.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnSharedContainerManager.h"
#include "iPhone/Shared/Subscriptions/ZarnLogSink.h"
#include "iPhone/Shared/Zarn/Classes/ZarnOAuthManaging.h"
#include "iPhone/Shared/Zarn/Classes/ZarnService.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnProviderManaging.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/value.h"
#include "privacy/net/common/proto/zarn_options.pb.h"

// The start options the provider reads itself, beside the engine keys that
// the service's configuration reads.
inline constexpr absl::string_view ZarnOptionLoggingMode = "zarnLoggingMode";
inline constexpr absl::string_view ZarnOptionUlmetURLString = "ulmetURL";
inline constexpr absl::string_view ZarnOptionCrashAlertEnabled =
    "crashAlertEnabled";
inline constexpr absl::string_view ZarnOptionRefreshToken = "refreshToken";
inline constexpr absl::string_view ZarnOptionCountryCode = "countryCode";
inline constexpr absl::string_view
    ZarnOptionNetworkExtensionCrashReportingEnabled = "crashReportingEnabled";
inline constexpr absl::string_view
    ZarnOptionNetworkExtensionUploadCrashReportEnabled =
        "uploadCrashReportEnabled";

// What the provider calls on the VPN service; ZarnService is the real one.
class SUBSZarnVPNService {
 public:
  virtual ~SUBSZarnVPNService() = default;
  // Held weakly.
  virtual void setDelegate(std::weak_ptr<ZarnServiceDelegate> delegate) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void setIPGeoLevel(privacy::zarn::IpGeoLevel level) = 0;
  // The uptimes and counters since the previous collection; blocks.
  virtual std::shared_ptr<const ZarnTelemetry> collectTelemetry() = 0;
};

// The session record and its events.
class SUBSZarnSessionManaging {
 public:
  virtual ~SUBSZarnSessionManaging() = default;
  virtual void setCountryCode(std::optional<std::string> countryCode) = 0;
  virtual void logSessionStart() = 0;
  virtual void logSessionEnd() = 0;
};

// The hourly usage telemetry of one service.
class SUBSZarnTelemetryLogging {
 public:
  virtual ~SUBSZarnTelemetryLogging() = default;
  virtual void startPeriodicLogging() = 0;
  // No snapshot starts afterwards; the hold on the service is released.
  virtual void stopPeriodicLogging() = 0;
};

// The crash-report collector's switches.
class SUBSZarnCrashReporting {
 public:
  virtual ~SUBSZarnCrashReporting() = default;
  virtual void setCrashReportingEnabled(bool enabled) = 0;
  virtual void setUploadCrashReportEnabled(bool enabled) = 0;
};

// Everything the provider makes or calls besides the framework: the real
// objects in the extension, recording fakes in tests.
struct SUBSZarnProviderCollaborators {
  // The shared XPC listener object.
  std::shared_ptr<IPCPacketTunnelProvider> ipcProvider;
  // The process's shared-container manager, which the provider only keeps.
  std::shared_ptr<SUBSZarnSharedContainerManager> sharedContainerManager;
  // ZarnService's initWithOptions:OAuthManager:virtualNetworkInterfaceManager:
  // UDPSessionManager:.
  std::function<std::shared_ptr<SUBSZarnVPNService>(
      const platform::Value::Dictionary& options,
      std::shared_ptr<ZarnOAuthManaging> oauthManager,
      std::weak_ptr<ZarnVirtualNetworkInterfaceManaging> interfaceManager,
      std::weak_ptr<ZarnUDPSessionManaging> udpSessionManager)>
      makeService;
  // The desktop OAuth token source and its setRefreshToken:.
  std::shared_ptr<ZarnOAuthManaging> oauthManager;
  std::function<void(absl::string_view refreshToken)> setRefreshToken;
  // Made once, at construction, over a new event sender.
  std::function<std::shared_ptr<SUBSZarnSessionManaging>()> makeSessionManager;
  // initWithZarnService:countryCode:, asking `oauthManager` (the service's
  // own token source) for the user's e-mail address.
  std::function<std::shared_ptr<SUBSZarnTelemetryLogging>(
      std::shared_ptr<SUBSZarnVPNService> service,
      std::optional<std::string> countryCode,
      std::shared_ptr<ZarnOAuthManaging> oauthManager)>
      makeTelemetry;
  std::shared_ptr<SUBSZarnCrashReporting> crashReporter;
  // The shared file logger, installed in logging mode 1.
  std::shared_ptr<privacy::tundra::ZarnLogging> fileLogger;
  // Where the mach service name is read from: the main bundle's Info.plist
  // (NetworkExtension / NEMachServiceName); empty when missing.
  std::function<std::string()> machServiceName;
  // The end of the alert shown when the app quits without stopping the VPN.
  std::string bugReportLink = "https://vantor.com/lumora/feedback";
  // How long a tunnel-settings update may take, and the clock that times it.
  absl::Duration settingsTimeout = absl::Seconds(30);
  platform::Clock* clock = &platform::DefaultClock();
};

// ZarnService behind SUBSZarnVPNService.
std::shared_ptr<SUBSZarnVPNService> MakeZarnVPNService(
    const platform::Value::Dictionary& options,
    std::shared_ptr<ZarnOAuthManaging> oauthManager,
    std::weak_ptr<ZarnVirtualNetworkInterfaceManaging> interfaceManager,
    std::weak_ptr<ZarnUDPSessionManaging> udpSessionManager);

// The mach service name from the main bundle's Info.plist.
std::string MachServiceNameFromMainBundle();

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNPROVIDERCOLLABORATORS_H_
