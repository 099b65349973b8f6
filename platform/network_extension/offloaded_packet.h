#ifndef PLATFORM_NETWORK_EXTENSION_OFFLOADED_PACKET_H_
#define PLATFORM_NETWORK_EXTENSION_OFFLOADED_PACKET_H_

#include <cstddef>
#include <cstdint>

#include "absl/status/statusor.h"
#include "platform/network_extension/virtio_net_header.h"

namespace platform {

// A packet read from a TUN device with offloads on, and the packets of the
// wire's size it stands for. A TCP or UDP super-packet is cut at its segment
// size, each piece with its own IP header (lengths, IPv4 identification and
// header checksum) and transport header (TCP sequence number and flags, UDP
// length) and a complete transport checksum, as the kernel would have cut it
// itself. A packet whose transport checksum the kernel left to the device
// gets it. Anything else is one packet as it is.
class OffloadedPacket {
 public:
  // `bytes` is the packet behind the virtio-net `header`; it must outlive this
  // object. InvalidArgument when the header does not describe the packet (a
  // segmentation kind this device never asked for, or offsets outside it).
  static absl::StatusOr<OffloadedPacket> Parse(const VirtioNetHeader& header,
                                               const uint8_t* bytes,
                                               size_t size);

  // How many packets it becomes (at least one).
  size_t segment_count() const { return count_; }
  // The size of packet `index` (< segment_count()).
  size_t segment_size(size_t index) const;
  // Writes packet `index` to `out`, which has segment_size(index) bytes of
  // room and does not overlap the super-packet.
  void WriteSegment(size_t index, uint8_t* out) const;

 private:
  enum class Kind { kAsIs, kChecksum, kTcp, kUdp };

  OffloadedPacket(const uint8_t* bytes, size_t size)
      : bytes_(bytes), size_(size) {}

  size_t PayloadOffset(size_t index) const { return index * gso_size_; }
  size_t PayloadSize(size_t index) const;

  const uint8_t* bytes_;
  size_t size_;
  Kind kind_ = Kind::kAsIs;
  size_t count_ = 1;
  // kChecksum: where the sum starts and where it goes.
  size_t checksum_start_ = 0;
  size_t checksum_field_ = 0;
  // kTcp, kUdp: the IP header's length (IPv6 extension headers included), the
  // headers' length up to the payload, and the payload bytes per segment.
  size_t transport_offset_ = 0;
  size_t header_length_ = 0;
  size_t gso_size_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_OFFLOADED_PACKET_H_
