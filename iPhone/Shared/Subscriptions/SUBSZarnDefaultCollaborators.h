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

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNDEFAULTCOLLABORATORS_H_
