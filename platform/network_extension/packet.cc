/*
 * Maps an IP packet's version nibble to the platform's protocol-family numbers, and formats a
 * packet's family and byte length for logs.
 */
#include "platform/network_extension/packet.h"

#include "absl/strings/str_cat.h"

namespace platform {

uint8_t ProtocolFamilyOfIpPacket(const Data& data) {
  // Empty data has no version byte to read.
  if (data.empty()) return kProtocolFamilyUnspecified;
  switch (data.bytes()[0] >> 4) {
    case 4:
      return kProtocolFamilyIPv4;
    case 6:
      return kProtocolFamilyIPv6;
    default:
      return kProtocolFamilyUnspecified;
  }
}

std::string Packet::description() const {
  return absl::StrCat("Packet(family=", protocol_family_,
                      ", length=", data_.size(), ")");
}

}  // namespace platform
