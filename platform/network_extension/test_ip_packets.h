#ifndef PLATFORM_NETWORK_EXTENSION_TEST_IP_PACKETS_H_
#define PLATFORM_NETWORK_EXTENSION_TEST_IP_PACKETS_H_

// Test helpers: TCP and UDP packets over IPv4 and IPv6, built byte by byte with
// correct checksums, and a checksum check of their own (a plain word-by-word
// sum, independent of the code under test).

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/network_extension/ip_header_layout.h"

namespace platform::testing {

struct PacketShape {
  int version = 4;
  bool udp = false;  // else TCP
  // Hosts 10.99.0.x and fd00:99::x.
  int source_host = 1;
  int destination_host = 2;
  uint16_t source_port = 40000;
  uint16_t destination_port = 7000;
  // IPv4 options (a multiple of 4 bytes); an IPv6 hop-by-hop header's body
  // (6 bytes more than a multiple of 8) put before the transport header.
  std::string ip_options;
  uint8_t tos = 0;
  uint8_t ttl = 64;
  uint16_t identification = 77;
  bool dont_fragment = true;
  // TCP.
  uint32_t sequence = 1000;
  uint32_t acknowledgement = 5000;
  uint8_t flags = kTcpAck;
  uint16_t window = 512;
  std::string tcp_options;  // a multiple of 4 bytes
  std::string payload;
};

// The packet, every length and checksum set. With `partial`, the transport
// checksum field holds only the pseudo-header's sum, as the kernel leaves it
// for a device that completes checksums.
std::string MakePacket(const PacketShape& shape, bool partial = false);

// Where the transport header starts.
size_t TransportOffset(absl::string_view packet);

// Whether the IPv4 header checksum (for IPv4) and the TCP or UDP checksum hold,
// and the IP length fields match the packet's size.
bool ChecksumsHold(absl::string_view packet);

// A payload of `size` distinct-looking bytes.
std::string Payload(size_t size, unsigned seed = 1);

}  // namespace platform::testing

#endif  // PLATFORM_NETWORK_EXTENSION_TEST_IP_PACKETS_H_
