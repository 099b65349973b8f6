/*
 * Builds and parses raw IPv4 and IPv6 packets carrying ICMP echo, UDP and TCP, and answers packets
 * leaving the tunnel the way far hosts would. AnswerTunnelPacket tries each parser in turn: an
 * IPv4 echo request gets an echo reply, a UDP datagram is sent back with addresses and ports
 * swapped, and TCP to port 80 gets a SYN-ACK or a reset from a minimal web host. Every parser goes
 * through ParseIp, which checks lengths and the IPv4 header checksum and drops fragments; builders
 * fill checksum fields last using AddWords and FoldChecksum, with a pseudo-header for UDP and TCP.
 * The public functions take and give addresses as text, while internally they are raw 4- or
 * 16-byte strings.
 */
#include "testing/fake_service/ip_packets.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>

namespace privacy::tundra::fakes {
namespace {

constexpr size_t kIpv4HeaderLength = 20;
constexpr size_t kIpv6HeaderLength = 40;
constexpr size_t kIcmpHeaderLength = 8;
constexpr size_t kUdpHeaderLength = 8;
constexpr uint8_t kProtocolIcmp = 1;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kProtocolTcp = 6;
constexpr size_t kTcpHeaderLength = 20;
constexpr uint16_t kWebPort = 80;
// The web host's first sequence number.
constexpr uint32_t kWebInitialSequence = 0x10000;
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint8_t kDefaultTtl = 64;

// Big-endian; the caller keeps offset + 1 inside `bytes`.
uint16_t Load16(absl::string_view bytes, size_t offset) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[offset]) << 8) |
                               static_cast<uint8_t>(bytes[offset + 1]));
}

// Overwrites two existing bytes, so `bytes` must already reach offset + 1; used to fill a checksum
// field after the rest is in place.
void Store16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value >> 8);
  bytes[offset + 1] = static_cast<char>(value & 0xff);
}

void Append16(std::string& bytes, uint16_t value) {
  bytes.push_back(static_cast<char>(value >> 8));
  bytes.push_back(static_cast<char>(value & 0xff));
}

uint32_t Load32(absl::string_view bytes, size_t offset) {
  return (static_cast<uint32_t>(Load16(bytes, offset)) << 16) |
         Load16(bytes, offset + 2);
}

void Append32(std::string& bytes, uint32_t value) {
  Append16(bytes, static_cast<uint16_t>(value >> 16));
  Append16(bytes, static_cast<uint16_t>(value & 0xffff));
}

// The ones'-complement sum of `bytes` as big-endian 16-bit words (an odd last
// byte padded with zero), added to `sum` without folding.
uint32_t AddWords(absl::string_view bytes, uint32_t sum = 0) {
  // For "\x12\x34\x56" the sum is 0x1234 + 0x5600; carries pile up above bit 15 until FoldChecksum
  // folds them.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += Load16(bytes, i);
  if (bytes.size() % 2 == 1) {
    sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes.back())) << 8;
  }
  return sum;
}

// The Internet checksum (RFC 1071) of a running sum.
uint16_t FoldChecksum(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // Folding 0x1fffe gives 0xffff, whose complement is 0; data that already holds its correct
  // checksum always folds to 0, which is how the parsers verify.
  return static_cast<uint16_t>(~sum & 0xffff);
}

// An address of either family as its raw bytes; empty when it does not
// parse.
std::string AddressBytes(absl::string_view text) {
  // Copied because inet_pton needs a NUL-terminated string and a string_view may not end in one.
  const std::string address(text);
  std::array<char, 16> bytes{};
  if (inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
    return std::string(bytes.data(), 4);
  }
  if (inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) {
    return std::string(bytes.data(), 16);
  }
  return "";
}

std::string AddressText(absl::string_view bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  // Any length other than 4 is taken as IPv6; the callers pass 4- or 16-byte strings from ParseIp.
  inet_ntop(bytes.size() == 4 ? AF_INET : AF_INET6, bytes.data(), text,
            sizeof(text));
  return text;
}

