#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPROTOCOLFAMILY_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPROTOCOLFAMILY_H_

#include <cstdint>

#include "platform/network_extension/packet.h"
#include "privacy/net/tundra/endpoint.h"

namespace privacy::tundra {

// The engine names a packet's IP version; the platform's packet objects carry
// an address family in the platform's numbering (2 for IPv4, 30 for IPv6).
// These two convert between them for the forwarder and the pipes.

// IPv4 gives 2, IPv6 gives 30, anything else 0.
constexpr uint8_t FamilyFromIPProtocol(IPProtocol protocol) {
  switch (protocol) {
    case IPProtocol::kIPv4:
      return platform::kProtocolFamilyIPv4;
    case IPProtocol::kIPv6:
      return platform::kProtocolFamilyIPv6;
    case IPProtocol::kUnknown:
      break;
  }
  return platform::kProtocolFamilyUnspecified;
}

// 2 gives IPv4, 30 gives IPv6, anything else unknown (the sealer then reads
// the version from the packet itself).
constexpr IPProtocol IPProtocolFromFamily(uint8_t family) {
  if (family == platform::kProtocolFamilyIPv4) return IPProtocol::kIPv4;
  if (family == platform::kProtocolFamilyIPv6) return IPProtocol::kIPv6;
  return IPProtocol::kUnknown;
}

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPROTOCOLFAMILY_H_
