/*
 * Fills the collaborator bundle the provider is built with, taking each slot from a process-wide
 * shared instance or a factory function. It also builds telemetry from a VPN service, an optional
 * country code and a token source.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnDefaultCollaborators.h"

#include <memory>
#include <utility>

#include "iPhone/Shared/Subscriptions/SUBSFileLogger.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnCrashReporter.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnEmberlogLogger.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnSessionManager.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnTelemetry.h"
#include "iPhone/Shared/Zarn/Classes/SUBSZarnDesktopOAuthWrapper.h"

std::shared_ptr<SUBSZarnTelemetryLogging> SUBSZarnDefaultTelemetry(
    std::shared_ptr<SUBSZarnVPNService> service,
    std::optional<std::string> countryCode,
    std::shared_ptr<ZarnOAuthManaging> oauthManager) {
  SUBSZarnTelemetry::Environment environment;
  // Only the oauth field of the environment is filled; every other environment field keeps its
  // default.
  environment.oauth = std::move(oauthManager);
  return SUBSZarnTelemetry::Create(std::move(service), std::move(countryCode),
                                   std::move(environment));
}

SUBSZarnProviderCollaborators SUBSZarnDefaultProviderCollaborators() {
  SUBSZarnProviderCollaborators collaborators;
  collaborators.ipcProvider = IPCPacketTunnelProvider::sharedInstance();
  collaborators.sharedContainerManager =
      SUBSZarnSharedContainerManager::sharedContainerManager();
  collaborators.makeService = MakeZarnVPNService;
  collaborators.oauthManager = SUBSZarnDesktopOAuthWrapper::sharedInstance();
  // Looks up the shared wrapper at each call instead of capturing it, so the token goes to
  // whatever instance sharedInstance returns at that moment.
  collaborators.setRefreshToken = [](absl::string_view refreshToken) {
    SUBSZarnDesktopOAuthWrapper::sharedInstance()->setRefreshToken(
        refreshToken);
  };
  // Each call builds a new session manager with a logger of its own, so every manager gets its own
  // event-log transport.
  collaborators.makeSessionManager = [] {
    return std::make_shared<SUBSZarnSessionManager>(
        std::make_shared<SUBSZarnEmberlogLogger>());
  };
  collaborators.makeTelemetry = SUBSZarnDefaultTelemetry;
  collaborators.crashReporter = SUBSZarnCrashReporter::sharedInstance();
  collaborators.fileLogger = SUBSFileLogger::sharedInstance();
  collaborators.machServiceName = MachServiceNameFromMainBundle;
  return collaborators;
}