// The checksum of a `protocol` segment (its checksum field zero) between the
// two raw addresses, with its pseudo-header.
uint16_t TransportChecksum(uint8_t protocol, absl::string_view source,
                           absl::string_view destination,
                           absl::string_view segment) {
  // Pseudo-header: both addresses, the protocol as a zero-padded word, and the segment length as a
  // 32-bit value split into two words (a 28-byte segment adds 28 and 0).
  uint32_t sum = AddWords(source);
  sum = AddWords(destination, sum);
  sum += protocol;
  sum += static_cast<uint32_t>(segment.size() & 0xffff);
  sum += static_cast<uint32_t>(segment.size() >> 16);
  // When `segment` already holds its correct checksum the result is 0, which ParseTcp relies on.
  return FoldChecksum(AddWords(segment, sum));
}

uint16_t UdpChecksum(absl::string_view source, absl::string_view destination,
                     absl::string_view segment) {
  const uint16_t checksum =
      TransportChecksum(kProtocolUdp, source, destination, segment);
  // Zero means "no checksum" on the wire, so a computed zero is sent as its
  // ones'-complement twin.
  return checksum == 0 ? 0xffff : checksum;
}

uint16_t TcpChecksum(absl::string_view source, absl::string_view destination,
                     absl::string_view segment) {
  // Unlike UDP, a computed zero stays zero, since TCP gives the value no special meaning.
  return TransportChecksum(kProtocolTcp, source, destination, segment);
}

std::string Ipv4Header(absl::string_view source, absl::string_view destination,
                       uint8_t protocol, size_t payload_length) {
  std::string header;
  header.push_back(0x45);  // version 4, five header words
  header.push_back(0);
  // Total length covers header and payload, truncated to 16 bits.
  Append16(header, static_cast<uint16_t>(kIpv4HeaderLength + payload_length));
  Append16(header, 0);       // identification
  Append16(header, 0x4000);  // don't fragment
  header.push_back(static_cast<char>(kDefaultTtl));
  header.push_back(static_cast<char>(protocol));
  Append16(header, 0);  // checksum, below
  header.append(source.data(), source.size());
  header.append(destination.data(), destination.size());
  // The header checksum sits at offset 10 and is computed over the header while that field is
  // still zero.
  Store16(header, 10, FoldChecksum(AddWords(header)));
  return header;
}

std::string Ipv6Header(absl::string_view source, absl::string_view destination,
                       uint8_t next_header, size_t payload_length) {
  std::string header;
  header.push_back(0x60);  // version 6
  header.append(3, '\0');  // traffic class and flow label
  // The IPv6 payload length excludes the 40-byte header; IPv6 headers carry no checksum.
  Append16(header, static_cast<uint16_t>(payload_length));
  header.push_back(static_cast<char>(next_header));
  header.push_back(static_cast<char>(kDefaultTtl));
  header.append(source.data(), source.size());
  header.append(destination.data(), destination.size());
  return header;
}

// The parts of an IP packet that the parsers need.
struct IpView {
  // 4 or 16 bytes, never text; both addresses come from the same header.
  std::string source;  // raw bytes
  std::string destination;
  uint8_t protocol = 0;
  // Points into the caller's packet and is valid only while that packet is.
  absl::string_view payload;
};

