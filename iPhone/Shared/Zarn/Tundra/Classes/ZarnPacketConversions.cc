/*
 * Wraps bytes across the engine and platform packet types without copying them; the
 * platform-packet forms map between address family and IP protocol, then hand off to the data
 * forms.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketConversions.h"

#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnProtocolFamily.h"

namespace privacy::tundra {

Packet PacketFromNSData(const platform::Data& data, IPProtocol protocol) {
  // The empty callback captures its own platform::Data object by value, so that reference lives
  // exactly as long as the packet that owns the callback.
  return Packet(reinterpret_cast<const char*>(data.bytes()), data.size(),
                protocol, [owner = data]() {});
}

Packet PacketFromNEPacket(const platform::Packet& packet) {
  return PacketFromNSData(packet.data(),
                          IPProtocolFromFamily(packet.protocol_family()));
}

platform::Data NSDataFromPacketNoCopy(const Packet& packet) {
  return platform::Data::NoCopy(packet.data().data(), packet.data().size());
}

platform::Packet NEPacketFromPacketNoCopy(const Packet& packet) {
  return platform::Packet(NSDataFromPacketNoCopy(packet),
                          FamilyFromIPProtocol(packet.protocol()));
}

}  // namespace privacy::tundra
