#ifndef PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_TUNNEL_SESSION_PROTOCOL_H_
#define PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_TUNNEL_SESSION_PROTOCOL_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "platform/xpc/xpc_interface.h"

namespace platform {

// The channel between the containing app and the system that runs its
// packet-tunnel extension: the app asks the system to start and stop the
// tunnel, and hears back what the system saw. It is an XPC service of the
// system, named after the extension's mach service (TunnelSessionServiceName).
//
// The system exports "NETunnelProviderSession":
//   startTunnelWithOptions:   data: the start options, a dictionary in the
//                             value coding of platform/foundation
//   stopTunnel
//   probeTunnelWithCount:withCompletionHandler:
//                             int64 count -> string report: with a flow in
//                             memory the system plays the device and sends
//                             ICMP echo requests and a UDP datagram through
//                             the tunnel (a TUN device has the kernel for that)
// The app exports "NETunnelProviderSessionObserver":
//   tunnelDidStartWithError:  string or null
//   tunnelWasCancelledWithError:  string or null
//   displayMessage:withCompletionHandler:  string -> bool (acknowledged)
//   tunnelSettingsDidChange:  string: a one-line summary of the settings
//   tunnelDidStop
//   sessionDidEnd             the extension ends once the app closes its end
//   packetFlowIs:             string: where the tunnel's packets go
inline constexpr absl::string_view kTunnelSessionProtocol =
    "NETunnelProviderSession";
inline constexpr absl::string_view kTunnelSessionObserverProtocol =
    "NETunnelProviderSessionObserver";

std::shared_ptr<const XPCInterface> TunnelSessionInterface();
std::shared_ptr<const XPCInterface> TunnelSessionObserverInterface();

// The system's service for the extension that listens on
// `extension_service_name`.
std::string TunnelSessionServiceName(absl::string_view extension_service_name);

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_TUNNEL_SESSION_PROTOCOL_H_
