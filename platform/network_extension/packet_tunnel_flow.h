#ifndef PLATFORM_NETWORK_EXTENSION_PACKET_TUNNEL_FLOW_H_
#define PLATFORM_NETWORK_EXTENSION_PACKET_TUNNEL_FLOW_H_

#include <vector>

#include "absl/functional/any_invocable.h"
#include "absl/types/span.h"
#include "platform/foundation/object.h"
#include "platform/network_extension/packet.h"

namespace platform {

// The tunnel's packet flow: outbound packets the device sends into the tunnel
// are read from it, inbound packets for the device are written to it. Made by
// whoever owns the tunnel (in memory for tests, over a TUN device for real
// runs); a provider hands it out. A missing flow is a null pointer, which
// callers treat as never delivering and refusing every write.
class PacketTunnelFlow : public Object {
 public:
  using ReadCompletion = absl::AnyInvocable<void(std::vector<Packet> packets)>;

  // Asks for the next batch of outbound packets. `completion` runs once, later,
  // on the flow's own thread (never inside this call), with the packets in the
  // order the device sent them; their bytes live as long as the Packet values
  // do. Several outstanding reads are served in order, one batch each.
  virtual void ReadPacketObjects(ReadCompletion completion) = 0;

  // Hands inbound packets to the device, each as its own IP packet; the bytes
  // are copied before this returns. Returns false, with errno set, when the
  // flow refuses them.
  virtual bool WritePacketObjects(absl::Span<const Packet> packets) = 0;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_PACKET_TUNNEL_FLOW_H_
