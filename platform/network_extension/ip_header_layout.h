#ifndef PLATFORM_NETWORK_EXTENSION_IP_HEADER_LAYOUT_H_
#define PLATFORM_NETWORK_EXTENSION_IP_HEADER_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace platform {

// The IP, TCP and UDP header fields that cutting and joining segments read
// and rewrite (RFC 791, 8200, 9293, 768).
inline constexpr size_t kIPv4HeaderSize = 20;  // without options
inline constexpr size_t kIPv6HeaderSize = 40;  // without extension headers
inline constexpr size_t kTcpHeaderSize = 20;   // without options
inline constexpr size_t kUdpHeaderSize = 8;
inline constexpr size_t kTcpChecksumOffset = 16;
inline constexpr size_t kUdpChecksumOffset = 6;
// An IPv4 packet's total length, an IPv6 packet's payload length.
inline constexpr size_t kMaxIpLength = 65535;

// TCP flags (byte 13 of the TCP header).
inline constexpr uint8_t kTcpFin = 0x01;
inline constexpr uint8_t kTcpSyn = 0x02;
inline constexpr uint8_t kTcpRst = 0x04;
inline constexpr uint8_t kTcpPsh = 0x08;
inline constexpr uint8_t kTcpAck = 0x10;
inline constexpr uint8_t kTcpUrg = 0x20;
inline constexpr uint8_t kTcpCwr = 0x80;

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_IP_HEADER_LAYOUT_H_
