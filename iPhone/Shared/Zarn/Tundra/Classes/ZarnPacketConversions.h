#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPACKETCONVERSIONS_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPACKETCONVERSIONS_H_

#include "platform/foundation/data.h"
#include "platform/network_extension/packet.h"
#include "privacy/net/tundra/datapath/packet.h"
#include "privacy/net/tundra/endpoint.h"

namespace privacy::tundra {

// Conversions between the engine's packets and the platform's data and packet
// objects. Bytes are never copied: the engine's packets view the platform's
// bytes and keep their owner alive, and the platform's objects made from an
// engine packet view its bytes and are valid only while that packet lives.

// A packet over `data`'s bytes with `protocol`; it holds `data` (and so its
// owner) until it is destroyed.
Packet PacketFromNSData(const platform::Data& data, IPProtocol protocol);

// A packet over the bytes of `packet`, its protocol read from the packet's
// address family (unknown for any family but IPv4 and IPv6); it holds the
// bytes' owner until it is destroyed.
Packet PacketFromNEPacket(const platform::Packet& packet);

// A data object viewing `packet`'s bytes, neither copied nor owned.
platform::Data NSDataFromPacketNoCopy(const Packet& packet);

// A platform packet viewing `packet`'s bytes, with the address family of its
// protocol (0 when unknown).
platform::Packet NEPacketFromPacketNoCopy(const Packet& packet);

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPACKETCONVERSIONS_H_