// The IPv4 or IPv6 packet without extension headers, when its lengths and
// (for IPv4) its header checksum hold.
std::optional<IpView> ParseIp(absl::string_view packet) {
  if (packet.empty()) return std::nullopt;
  const int version = static_cast<uint8_t>(packet[0]) >> 4;
  IpView view;
  if (version == 4) {
    if (packet.size() < kIpv4HeaderLength) return std::nullopt;
    // The header length is counted in 32-bit words: 0x45 gives 5 × 4 = 20 bytes.
    const size_t header_length = (static_cast<uint8_t>(packet[0]) & 0x0f) * 4;
    const size_t total_length = Load16(packet, 2);
    if (header_length < kIpv4HeaderLength || total_length < header_length ||
        total_length > packet.size()) {
      return std::nullopt;
    }
    // Checked over the whole header including its checksum field, which folds to zero when
    // correct.
    if (FoldChecksum(AddWords(packet.substr(0, header_length))) != 0) {
      return std::nullopt;
    }
    // Fragments are never answered: the fake reassembles nothing.
    if ((Load16(packet, 6) & 0x3fff) != 0) return std::nullopt;
    view.protocol = static_cast<uint8_t>(packet[9]);
    view.source = std::string(packet.substr(12, 4));
    view.destination = std::string(packet.substr(16, 4));
    view.payload = packet.substr(header_length, total_length - header_length);
    return view;
  }
  if (version == 6) {
    if (packet.size() < kIpv6HeaderLength) return std::nullopt;
    // Extension headers are not walked: byte 6 is taken as the protocol, so a packet with
    // extension headers fails the later protocol checks.
    const size_t payload_length = Load16(packet, 4);
    if (kIpv6HeaderLength + payload_length > packet.size()) return std::nullopt;
    view.protocol = static_cast<uint8_t>(packet[6]);
    view.source = std::string(packet.substr(8, 16));
    view.destination = std::string(packet.substr(24, 16));
    view.payload = packet.substr(kIpv6HeaderLength, payload_length);
    return view;
  }
  return std::nullopt;
}

}  // namespace

std::string MakeIcmpEchoRequest(absl::string_view source,
                                absl::string_view destination,
                                uint16_t identifier, uint16_t sequence,
                                absl::string_view payload) {
  const std::string source_bytes = AddressBytes(source);
  const std::string destination_bytes = AddressBytes(destination);
  // Echo packets are built for IPv4 only; an IPv6 address yields an empty string.
  if (source_bytes.size() != 4 || destination_bytes.size() != 4) return "";
  std::string icmp;
  icmp.push_back(static_cast<char>(kIcmpEchoRequest));
  icmp.push_back(0);  // code
  Append16(icmp, 0);  // checksum, below
  Append16(icmp, identifier);
  Append16(icmp, sequence);
  icmp.append(payload.data(), payload.size());
  // The ICMP checksum covers header and payload without a pseudo-header.
  Store16(icmp, 2, FoldChecksum(AddWords(icmp)));
  return Ipv4Header(source_bytes, destination_bytes, kProtocolIcmp,
                    icmp.size()) +
         icmp;
}

std::string MakeUdpPacket(absl::string_view source, uint16_t source_port,
                          absl::string_view destination,
                          uint16_t destination_port,
                          absl::string_view payload) {
  const std::string source_bytes = AddressBytes(source);
  const std::string destination_bytes = AddressBytes(destination);
  // Both addresses must parse and be of the same family, otherwise the result is empty.
  if (source_bytes.empty() || source_bytes.size() != destination_bytes.size()) {
    return "";
  }
  std::string udp;
  Append16(udp, source_port);
  Append16(udp, destination_port);
  // The UDP length counts its own 8-byte header plus the payload.
  Append16(udp, static_cast<uint16_t>(kUdpHeaderLength + payload.size()));
  Append16(udp, 0);  // checksum, below
  udp.append(payload.data(), payload.size());
  Store16(udp, 6, UdpChecksum(source_bytes, destination_bytes, udp));
  const std::string header = source_bytes.size() == 4
                                 ? Ipv4Header(source_bytes, destination_bytes,
                                              kProtocolUdp, udp.size())
                                 : Ipv6Header(source_bytes, destination_bytes,
                                              kProtocolUdp, udp.size());
  return header + udp;
}

