#ifndef PLATFORM_NETWORK_EXTENSION_PACKET_H_
#define PLATFORM_NETWORK_EXTENSION_PACKET_H_

#include <cstdint>
#include <string>

#include "platform/foundation/data.h"

namespace platform {

// Protocol families of packets, in the platform's numbering (not Linux's: IPv6
// is 30 here, not 10).
inline constexpr uint8_t kProtocolFamilyUnspecified = 0;
inline constexpr uint8_t kProtocolFamilyIPv4 = 2;
inline constexpr uint8_t kProtocolFamilyIPv6 = 30;

// The protocol family of an IP packet from its version nibble;
// kProtocolFamilyUnspecified for anything else.
uint8_t ProtocolFamilyOfIpPacket(const Data& data);

// One IP packet of the tunnel and its protocol family. A small value: copying
// shares the bytes (see Data).
class Packet {
 public:
  Packet() = default;
  Packet(Data data, uint8_t protocol_family)
      : data_(std::move(data)), protocol_family_(protocol_family) {}

  const Data& data() const { return data_; }
  uint8_t protocol_family() const { return protocol_family_; }

  // "Packet(family=2, length=84)".
  std::string description() const;

 private:
  Data data_;
  uint8_t protocol_family_ = kProtocolFamilyUnspecified;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_PACKET_H_
