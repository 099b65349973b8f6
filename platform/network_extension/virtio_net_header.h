#ifndef PLATFORM_NETWORK_EXTENSION_VIRTIO_NET_HEADER_H_
#define PLATFORM_NETWORK_EXTENSION_VIRTIO_NET_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

// The header a TUN device opened with IFF_VNET_HDR puts before every packet,
// both ways: whether the packet is a segmentation super-packet (and how to cut
// it) and whether its transport checksum is left to the receiver. Its 16-bit
// fields are in the host's byte order (the device's legacy layout).
struct VirtioNetHeader {
  uint8_t flags = 0;
  uint8_t gso_type = 0;
  uint16_t header_length = 0;    // IP and transport headers of a super-packet
  uint16_t gso_size = 0;         // payload bytes per segment
  uint16_t checksum_start = 0;   // where the summed bytes start
  uint16_t checksum_offset = 0;  // where the sum goes, from checksum_start
};

inline constexpr size_t kVirtioNetHeaderSize = 10;

// Before a packet written as it is: no segmentation, and a checksum the kernel
// checks.
inline constexpr uint8_t kPlainVirtioNetHeader[kVirtioNetHeaderSize] = {};

// `flags` bits.
inline constexpr uint8_t kVirtioNetNeedsChecksum = 1;

// `gso_type` values; the ECN bit rides on the TCP ones.
inline constexpr uint8_t kVirtioNetGsoNone = 0;
inline constexpr uint8_t kVirtioNetGsoTcpV4 = 1;
inline constexpr uint8_t kVirtioNetGsoTcpV6 = 4;
inline constexpr uint8_t kVirtioNetGsoUdpL4 = 5;
inline constexpr uint8_t kVirtioNetGsoEcn = 0x80;

// TUNSETOFFLOAD bits: checksums, TCP segmentation over IPv4 and IPv6 (with
// ECN), UDP segmentation over both (kernels from 6.2 know these two).
inline constexpr unsigned kTunOffloadChecksum = 0x01;
inline constexpr unsigned kTunOffloadTcp4 = 0x02;
inline constexpr unsigned kTunOffloadTcp6 = 0x04;
inline constexpr unsigned kTunOffloadTcpEcn = 0x08;
inline constexpr unsigned kTunOffloadUdp4 = 0x20;
inline constexpr unsigned kTunOffloadUdp6 = 0x40;

inline VirtioNetHeader LoadVirtioNetHeader(const uint8_t* bytes) {
  VirtioNetHeader header;
  header.flags = bytes[0];
  header.gso_type = bytes[1];
  std::memcpy(&header.header_length, bytes + 2, 2);
  std::memcpy(&header.gso_size, bytes + 4, 2);
  std::memcpy(&header.checksum_start, bytes + 6, 2);
  std::memcpy(&header.checksum_offset, bytes + 8, 2);
  return header;
}

inline void StoreVirtioNetHeader(const VirtioNetHeader& header,
                                 uint8_t* bytes) {
  bytes[0] = header.flags;
  bytes[1] = header.gso_type;
  std::memcpy(bytes + 2, &header.header_length, 2);
  std::memcpy(bytes + 4, &header.gso_size, 2);
  std::memcpy(bytes + 6, &header.checksum_start, 2);
  std::memcpy(bytes + 8, &header.checksum_offset, 2);
}

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_VIRTIO_NET_HEADER_H_
