#ifndef PLATFORM_NETWORK_EXTENSION_TUNNEL_NETWORK_SETTINGS_H_
#define PLATFORM_NETWORK_EXTENSION_TUNNEL_NETWORK_SETTINGS_H_

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The network settings of a packet tunnel, as plain values: interface
// addresses, the routes into and around the tunnel, DNS servers and the MTU.
// Each has a description for logs.

struct IPv4Route {
  std::string destination_address;
  std::string subnet_mask;

  // 0.0.0.0 with mask 0.0.0.0: everything.
  static IPv4Route Default() { return IPv4Route{"0.0.0.0", "0.0.0.0"}; }
  std::string description() const;  // "10.0.0.0/255.0.0.0"
  friend bool operator==(const IPv4Route&, const IPv4Route&) = default;
};

struct IPv6Route {
  std::string destination_address;
  int network_prefix_length = 0;

  // :: with prefix length 0: everything.
  static IPv6Route Default() { return IPv6Route{"::", 0}; }
  std::string description() const;  // "fc00::/7"
  friend bool operator==(const IPv6Route&, const IPv6Route&) = default;
};

struct IPv4Settings {
  std::vector<std::string> addresses;
  std::vector<std::string> subnet_masks;
  std::vector<IPv4Route> included_routes;
  std::vector<IPv4Route> excluded_routes;
  std::string description() const;
};

struct IPv6Settings {
  std::vector<std::string> addresses;
  std::vector<int> network_prefix_lengths;
  std::vector<IPv6Route> included_routes;
  std::vector<IPv6Route> excluded_routes;
  std::string description() const;
};

struct DNSSettings {
  std::vector<std::string> servers;
  std::string description() const;
};

struct TunnelNetworkSettings {
  std::string tunnel_remote_address;
  std::optional<IPv4Settings> ipv4_settings;
  std::optional<IPv6Settings> ipv6_settings;
  std::optional<DNSSettings> dns_settings;
  std::optional<int> mtu;
  // Multi-line text naming every part that is set.
  std::string description() const;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_TUNNEL_NETWORK_SETTINGS_H_