std::optional<IcmpEcho> ParseIcmpEcho(absl::string_view packet) {
  std::optional<IpView> ip = ParseIp(packet);
  // A 4-byte source limits this to IPv4, since ICMPv6 uses another protocol number and message
  // format.
  if (!ip.has_value() || ip->source.size() != 4 ||
      ip->protocol != kProtocolIcmp || ip->payload.size() < kIcmpHeaderLength ||
      FoldChecksum(AddWords(ip->payload)) != 0) {
    return std::nullopt;
  }
  const uint8_t type = static_cast<uint8_t>(ip->payload[0]);
  if ((type != kIcmpEchoRequest && type != kIcmpEchoReply) ||
      ip->payload[1] != 0) {
    return std::nullopt;
  }
  IcmpEcho echo;
  echo.is_reply = type == kIcmpEchoReply;
  echo.source = AddressText(ip->source);
  echo.destination = AddressText(ip->destination);
  echo.identifier = Load16(ip->payload, 4);
  echo.sequence = Load16(ip->payload, 6);
  echo.payload = std::string(ip->payload.substr(kIcmpHeaderLength));
  return echo;
}

std::optional<UdpDatagram> ParseUdp(absl::string_view packet) {
  std::optional<IpView> ip = ParseIp(packet);
  if (!ip.has_value() || ip->protocol != kProtocolUdp ||
      ip->payload.size() < kUdpHeaderLength) {
    return std::nullopt;
  }
  // Bytes past the UDP length are ignored; a length above what the IP payload holds is rejected.
  const size_t length = Load16(ip->payload, 4);
  if (length < kUdpHeaderLength || length > ip->payload.size()) {
    return std::nullopt;
  }
  const absl::string_view segment = ip->payload.substr(0, length);
  const uint16_t checksum = Load16(segment, 6);
  // IPv4 may leave the checksum out (zero); IPv6 may not.
  if (checksum != 0 || ip->source.size() == 16) {
    std::string zeroed(segment);
    Store16(zeroed, 6, 0);
    // The checksum is recomputed over a copy with the field zeroed; UdpChecksum turns a computed 0
    // into 0xffff just as a sender does, so the two compare directly.
    if (UdpChecksum(ip->source, ip->destination, zeroed) != checksum) {
      return std::nullopt;
    }
  }
  UdpDatagram datagram;
  datagram.source = AddressText(ip->source);
  datagram.source_port = Load16(segment, 0);
  datagram.destination = AddressText(ip->destination);
  datagram.destination_port = Load16(segment, 2);
  datagram.payload = std::string(segment.substr(kUdpHeaderLength));
  return datagram;
}

std::string MakeTcpPacket(const TcpSegment& segment) {
  const std::string source = AddressBytes(segment.source);
  const std::string destination = AddressBytes(segment.destination);
  if (source.empty() || source.size() != destination.size()) return "";
  std::string tcp;
  Append16(tcp, segment.source_port);
  Append16(tcp, segment.destination_port);
  Append32(tcp, segment.sequence);
  Append32(tcp, segment.acknowledgement);
  // Data offset 5 words with no options; the segment carries no payload and always advertises a
  // window of 0xffff.
  tcp.push_back(static_cast<char>((kTcpHeaderLength / 4) << 4));
  tcp.push_back(static_cast<char>(segment.flags));
  Append16(tcp, 0xffff);  // window
  Append16(tcp, 0);       // checksum, below
  Append16(tcp, 0);       // urgent pointer
  // The TCP checksum field is at offset 16.
  Store16(tcp, 16, TcpChecksum(source, destination, tcp));
  const std::string header =
      source.size() == 4
          ? Ipv4Header(source, destination, kProtocolTcp, tcp.size())
          : Ipv6Header(source, destination, kProtocolTcp, tcp.size());
  return header + tcp;
}

