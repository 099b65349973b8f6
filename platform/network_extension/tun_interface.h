#ifndef PLATFORM_NETWORK_EXTENSION_TUN_INTERFACE_H_
#define PLATFORM_NETWORK_EXTENSION_TUN_INTERFACE_H_

#include <string>

#include "absl/status/status.h"
#include "platform/network_extension/packet_tunnel_provider.h"
#include "platform/network_extension/tunnel_network_settings.h"

namespace platform {

// Tunnel network settings applied to a TUN device for real: its addresses,
// MTU and link state, the routes into the tunnel (through the device) and
// around it (through the namespace's default route of another interface, or
// rejected when there is none), and the DNS servers written to a resolver
// file. The calls act in the network
// namespace of the calling thread, which must be the device's.
//
// The routes and addresses change the whole namespace, so only a namespace
// made for the tunnel may be handed to this (see NetworkNamespaceIsPrivate).

// Replaces what `previous` put on the device (its addresses and routes; null
// when nothing was applied yet) by `settings`, sets the MTU, writes the
// resolver file's servers and brings the device up. Null settings take the
// device down and empty the resolver file. `resolv_conf` may be empty when no
// resolver file is to be written.
absl::Status ApplyTunnelSettingsToTunInterface(
    const std::string& interface_name, const TunnelNetworkSettings* previous,
    const TunnelNetworkSettings* settings, const std::string& resolv_conf);

// A settings applier that does the above for a provider whose packet flow is
// the device's, remembering what it applied last. It must be called in the
// device's namespace.
PacketTunnelProvider::SettingsApplier TunSettingsApplier(
    std::string interface_name, std::string resolv_conf);

// Whether the calling thread's network namespace is one made for a tunnel:
// besides the loopback interface it holds only TUN devices and dummy devices
// (an uplink that carries nothing away), so routing everything into the
// tunnel cuts nothing else off. A namespace that a run made by name (`ip netns
// add`) may also hold one veth, its way to the run's other namespace (where,
// say, the service answers). The machine's own namespace has its real
// interfaces; a container's has one veth but no name here.
bool NetworkNamespaceIsPrivate();

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_TUN_INTERFACE_H_
