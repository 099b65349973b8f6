/*
 * Builds IPv4 and IPv6 TCP or UDP packets field by field from a PacketShape, and checks their
 * lengths and checksums with a one's-complement sum of its own. MakePacket builds the transport
 * header and payload first, because the IP length fields and the pseudo-header sum depend on their
 * size. It then adds the IP header and sets the transport checksum last, over the joined bytes.
 * ChecksumsHold finds the transport header with TransportOffset and sums each checked part
 * together with its stored checksum, which comes to 0xffff when that checksum is right.
 */
#include "platform/network_extension/test_ip_packets.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <random>
#include <string>

namespace platform::testing {
namespace {

// Big-endian reads and writes at `at`; none of these grows the string, so it must already hold the
// bytes read or written.
uint16_t Load16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                               static_cast<uint8_t>(bytes[at + 1]));
}

void Store16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value >> 8);
  bytes[at + 1] = static_cast<char>(value);
}

void Store32(std::string& bytes, size_t at, uint32_t value) {
  Store16(bytes, at, static_cast<uint16_t>(value >> 16));
  Store16(bytes, at + 2, static_cast<uint16_t>(value));
}

// The one's-complement sum of `bytes`, word by word, folded.
uint32_t Sum(absl::string_view bytes, uint32_t sum = 0) {
  // An odd last byte counts as the high byte of a word whose low byte is zero.
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t word = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 8;
    if (i + 1 < bytes.size()) word |= static_cast<uint8_t>(bytes[i + 1]);
    sum += word;
    // Folding after every word keeps the sum within 16 bits when it starts at most 0xffff: 0xffff
    // + 0x0002 = 0x10001, which folds to 0x0002.
    sum = (sum & 0xffff) + (sum >> 16);
  }
  return sum;
}

// Sums the addresses (IPv4 bytes 12 to 19, IPv6 bytes 8 to 39), a word holding zero and the
// protocol, and the length as 32 bits. The 32-bit length also serves IPv4's 16-bit one, as its
// upper word is zero and adds nothing.
uint32_t PseudoHeaderSum(const std::string& packet, uint8_t protocol,
                         size_t transport_length) {
  const bool four = (static_cast<uint8_t>(packet[0]) >> 4) == 4;
  uint32_t sum = four ? Sum(absl::string_view(packet).substr(12, 8))
                      : Sum(absl::string_view(packet).substr(8, 32));
  sum = Sum(std::string{'\0', static_cast<char>(protocol)}, sum);
  std::string length(4, '\0');
  Store32(length, 0, static_cast<uint32_t>(transport_length));
  return Sum(length, sum);
}

}  // namespace