std::optional<TcpSegment> ParseTcp(absl::string_view packet) {
  std::optional<IpView> ip = ParseIp(packet);
  if (!ip.has_value() || ip->protocol != kProtocolTcp ||
      ip->payload.size() < kTcpHeaderLength ||
      TcpChecksum(ip->source, ip->destination, ip->payload) != 0) {
    return std::nullopt;
  }
  const size_t header_length = (static_cast<uint8_t>(ip->payload[12]) >> 4) * 4;
  if (header_length < kTcpHeaderLength || header_length > ip->payload.size()) {
    return std::nullopt;
  }
  TcpSegment segment;
  segment.source = AddressText(ip->source);
  segment.source_port = Load16(ip->payload, 0);
  segment.destination = AddressText(ip->destination);
  segment.destination_port = Load16(ip->payload, 2);
  segment.sequence = Load32(ip->payload, 4);
  segment.acknowledgement = Load32(ip->payload, 8);
  // Only ports, numbers and flags are kept; options and payload are dropped.
  segment.flags = static_cast<uint8_t>(ip->payload[13]);
  return segment;
}

namespace {

// The web host on port 80: it opens a connection and resets it when the
// other side closes; what is sent in between is not its business.
std::optional<std::string> AnswerWebHost(absl::string_view packet) {
  std::optional<TcpSegment> in = ParseTcp(packet);
  if (!in.has_value() || in->destination_port != kWebPort) return std::nullopt;
  std::optional<IpView> ip = ParseIp(packet);
  // ParseIp cannot fail here because ParseTcp already parsed the same packet; `length` is the
  // segment's data after the TCP header.
  const size_t length =
      ip->payload.size() - (static_cast<uint8_t>(ip->payload[12]) >> 4) * 4;
  TcpSegment out;
  out.source = in->destination;
  out.source_port = in->destination_port;
  out.destination = in->source;
  out.destination_port = in->source_port;
  // A bare SYN (no ACK, no RST) gets a SYN-ACK from kWebInitialSequence that acknowledges the
  // SYN's one number: client sequence 100 gives acknowledgement 101.
  if ((in->flags & (kTcpSyn | kTcpAck | kTcpRst)) == kTcpSyn) {
    out.sequence = kWebInitialSequence;
    out.acknowledgement = in->sequence + 1;
    out.flags = kTcpSyn | kTcpAck;
  } else if ((in->flags & (kTcpFin | kTcpRst)) == kTcpFin) {
    out.sequence = in->acknowledgement;
    out.acknowledgement = in->sequence + static_cast<uint32_t>(length) + 1;
    out.flags = kTcpRst | kTcpAck;
  } else {
    // Plain acknowledgements, data and resets get no answer.
    return std::nullopt;
  }
  return MakeTcpPacket(out);
}

}  // namespace

std::optional<std::string> AnswerTunnelPacket(absl::string_view packet) {
  // Only requests are answered; an incoming echo reply falls through to the UDP and TCP checks,
  // which it then fails.
  if (std::optional<IcmpEcho> echo = ParseIcmpEcho(packet);
      echo.has_value() && !echo->is_reply) {
    std::string icmp;
    icmp.push_back(static_cast<char>(kIcmpEchoReply));
    icmp.push_back(0);
    Append16(icmp, 0);
    Append16(icmp, echo->identifier);
    Append16(icmp, echo->sequence);
    icmp.append(echo->payload);
    Store16(icmp, 2, FoldChecksum(AddWords(icmp)));
    // Source and destination swap, so the reply returns to the sender from the address it pinged.
    return Ipv4Header(AddressBytes(echo->destination),
                      AddressBytes(echo->source), kProtocolIcmp, icmp.size()) +
           icmp;
  }
  if (std::optional<UdpDatagram> datagram = ParseUdp(packet)) {
    // Any UDP destination port echoes the payload back unchanged.
    return MakeUdpPacket(datagram->destination, datagram->destination_port,
                         datagram->source, datagram->source_port,
                         datagram->payload);
  }
  // Whatever is neither echo nor UDP gets an answer only when it is TCP to port 80 that the web
  // host reacts to.
  return AnswerWebHost(packet);
}

}  // namespace privacy::tundra::fakes
