/*
 * Renders the tunnel settings structs as text for logs: each struct's description joins its lists
 * with commas inside parentheses, route lists go through a shared helper that calls each route's
 * own description, and TunnelNetworkSettings nests the family and DNS descriptions, one per
 * indented line.
 */
#include "platform/network_extension/tunnel_network_settings.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace platform {
namespace {

// Serves IPv4Route and IPv6Route alike; an empty list yields an empty string, so the output shows
// "()".
template <typename Route>
std::string Routes(const std::vector<Route>& routes) {
  return absl::StrJoin(routes, ", ", [](std::string* out, const Route& route) {
    out->append(route.description());
  });
}

}  // namespace

std::string IPv4Route::description() const {
  return absl::StrCat(destination_address, "/", subnet_mask);
}

std::string IPv6Route::description() const {
  return absl::StrCat(destination_address, "/", network_prefix_length);
}

std::string IPv4Settings::description() const {
  return absl::StrCat("{addresses = (", absl::StrJoin(addresses, ", "),
                      "), subnetMasks = (", absl::StrJoin(subnet_masks, ", "),
                      "), includedRoutes = (", Routes(included_routes),
                      "), excludedRoutes = (", Routes(excluded_routes), ")}");
}

std::string IPv6Settings::description() const {
  return absl::StrCat("{addresses = (", absl::StrJoin(addresses, ", "),
                      "), networkPrefixLengths = (",
                      absl::StrJoin(network_prefix_lengths, ", "),
                      "), includedRoutes = (", Routes(included_routes),
                      "), excludedRoutes = (", Routes(excluded_routes), ")}");
}

std::string DNSSettings::description() const {
  return absl::StrCat("{servers = (", absl::StrJoin(servers, ", "), ")}");
}

std::string TunnelNetworkSettings::description() const {
  // Unset optional parts add no line, so settings with only a remote address of x yield "{\n
  // tunnelRemoteAddress = x\n}".
  std::string out = absl::StrCat(
      "{\n    tunnelRemoteAddress = ", tunnel_remote_address, "\n");
  if (ipv4_settings.has_value())
    absl::StrAppend(&out, "    IPv4Settings = ", ipv4_settings->description(),
                    "\n");
  if (ipv6_settings.has_value())
    absl::StrAppend(&out, "    IPv6Settings = ", ipv6_settings->description(),
                    "\n");
  if (dns_settings.has_value())
    absl::StrAppend(&out, "    DNSSettings = ", dns_settings->description(),
                    "\n");
  // Only presence is tested, so an MTU of 0 still prints as "MTU = 0".
  if (mtu.has_value()) absl::StrAppend(&out, "    MTU = ", *mtu, "\n");
  out.push_back('}');
  return out;
}

}  // namespace platform
