#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNDEFAULTCOLLABORATORS_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNDEFAULTCOLLABORATORS_H_

#include "iPhone/Shared/Subscriptions/SUBSZarnProviderCollaborators.h"

// The provider's collaborators as the extension runs them: the shared XPC
// listener, the shared-container manager, ZarnService, the desktop OAuth
// wrapper, a session manager over a new event sender, the hourly telemetry,
// the shared crash-report collector and the shared file logger (none when
// Application Support cannot be had), and the mach service name from the main
// bundle.
SUBSZarnProviderCollaborators SUBSZarnDefaultProviderCollaborators();

// The hourly telemetry as the extension makes it: it asks `oauthManager`, the
// token source the service was made with, for the user's e-mail address.
std::shared_ptr<SUBSZarnTelemetryLogging> SUBSZarnDefaultTelemetry(
    std::shared_ptr<SUBSZarnVPNService> service,
    std::optional<std::string> countryCode,
    std::shared_ptr<ZarnOAuthManaging> oauthManager);

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNDEFAULTCOLLABORATORS_H_
