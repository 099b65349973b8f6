#ifndef TESTING_FAKE_SERVICE_IP_PACKETS_H_
#define TESTING_FAKE_SERVICE_IP_PACKETS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"

namespace privacy::tundra::fakes {

// The IP packets that travel inside the tunnel in the end-to-end tests: the
// device's ICMP echo requests and UDP datagrams, and what the fake egress
// answers to them. Addresses are given and returned as text ("10.2.0.7",
// "fd00:2::7"); every packet built here carries correct IP, ICMP and UDP
// checksums, and every parser checks them.

// An IPv4 ICMP echo request (type 8) from `source` to `destination`.
std::string MakeIcmpEchoRequest(absl::string_view source,
                                absl::string_view destination,
                                uint16_t identifier, uint16_t sequence,
                                absl::string_view payload);

// A UDP datagram over IPv4 or IPv6 (both addresses of one family); empty when
// an address does not parse or the families differ.
std::string MakeUdpPacket(absl::string_view source, uint16_t source_port,
                          absl::string_view destination,
                          uint16_t destination_port, absl::string_view payload);

struct IcmpEcho {
  bool is_reply = false;
  std::string source;
  std::string destination;
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  std::string payload;
};

// An IPv4 ICMP echo request or reply with valid checksums, else nothing.
std::optional<IcmpEcho> ParseIcmpEcho(absl::string_view packet);

struct UdpDatagram {
  std::string source;
  uint16_t source_port = 0;
  std::string destination;
  uint16_t destination_port = 0;
  std::string payload;
};

// A UDP datagram over IPv4 or IPv6 with valid checksums, else nothing.
std::optional<UdpDatagram> ParseUdp(absl::string_view packet);

// TCP segment flags.
inline constexpr uint8_t kTcpFin = 0x01;
inline constexpr uint8_t kTcpSyn = 0x02;
inline constexpr uint8_t kTcpRst = 0x04;
inline constexpr uint8_t kTcpAck = 0x10;

struct TcpSegment {
  std::string source;
  uint16_t source_port = 0;
  std::string destination;
  uint16_t destination_port = 0;
  uint32_t sequence = 0;
  uint32_t acknowledgement = 0;
  uint8_t flags = 0;
};

// A TCP segment without payload or options over IPv4 or IPv6; empty as for
// MakeUdpPacket.
std::string MakeTcpPacket(const TcpSegment& segment);
// A TCP segment over IPv4 or IPv6 with valid checksums, else nothing.
std::optional<TcpSegment> ParseTcp(absl::string_view packet);

// What the egress answers to `packet`: an echo reply to an IPv4 ICMP echo
// request; to a UDP datagram the same payload sent back from where it was
// addressed to; and on TCP port 80 what a web host answers to open and close
// a connection (a SYN-ACK to a SYN, a reset to a FIN), so that the tunnel's
// health probe finds one behind any address. Nothing for any other packet, or
// for one whose checksums do not hold.
std::optional<std::string> AnswerTunnelPacket(absl::string_view packet);

}  // namespace privacy::tundra::fakes

#endif  // TESTING_FAKE_SERVICE_IP_PACKETS_H_
