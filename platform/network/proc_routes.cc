/*
 * Turns the kernel's IPv4 and IPv6 routing-table text into usable default routes sorted by metric.
 * It builds a NetworkPath from them and classifies each interface from files under a sysfs-style
 * directory. Lines are split into whitespace fields, and any line whose fields do not parse is
 * dropped, so headers and stray text need no special handling.
 */
#include "platform/network/proc_routes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"

namespace platform {
namespace {

// Route flags of the kernel's tables.
constexpr uint32_t kRouteUp = 0x0001;
constexpr uint32_t kRouteReject = 0x0200;

constexpr absl::string_view kLoopbackName = "lo";

bool ParseHex32(absl::string_view text, uint32_t* value) {
  return absl::SimpleHexAtoi(text, value);
}

std::vector<absl::string_view> Fields(absl::string_view line) {
  // SkipEmpty lets runs of tabs or spaces act as one separator, as in the IPv6 table's padded
  // columns.
  return absl::StrSplit(line, absl::ByAnyChar(" \t"), absl::SkipEmpty());
}

void SortByMetric(std::vector<DefaultRoute>& routes) {
  // Stable, so routes with equal metrics keep their table order.
  std::stable_sort(routes.begin(), routes.end(),
                   [](const DefaultRoute& a, const DefaultRoute& b) {
                     return a.metric < b.metric;
                   });
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream file(path);
  // A missing or unreadable file gives the same empty text as an empty one, which leads the
  // classifier to its fallback.
  if (!file) return "";
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::vector<DefaultRoute> ParseIpv4DefaultRoutes(absl::string_view table) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT,
  // addresses as the kernel's 32-bit values in host byte order.
  std::vector<DefaultRoute> routes;
  for (absl::string_view line : absl::StrSplit(table, '\n')) {
    const std::vector<absl::string_view> f = Fields(line);
    uint32_t destination, gateway, flags, metric, mask;
    // The header fails here because its Destination column is not hex.
    if (f.size() < 8 || !ParseHex32(f[1], &destination) ||
        !ParseHex32(f[2], &gateway) || !ParseHex32(f[3], &flags) ||
        !absl::SimpleAtoi(f[6], &metric) || !ParseHex32(f[7], &mask)) {
      continue;  // the header, or a line we do not understand
    }
    // Only destination 0 with mask 0, up, not rejecting and not over lo counts as a default route;
    // subnet routes with a nonzero destination are skipped.
    if (destination != 0 || mask != 0 || (flags & kRouteUp) == 0 ||
        (flags & kRouteReject) != 0 || f[0] == kLoopbackName) {
      continue;
    }
    DefaultRoute route{.interface = std::string(f[0]), .metric = metric};
    if (gateway != 0) {
      in_addr address;
      // Stored without conversion; the tests expect the table value 010200C0 to come out as
      // 192.0.2.1.
      address.s_addr = gateway;
      char text[INET_ADDRSTRLEN];
      // If inet_ntop fails, the route is still kept, with an empty gateway like a point-to-point
      // route.
      if (inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr) {
        route.gateway = text;
      }
    }
    routes.push_back(std::move(route));
  }
  SortByMetric(routes);
  return routes;
}

std::vector<DefaultRoute> ParseIpv6DefaultRoutes(absl::string_view table) {
  // destination, its prefix length, source, its prefix length, next hop,
  // metric, reference count, use count, flags, interface; hex throughout.
  std::vector<DefaultRoute> routes;
  for (absl::string_view line : absl::StrSplit(table, '\n')) {
    const std::vector<absl::string_view> f = Fields(line);
    uint32_t prefix, metric, flags;
    // Both addresses must be exactly 32 hex digits, and the metric is hex too, so 00000400 is
    // 1024.
    if (f.size() < 10 || f[0].size() != 32 || f[4].size() != 32 ||
        !ParseHex32(f[1], &prefix) || !ParseHex32(f[5], &metric) ||
        !ParseHex32(f[8], &flags)) {
      continue;
    }
    // A default route has an all-zero destination and prefix length 0; the flag and loopback
    // checks match the IPv4 parser.
    if (f[0] != std::string(32, '0') || prefix != 0 ||
        (flags & kRouteUp) == 0 || (flags & kRouteReject) != 0 ||
        f[9] == kLoopbackName) {
      continue;
    }
    DefaultRoute route{.interface = std::string(f[9]), .metric = metric};
    if (f[4] != std::string(32, '0')) {
      // Only a next hop that decodes to exactly 16 bytes is formatted; otherwise the gateway stays
      // empty.
      const std::string bytes = absl::HexStringToBytes(f[4]);
      in6_addr address;
      char text[INET6_ADDRSTRLEN];
      if (bytes.size() == sizeof(address)) {
        std::memcpy(&address, bytes.data(), sizeof(address));
        if (inet_ntop(AF_INET6, &address, text, sizeof(text)) != nullptr) {
          route.gateway = text;
        }
      }
    }
    routes.push_back(std::move(route));
  }
  SortByMetric(routes);
  return routes;
}

InterfaceType InterfaceTypeFromSysfs(absl::string_view sysfs_net,
                                     absl::string_view name) {
  const std::string dir = absl::StrCat(sysfs_net, "/", name);
  // ARPHRD_ETHER and ARPHRD_LOOPBACK.
  const std::string hardware_type =
      std::string(absl::StripAsciiWhitespace(ReadSmallFile(dir + "/type")));
  // Loopback is decided by hardware type first, so lo never reaches the wireless checks.
  if (hardware_type == "772") return InterfaceType::kLoopback;
  for (absl::string_view line :
       absl::StrSplit(ReadSmallFile(dir + "/uevent"), '\n')) {
    // These device-type lines win over the hardware type, so a Wi-Fi device reporting type 1 is
    // still Wi-Fi.
    if (line == "DEVTYPE=wlan") return InterfaceType::kWifi;
    if (line == "DEVTYPE=wwan") return InterfaceType::kCellular;
  }
  struct stat info;
  if (stat((dir + "/wireless").c_str(), &info) == 0 ||
      stat((dir + "/phy80211").c_str(), &info) == 0) {
    return InterfaceType::kWifi;
  }
  // Reached only when no earlier check matched; a missing interface ends in kOther.
  if (hardware_type == "1") return InterfaceType::kWired;
  return InterfaceType::kOther;
}

NetworkPath PathFromDefaultRoutes(
    const std::vector<DefaultRoute>& ipv4,
    const std::vector<DefaultRoute>& ipv6,
    const std::function<PathInterface(const std::string& name)>& describe) {
  NetworkPath path;
  path.has_ipv4 = !ipv4.empty();
  path.has_ipv6 = !ipv6.empty();
  // Satisfied as soon as either family has one default route.
  path.status = path.has_ipv4 || path.has_ipv6 ? PathStatus::kSatisfied
                                               : PathStatus::kUnsatisfied;
  std::set<std::string> seen;
  for (const std::vector<DefaultRoute>* routes : {&ipv4, &ipv6}) {
    for (const DefaultRoute& route : *routes) {
      // The set keeps each interface once across both lists, at the position of its first
      // appearance, IPv4 first.
      if (seen.insert(route.interface).second) {
        path.interfaces.push_back(describe(route.interface));
      }
      // Gateways are not deduplicated and carry port 0; routes without one add nothing here.
      if (!route.gateway.empty()) {
        path.gateways.push_back(PathEndpoint::Address(route.gateway, 0));
      }
    }
  }
  return path;
}

}  // namespace platform
