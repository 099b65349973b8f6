/*
 * Names network path values and builds endpoints. StatusName and InterfaceTypeName map enumerators
 * to fixed strings, with a fallback for numbers outside the enumerations. The PathEndpoint
 * factories fill only the fields their type uses, and description lists the interfaces and address
 * families.
 */
#include "platform/network/network_path.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace platform {
namespace {

absl::string_view StatusName(PathStatus status) {
  switch (status) {
    case PathStatus::kSatisfied:
      return "satisfied";
    case PathStatus::kUnsatisfied:
      return "unsatisfied";
    case PathStatus::kSatisfiable:
      return "satisfiable";
    case PathStatus::kInvalid:
      // kInvalid and any out-of-range number share the "invalid" fallthrough.
      break;
  }
  return "invalid";
}

}  // namespace

absl::string_view InterfaceTypeName(InterfaceType type) {
  switch (type) {
    case InterfaceType::kOther:
      return "other";
    case InterfaceType::kWifi:
      return "wifi";
    case InterfaceType::kCellular:
      return "cellular";
    case InterfaceType::kWired:
      return "wired";
    case InterfaceType::kLoopback:
      return "loopback";
  }
  // Reached only for a number outside the enumeration, such as static_cast<InterfaceType>(9).
  return "";
}

// The fields a type does not use stay at their defaults: url for Address and Host, host and port
// for Url.
PathEndpoint PathEndpoint::Address(std::string address, uint16_t port) {
  PathEndpoint endpoint;
  endpoint.type = Type::kAddress;
  endpoint.host = std::move(address);
  endpoint.port = port;
  return endpoint;
}

PathEndpoint PathEndpoint::Host(std::string hostname, uint16_t port) {
  PathEndpoint endpoint;
  endpoint.type = Type::kHost;
  endpoint.host = std::move(hostname);
  endpoint.port = port;
  return endpoint;
}

PathEndpoint PathEndpoint::Url(std::string url) {
  PathEndpoint endpoint;
  endpoint.type = Type::kUrl;
  endpoint.url = std::move(url);
  return endpoint;
}

// False for a path without interfaces.
bool NetworkPath::UsesInterfaceType(InterfaceType type) const {
  return std::any_of(interfaces.begin(), interfaces.end(),
                     [type](const PathInterface& interface) {
                       return interface.type == type;
                     });
}

// For kSatisfied, one wired eth0 and only IPv4, the result is "satisfied (interfaces: eth0
// (wired); ipv4)".
std::string NetworkPath::description() const {
  std::vector<std::string> names;
  for (const PathInterface& interface : interfaces) {
    names.push_back(absl::StrCat(interface.name, " (",
                                 InterfaceTypeName(interface.type), ")"));
  }
  std::vector<absl::string_view> families;
  if (has_ipv4) families.push_back("ipv4");
  if (has_ipv6) families.push_back("ipv6");
  std::string text = absl::StrCat(StatusName(status), " (");
  if (names.empty()) {
    absl::StrAppend(&text, "no interfaces");
  } else {
    absl::StrAppend(&text, "interfaces: ", absl::StrJoin(names, ", "));
  }
  // With neither family, nothing follows the interface part.
  if (!families.empty()) {
    absl::StrAppend(&text, "; ", absl::StrJoin(families, ", "));
  }
  text.push_back(')');
  return text;
}

}  // namespace platform