std::string Payload(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // The same seed always gives the same bytes, each the low byte of one generator output.
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

size_t TransportOffset(absl::string_view packet) {
  const uint8_t first = static_cast<uint8_t>(packet[0]);
  // The IPv4 header length nibble counts 4-byte words, so a first byte of 0x46 gives 24. IPv6
  // follows at most one hop-by-hop header, whose length byte counts 8-byte units beyond the first:
  // a length of 0 gives 48.
  if (first >> 4 == 4) return static_cast<size_t>(first & 0x0f) * 4;
  // IPv6: a hop-by-hop header, if any, then the transport header.
  if (static_cast<uint8_t>(packet[6]) == 0)
    return 40 + (static_cast<size_t>(static_cast<uint8_t>(packet[41])) + 1) * 8;
  return 40;
}

std::string MakePacket(const PacketShape& shape, bool partial) {
  const uint8_t protocol = shape.udp ? IPPROTO_UDP : IPPROTO_TCP;
  std::string transport;
  if (shape.udp) {
    transport.assign(8, '\0');
    Store16(transport, 0, shape.source_port);
    Store16(transport, 2, shape.destination_port);
    Store16(transport, 4, static_cast<uint16_t>(8 + shape.payload.size()));
  } else {
    transport.assign(20, '\0');
    Store16(transport, 0, shape.source_port);
    Store16(transport, 2, shape.destination_port);
    Store32(transport, 4, shape.sequence);
    Store32(transport, 8, shape.acknowledgement);
    // The data offset nibble counts 4-byte words: without options it is 5, so the byte is 0x50.
    transport[12] =
        static_cast<char>(((20 + shape.tcp_options.size()) / 4) << 4);
    transport[13] = static_cast<char>(shape.flags);
    Store16(transport, 14, shape.window);
    transport += shape.tcp_options;
  }
  transport += shape.payload;

  std::string ip;
  if (shape.version == 4) {
    ip.assign(20, '\0');
    ip[0] = static_cast<char>(0x40 | (20 + shape.ip_options.size()) / 4);
    ip[1] = static_cast<char>(shape.tos);
    Store16(
        ip, 2,
        static_cast<uint16_t>(20 + shape.ip_options.size() + transport.size()));
    Store16(ip, 4, shape.identification);
    // 0x40 in byte 6 is the don't-fragment bit; the fragment offset stays zero.
    ip[6] = shape.dont_fragment ? 0x40 : 0;
    ip[8] = static_cast<char>(shape.ttl);
    ip[9] = static_cast<char>(protocol);
    const std::string source = "10.99.0." + std::to_string(shape.source_host);
    const std::string destination =
        "10.99.0." + std::to_string(shape.destination_host);
    inet_pton(AF_INET, source.c_str(), ip.data() + 12);
    inet_pton(AF_INET, destination.c_str(), ip.data() + 16);
    ip += shape.ip_options;
    // The checksum field is still zero here, so the complement of the header's sum, options
    // included, is its checksum.
    Store16(ip, 10, static_cast<uint16_t>(~Sum(ip)));
  } else {
    ip.assign(40, '\0');
    ip[0] = 0x60;
    ip[1] = static_cast<char>(shape.tos);
    ip[6] = static_cast<char>(shape.ip_options.empty() ? protocol : 0);
    ip[7] = static_cast<char>(shape.ttl);
    const std::string source = "fd00:99::" + std::to_string(shape.source_host);
    const std::string destination =
        "fd00:99::" + std::to_string(shape.destination_host);
    inet_pton(AF_INET6, source.c_str(), ip.data() + 8);
    inet_pton(AF_INET6, destination.c_str(), ip.data() + 24);
    if (!shape.ip_options.empty()) {
      // Hop-by-hop: next header, length in 8-byte units beyond the first.
      ip += static_cast<char>(protocol);
      // With the two bytes of next header and length, a 6-byte body makes one 8-byte unit and so a
      // length of 0.
      ip += static_cast<char>((2 + shape.ip_options.size()) / 8 - 1);
      ip += shape.ip_options;
    }
    Store16(ip, 4, static_cast<uint16_t>(ip.size() - 40 + transport.size()));
  }
  std::string packet = ip + transport;
  const size_t offset = ip.size();
  // TCP keeps its checksum at byte 16 of its header, UDP at byte 6.
  const size_t field = offset + (shape.udp ? 6 : 16);
  const uint32_t pseudo = PseudoHeaderSum(packet, protocol, transport.size());
  if (partial) {
    // Stored uncomplemented: the pseudo-header's sum alone.
    Store16(packet, field, static_cast<uint16_t>(pseudo));
  } else {
    uint16_t checksum = static_cast<uint16_t>(
        ~Sum(absl::string_view(packet).substr(offset), pseudo));
    // A UDP checksum of zero means none, so 0xffff, its equal in one's complement, is sent
    // instead.
    if (checksum == 0 && shape.udp) checksum = 0xffff;
    Store16(packet, field, checksum);
  }
  return packet;
}

// Fails on the first mismatch, in this order: the IP length fields against the packet size, the
// IPv4 header sum, the UDP length, then the transport sum with the pseudo-header.
bool ChecksumsHold(absl::string_view view) {
  const std::string packet(view);
  const bool four = (static_cast<uint8_t>(packet[0]) >> 4) == 4;
  const size_t offset = TransportOffset(packet);
  if (four) {
    if (Load16(packet, 2) != packet.size()) return false;
    if (Sum(absl::string_view(packet).substr(0, offset)) != 0xffff)
      return false;
  } else if (Load16(packet, 4) != packet.size() - 40) {
    return false;
  }
  const uint8_t protocol = static_cast<uint8_t>(
      four ? packet[9] : (packet[6] == 0 ? packet[40] : packet[6]));
  const size_t transport_length = packet.size() - offset;
  if (protocol == IPPROTO_UDP && Load16(packet, offset + 4) != transport_length)
    return false;
  return Sum(absl::string_view(packet).substr(offset),
             PseudoHeaderSum(packet, protocol, transport_length)) == 0xffff;
}

}  // namespace platform::testing
