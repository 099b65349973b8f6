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
#include "iPhone/Shared/Subscriptions/SUBSZarnDefaultCollaborators.h"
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

// The extension's own collaborators; against a stand-in of the services, the
// token source of that service's identity provider.
SUBSZarnProviderCollaborators ExtensionCollaborators() {
  SUBSZarnProviderCollaborators collaborators =
      SUBSZarnDefaultProviderCollaborators();
  const char* url = secure_getenv(kIdentityProviderVariable);
  if (url != nullptr && *url != '\0') {
    auto oauth = std::make_shared<SUBSZarnDesktopOAuthWrapper>(
        std::make_unique<privacy::tundra::ZarnHttpFetcher>(),
        privacy::tundra::desktop::LocalSecureStorageMac::CreateInstance(),
        std::make_unique<privacy::tundra::RealClock>(), url);
    collaborators.oauthManager = oauth;
    collaborators.setRefreshToken = [oauth](absl::string_view token) {
      oauth->setRefreshToken(token);
    };
  }
  return collaborators;
}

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

const platform::PacketTunnelProviderClassRegistration kRegistration(
    "SUBSMacPacketTunnelProvider",
    [](std::shared_ptr<platform::PacketTunnelFlow> flow)
        -> std::shared_ptr<platform::PacketTunnelProvider> {
      ReportStartup();
      return SUBSMacPacketTunnelProvider::Create(std::move(flow),
                                                 ExtensionCollaborators());
    });

}  // namespace
