#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNTUNNELNETWORKSETTINGS_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNTUNNELNETWORKSETTINGS_H_

#include <string>

#include "absl/status/statusor.h"
#include "platform/network_extension/tunnel_network_settings.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"

// The IPv4 subnet mask of a prefix length from 1 to 32, as dotted text: 24
// gives "255.255.255.0", 1 gives "128.0.0.0", 32 "255.255.255.255". Callers
// check the range; a length outside 0 to 32 is clamped into it rather than
// shifting out of range.
std::string ZarnPrefixToIPv4SubnetMask(int prefix);

namespace privacy::tundra {

// The tunnel network settings for `tunnel` with the egress at `egress`: the
// egress address as the tunnel's remote address; IPv4 and IPv6 settings with
// the tunnel's addresses (masks from the IPv4 prefixes, the IPv6 prefix
// lengths as given), each with the default route included and the private,
// local, documentation and multicast ranges that must bypass the tunnel
// excluded; the DNS servers; and the tunnel's MTU. Both address families get
// settings even without addresses. An IPv4 range whose prefix is not 1 to 32
// fails with InvalidArgument "Unexpected IpRange" (logged with the range).
absl::StatusOr<platform::TunnelNetworkSettings> ZarnTunnelNetworkSettings(
    const TunFdData& tunnel, const Endpoint& egress);

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNTUNNELNETWORKSETTINGS_H_
