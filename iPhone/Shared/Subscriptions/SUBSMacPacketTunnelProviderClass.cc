// The principal provider class of the extension as the system finds it: by the
// name its Info.plist gives, with the objects the provider works with.

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "absl/flags/reflection.h"
#include "base/init_vantor.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"
#include "iPhone/Shared/Subscriptions/IPCPacketTunnelProvider.h"
#include "iPhone/Shared/Subscriptions/SUBSMacPacketTunnelProvider.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnProviderCollaborators.h"
#include "iPhone/Shared/Zarn/Classes/SUBSZarnDesktopOAuthWrapper.h"
#include "iPhone/Shared/Zarn/Classes/ZarnHttpFetcher.h"
#include "platform/network_extension/system_extension/provider_class.h"
#include "privacy/net/tundra/desktop/local_secure_storage_mac.h"
#include "privacy/net/tundra/tundra_clock.h"

namespace {

// The identity provider of a run against a stand-in of the services; the
// built-in one otherwise.
constexpr char kIdentityProviderVariable[] = "TUNNELEX_IDENTITY_PROVIDER_URL";
// Set to have the process tell on standard error what its start registered.
constexpr char kStartupReportVariable[] = "TUNNELEX_STARTUP_REPORT";

// Returns the shared wrapper when the identity-provider variable is unset or empty. Otherwise it
// builds a separate wrapper that talks to that URL, with its own HTTP fetcher, macOS secure
// storage and real clock. secure_getenv yields null in a secure-execution process, so such a
// process takes the shared path.
std::shared_ptr<SUBSZarnDesktopOAuthWrapper> OAuthManager() {
  const char* url = secure_getenv(kIdentityProviderVariable);
  if (url == nullptr || *url == '\0')
    return SUBSZarnDesktopOAuthWrapper::sharedInstance();
  return std::make_shared<SUBSZarnDesktopOAuthWrapper>(
      std::make_unique<privacy::tundra::ZarnHttpFetcher>(),
      privacy::tundra::desktop::LocalSecureStorageMac::CreateInstance(),
      std::make_unique<privacy::tundra::RealClock>(), url);
}

// Every override has an empty body, so the provider's session calls, including the country code,
// have no effect in the extension.
class NoSessionRecord final : public SUBSZarnSessionManaging {
 public:
  void setCountryCode(std::optional<std::string>) override {}
  void logSessionStart() override {}
  void logSessionEnd() override {}
};

class NoTelemetry final : public SUBSZarnTelemetryLogging {
 public:
  void startPeriodicLogging() override {}
  void stopPeriodicLogging() override {}
};

class NoCrashReports final : public SUBSZarnCrashReporting {
 public:
  void setCrashReportingEnabled(bool) override {}
  void setUploadCrashReportEnabled(bool) override {}
};

// One wrapper object serves as oauthManager and is captured by the setRefreshToken lambda, so a
// token handed to the extension reaches the same wrapper the service gets. The telemetry factory
// ignores the service and country code it is given. The crash reporter is one instance built here,
// not made per call.
SUBSZarnProviderCollaborators ExtensionCollaborators() {
  SUBSZarnProviderCollaborators collaborators;
  collaborators.ipcProvider = IPCPacketTunnelProvider::sharedInstance();
  collaborators.makeService = &MakeZarnVPNService;
  std::shared_ptr<SUBSZarnDesktopOAuthWrapper> oauth = OAuthManager();
  collaborators.oauthManager = oauth;
  collaborators.setRefreshToken = [oauth](absl::string_view token) {
    oauth->setRefreshToken(token);
  };
  collaborators.makeSessionManager = [] {
    return std::make_shared<NoSessionRecord>();
  };
  collaborators.makeTelemetry = [](std::shared_ptr<SUBSZarnVPNService>,
                                   std::optional<std::string>) {
    return std::make_shared<NoTelemetry>();
  };
  collaborators.crashReporter = std::make_shared<NoCrashReports>();
  collaborators.machServiceName = &MachServiceNameFromMainBundle;
  return collaborators;
}

// Silent unless the report variable is set and non-empty. The binding count sums each module's
// entry range, found by pointer difference. For example, modules of 3 and 4 entries print 2
// modules and 7 bindings.
void ReportStartup() {
  const char* wanted = getenv(kStartupReportVariable);
  if (wanted == nullptr || *wanted == '\0') return;
  const std::shared_ptr<SRLRegistry> registry = SRLRegistry::sharedInstance();
  size_t bindings = 0;
  for (const SRLBindingsRegistrationData* module : registry->modules())
    bindings += static_cast<size_t>(module->entriesEnd - module->entriesBegin);
  fprintf(stderr,
          "tunnelex start: runtime %s, %zu flags, registry state %d, %zu "
          "bindings modules, %zu bindings\n",
          base::InitVantorState::IsDone() ? "done" : "not done",
          absl::GetAllFlags().size(),
          static_cast<int>(registry->registrationState()),
          registry->modules().size(), bindings);
}

// Static registration under the class name the system looks up. Each time the factory runs it
// prints the startup report, then builds a provider for the given flow with freshly assembled
// collaborators.
const platform::PacketTunnelProviderClassRegistration kRegistration(
    "SUBSMacPacketTunnelProvider",
    [](std::shared_ptr<platform::PacketTunnelFlow> flow)
        -> std::shared_ptr<platform::PacketTunnelProvider> {
      ReportStartup();
      return SUBSMacPacketTunnelProvider::Create(std::move(flow),
                                                 ExtensionCollaborators());
    });

}  // namespace
