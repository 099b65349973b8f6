#ifndef PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_PROVIDER_CLASS_H_
#define PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_PROVIDER_CLASS_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/packet_tunnel_provider.h"

namespace platform {

// How the system makes an extension's principal provider class, which the
// extension's Info.plist names: a factory registered under the class name
// at static initialisation, given the tunnel's packet flow.
using PacketTunnelProviderFactory =
    std::function<std::shared_ptr<PacketTunnelProvider>(
        std::shared_ptr<PacketTunnelFlow> packet_flow)>;

// The first registration of a name holds. Thread-safe.
void RegisterPacketTunnelProviderClass(std::string name,
                                       PacketTunnelProviderFactory factory);
// The factory of `name`, or an empty function.
PacketTunnelProviderFactory PacketTunnelProviderClass(absl::string_view name);

struct PacketTunnelProviderClassRegistration {
  PacketTunnelProviderClassRegistration(std::string name,
                                        PacketTunnelProviderFactory factory) {
    RegisterPacketTunnelProviderClass(std::move(name), std::move(factory));
  }
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_SYSTEM_EXTENSION_PROVIDER_CLASS_H_
