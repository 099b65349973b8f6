/*
 * Builds the platform tunnel network settings from the engine's tunnel data. Each tunnel address
 * range is sorted by family: IPv4 ranges get a dotted subnet mask made from their prefix, and IPv6
 * ranges keep their prefix length as given. Both families send all traffic through the tunnel
 * except the fixed excluded ranges below. The DNS servers, the MTU and the egress address are
 * copied across. The mask helper works in 64 bits, so a prefix of 0 never needs a shift past the
 * width of its type.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnTunnelNetworkSettings.h"

#include <algorithm>
#include <cstdint>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"

namespace {

// Excluded routes are kept as text. IPv4 ones carry a dotted mask and IPv6 ones a prefix length,
// which are the two route forms the platform settings take.
struct ExcludedIPv4Route {
  const char* destination;
  const char* mask;
};
struct ExcludedIPv6Route {
  const char* destination;
  int prefix_length;
};

// Ranges that must not go into the tunnel: this host, private and carrier
// networks, loopback, link-local, protocol assignments, documentation, relays,
// benchmarking, local multicast (only the local network control block and the
// discovery address, so that other multicast may use the tunnel), reserved and
// broadcast.
constexpr ExcludedIPv4Route kExcludedIPv4Routes[] = {
    {"0.0.0.0", "255.255.255.255"},         {"10.0.0.0", "255.0.0.0"},
    {"100.64.0.0", "255.192.0.0"},          {"127.0.0.0", "255.0.0.0"},
    {"169.254.0.0", "255.255.0.0"},         {"172.16.0.0", "255.240.0.0"},
    {"192.0.0.0", "255.255.255.0"},         {"192.0.2.0", "255.255.255.0"},
    {"192.88.99.0", "255.255.255.0"},       {"192.168.0.0", "255.255.0.0"},
    {"198.18.0.0", "255.254.0.0"},          {"198.51.100.0", "255.255.255.0"},
    {"203.0.113.0", "255.255.255.0"},       {"224.0.0.0", "255.255.255.0"},
    {"239.255.255.250", "255.255.255.255"}, {"240.0.0.0", "240.0.0.0"},
    {"255.255.255.255", "255.255.255.255"},
};

// Loopback, IPv4-mapped, local-use translation, discard, protocol
// assignments, benchmarking, documentation, 6to4, unique-local, link-local and
// multicast.
constexpr ExcludedIPv6Route kExcludedIPv6Routes[] = {
    {"::1", 128},   {"::ffff:0:0", 96}, {"64:ff9b:1::", 48}, {"100::", 64},
    {"2001::", 23}, {"2001:2::", 48},   {"2001:db8::", 32},  {"2002::", 16},
    {"fc00::", 7},  {"fe80::", 10},     {"ff00::", 8},
};

}  // namespace

std::string ZarnPrefixToIPv4SubnetMask(int prefix) {
  prefix = std::clamp(prefix, 0, 32);
  // Shifting a 32-bit value by 32 is undefined: widen first.
  const uint32_t mask = static_cast<uint32_t>(
      (uint64_t{0xffffffff} << (32 - prefix)) & uint64_t{0xffffffff});
  return absl::StrFormat("%lu.%lu.%lu.%lu", (mask >> 24) & 0xffu,
                         (mask >> 16) & 0xffu, (mask >> 8) & 0xffu,
                         mask & 0xffu);
}

namespace privacy::tundra {

absl::StatusOr<platform::TunnelNetworkSettings> ZarnTunnelNetworkSettings(
    const TunFdData& tunnel, const Endpoint& egress) {
  platform::IPv4Settings ipv4;
  platform::IPv6Settings ipv6;
  // Ranges of any other family are skipped without an error.
  for (const TunFdData::IpRange& range : tunnel.tunnel_ip_addresses()) {
    switch (range.ip_family()) {
      case TunFdData::IpRange::IPV4:
        // One bad IPv4 range fails the whole build and drops any addresses already collected. Only
        // IPv4 prefixes are range-checked here.
        if (range.prefix() < 1 || range.prefix() > 32) {
          LOG(ERROR) << "Unexpected IpRange: " << range.ShortDebugString();
          return absl::InvalidArgumentError("Unexpected IpRange");
        }
        ipv4.addresses.push_back(range.ip_range());
        // A mask is pushed for each address pushed, so the address and mask lists stay
        // index-aligned.
        ipv4.subnet_masks.push_back(ZarnPrefixToIPv4SubnetMask(range.prefix()));
        break;
      case TunFdData::IpRange::IPV6:
        ipv6.addresses.push_back(range.ip_range());
        ipv6.network_prefix_lengths.push_back(range.prefix());
        break;
      default:
        break;
    }
  }
  // Including the default route sends all traffic of that family into the tunnel. The excluded
  // routes then carve the listed ranges back out.
  ipv4.included_routes.push_back(platform::IPv4Route::Default());
  for (const ExcludedIPv4Route& route : kExcludedIPv4Routes)
    ipv4.excluded_routes.push_back({route.destination, route.mask});
  ipv6.included_routes.push_back(platform::IPv6Route::Default());
  for (const ExcludedIPv6Route& route : kExcludedIPv6Routes)
    ipv6.excluded_routes.push_back({route.destination, route.prefix_length});

  platform::DNSSettings dns;
  // Only the address of each DNS entry is used; its prefix is ignored.
  for (const TunFdData::IpRange& server : tunnel.tunnel_dns_addresses())
    dns.servers.push_back(server.ip_range());

  platform::TunnelNetworkSettings settings;
  settings.tunnel_remote_address = egress.address();
  settings.ipv4_settings = std::move(ipv4);
  settings.ipv6_settings = std::move(ipv6);
  settings.dns_settings = std::move(dns);
  settings.mtu = tunnel.mtu();
  return settings;
}

}  // namespace privacy::tundra
