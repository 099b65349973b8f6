#ifndef PLATFORM_NETWORK_PROC_ROUTES_H_
#define PLATFORM_NETWORK_PROC_ROUTES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "platform/network/network_path.h"

namespace platform {

// A usable default route of the kernel's routing table.
struct DefaultRoute {
  std::string interface;
  // The next hop as numeric address text; "" for a route without gateway
  // (a point-to-point link).
  std::string gateway;
  uint32_t metric = 0;

  friend bool operator==(const DefaultRoute&, const DefaultRoute&) = default;
};

// The usable default routes in the text of /proc/net/route and
// /proc/net/ipv6_route, lowest metric first. Routes that are down, reject
// routes and routes over the loopback interface are left out, as are lines
// that do not parse.
std::vector<DefaultRoute> ParseIpv4DefaultRoutes(absl::string_view table);
std::vector<DefaultRoute> ParseIpv6DefaultRoutes(absl::string_view table);

// The kind of interface `name` from the kernel's description of it under
// `sysfs_net` (normally "/sys/class/net"): loopback by its hardware type,
// Wi-Fi and cellular by its device type (or a "wireless" folder), wired for
// other Ethernet-type devices, other for the rest (tunnels, say).
InterfaceType InterfaceTypeFromSysfs(absl::string_view sysfs_net,
                                     absl::string_view name);

// The path that the default routes make: satisfied when there is at least
// one, with the routes' interfaces (IPv4 first, each once, described by
// `describe`) and their gateways; unsatisfied otherwise.
NetworkPath PathFromDefaultRoutes(
    const std::vector<DefaultRoute>& ipv4,
    const std::vector<DefaultRoute>& ipv6,
    const std::function<PathInterface(const std::string& name)>& describe);

}  // namespace platform

#endif  // PLATFORM_NETWORK_PROC_ROUTES_H_
