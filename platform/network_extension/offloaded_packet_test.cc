// Cutting super-packets as the kernel would: each piece carries its own
// lengths, identification, sequence number, flags and checksums, and the
// pieces' payloads are the super-packet's.

#include "platform/network_extension/offloaded_packet.h"

#include <netinet/in.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/network_extension/internet_checksum.h"
#include "platform/network_extension/ip_header_layout.h"
#include "platform/network_extension/test_ip_packets.h"
#include "platform/network_extension/virtio_net_header.h"

namespace platform {
namespace {

using ::platform::testing::ChecksumsHold;
using ::platform::testing::MakePacket;
using ::platform::testing::PacketShape;
using ::platform::testing::Payload;
using ::platform::testing::TransportOffset;

// Views the string's bytes as the `uint8_t` pointer that Parse and the big-endian loaders take;
// the pointer is good only while the string lives unchanged.
const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// The header the kernel puts before `super`: a super-packet of `gso_type`
// whose transport checksum is left to the device.
VirtioNetHeader HeaderFor(const std::string& super, uint8_t gso_type,
                          uint16_t gso_size) {
  VirtioNetHeader header;
  header.flags = kVirtioNetNeedsChecksum;
  header.gso_type = gso_type;
  header.gso_size = gso_size;
  // The checksum starts where the transport header does, as Parse's TransportOffset requires when
  // the needs-checksum flag is set.
  header.checksum_start = static_cast<uint16_t>(TransportOffset(super));
  const size_t offset = header.checksum_start;
  // IPv4 names its protocol at byte 9. IPv6 names it at byte 6 when the transport header follows
  // the 40-byte header directly; otherwise byte 40 is read, the next-header field of a single
  // extension header, which is the hop-by-hop case below.
  const uint8_t protocol = static_cast<uint8_t>(
      super[0] >> 4 == 4 ? super[9] : super[offset == 40 ? 6 : 40]);
  // 6 and 16 are where the checksum field sits inside a UDP and a TCP header; Parse adds this to
  // checksum_start to find the field.
  header.checksum_offset = protocol == IPPROTO_UDP ? 6 : 16;
  // Parse does not read header_length, so this value does not affect the results.
  header.header_length = header.checksum_start;
  return header;
}

// Each buffer is sized by segment_size before WriteSegment fills it, which is the room
// WriteSegment requires.
std::vector<std::string> Cut(const OffloadedPacket& packet) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < packet.segment_count(); ++i) {
    std::string piece(packet.segment_size(i), '\0');
    packet.WriteSegment(i, reinterpret_cast<uint8_t*>(piece.data()));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

struct CutCase {
  const char* name;
  PacketShape shape;
  uint8_t gso_type;
  uint16_t gso_size;
  // The number of pieces the super-packet must become.
  size_t pieces;
};

// With the defaults the packet is a plain ACK with no IP or TCP options.
PacketShape Shape(int version, bool udp, size_t payload,
                  uint8_t flags = kTcpAck, std::string ip_options = "",
                  std::string tcp_options = "") {
  PacketShape shape;
  shape.version = version;
  shape.udp = udp;
  shape.flags = flags;
  shape.ip_options = std::move(ip_options);
  shape.tcp_options = std::move(tcp_options);
  shape.payload = Payload(payload);
  return shape;
}

TEST(OffloadedPacketTest, CutsSuperPacketsIntoPacketsWithTheirOwnHeaders) {
  // NOP, NOP, timestamps (kind 8, length 10).
  const std::string timestamps(
      "\x01\x01\x08\x0a\x00\x00\x00\x01\x00\x00\x00\x02", 12);
  // Expected counts are the payload divided by the segment size, rounded up and at least one: 2500
  // at 1000 gives 3 with a 500-byte last piece, 2001 gives 3 with a 1-byte last piece, 1800 gives
  // 2, and 500 gives 1. Parse masks the ECN bit off, so the third case parses as plain TCP over
  // IPv6.
  const CutCase cases[] = {
      {"IPv4, whole segments", Shape(4, false, 3000), kVirtioNetGsoTcpV4, 1000,
       3},
      {"IPv4 and TCP options, last segment short",
       Shape(4, false, 2500, kTcpAck, std::string("\x01\x01\x01\x00", 4),
             timestamps),
       kVirtioNetGsoTcpV4, 1000, 3},
      {"IPv6, PSH FIN and CWR",
       Shape(6, false, 2001, kTcpAck | kTcpPsh | kTcpFin | kTcpCwr),
       kVirtioNetGsoTcpV6 | kVirtioNetGsoEcn, 1000, 3},
      {"IPv6 behind a hop-by-hop header",
       Shape(6, false, 1800, kTcpAck,
             std::string("\x01\x04\x00\x00\x00\x00", 6)),
       kVirtioNetGsoTcpV6, 1000, 2},
      {"shorter than one segment", Shape(4, false, 500), kVirtioNetGsoTcpV4,
       1000, 1},
      {"UDP over IPv4", Shape(4, true, 2500), kVirtioNetGsoUdpL4, 1000, 3},
      {"UDP over IPv6", Shape(6, true, 2000), kVirtioNetGsoUdpL4, 1000, 2},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string super = MakePacket(c.shape, /*partial=*/true);
    absl::StatusOr<OffloadedPacket> packet = OffloadedPacket::Parse(
        HeaderFor(super, c.gso_type, c.gso_size), Bytes(super), super.size());
    ASSERT_TRUE(packet.ok()) << packet.status();
    const std::vector<std::string> pieces = Cut(*packet);
    ASSERT_EQ(pieces.size(), c.pieces);

    const size_t offset = TransportOffset(super);
    // The headers every piece repeats: 8 bytes of UDP, or 20 bytes of TCP plus its options.
    // Whatever follows them in a piece is payload.
    const size_t headers =
        offset + (c.shape.udp ? 8 : 20 + c.shape.tcp_options.size());
    std::string payload;
    for (size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string& piece = pieces[i];
      EXPECT_TRUE(ChecksumsHold(piece));
      const bool last = i + 1 == pieces.size();
      // Every piece but the last carries gso_size bytes; the last carries the rest, e.g. 2500 - 2
      // * 1000 = 500.
      EXPECT_EQ(piece.size() - headers,
                last ? c.shape.payload.size() - i * c.gso_size : c.gso_size);
      payload += piece.substr(headers);
      if (c.shape.version == 4) {
        // The identification of piece i is the super-packet's plus i.
        EXPECT_EQ(LoadBigEndian16(Bytes(piece) + 4),
                  c.shape.identification + i);
        // Type of service, flags, time to live, protocol, addresses, options.
        EXPECT_EQ(piece.substr(1, 1), super.substr(1, 1));
        EXPECT_EQ(piece.substr(6, 4), super.substr(6, 4));
        // Total length (bytes 2-3), identification (4-5) and header checksum (10-11) are rewritten
        // for each piece, so the comparisons step around exactly those bytes.
        EXPECT_EQ(piece.substr(12, offset - 12), super.substr(12, offset - 12));
      } else {
        // The IPv6 payload length at bytes 4-5 is the only rewritten IP field.
        EXPECT_EQ(piece.substr(0, 4), super.substr(0, 4));
        EXPECT_EQ(piece.substr(6, offset - 6), super.substr(6, offset - 6));
      }
      if (c.shape.udp) {
        // The UDP length and checksum change per piece, so only the ports are compared, and
        // `continue` skips the TCP checks.
        EXPECT_EQ(piece.substr(offset, 4), super.substr(offset, 4));  // ports
        continue;
      }
      const uint8_t* tcp = Bytes(piece) + offset;
      // The sequence number advances by the payload offset of the piece, i * gso_size.
      EXPECT_EQ(LoadBigEndian32(tcp + 4), c.shape.sequence + i * c.gso_size);
      // The same rule WriteSegment applies: PSH and FIN stay only on the last piece, CWR only on
      // the first.
      uint8_t flags = c.shape.flags;
      if (!last) flags &= ~(kTcpPsh | kTcpFin);
      if (i > 0) flags &= ~kTcpCwr;
      EXPECT_EQ(tcp[13], flags);
      // Ports, acknowledgement, offset, window and options as they were.
      EXPECT_EQ(piece.substr(offset, 4), super.substr(offset, 4));
      // The bytes left out are the sequence number, the flags byte and the checksum; bytes 18-19
      // are not compared either.
      EXPECT_EQ(piece.substr(offset + 8, 5), super.substr(offset + 8, 5));
      EXPECT_EQ(piece.substr(offset + 14, 2), super.substr(offset + 14, 2));
      EXPECT_EQ(piece.substr(offset + 20, headers - offset - 20),
                super.substr(offset + 20, headers - offset - 20));
    }
    // Joined in order, the pieces' payloads must equal the original payload, so no byte is lost,
    // duplicated or reordered.
    EXPECT_TRUE(payload == c.shape.payload);
  }
}

// With no segmentation but the needs-checksum flag set, Parse yields one piece whose checksum
// WriteSegment completes over the range from checksum_start.
TEST(OffloadedPacketTest, CompletesAChecksumLeftToTheDevice) {
  for (const bool udp : {false, true}) {
    for (const int version : {4, 6}) {
      SCOPED_TRACE(::testing::Message() << "udp " << udp << " IPv" << version);
      const std::string partial =
          MakePacket(Shape(version, udp, 333), /*partial=*/true);
      // This guards against a pass by a no-op: the input's checksums must not already hold.
      ASSERT_FALSE(ChecksumsHold(partial));
      VirtioNetHeader header = HeaderFor(partial, kVirtioNetGsoNone, 0);
      absl::StatusOr<OffloadedPacket> packet =
          OffloadedPacket::Parse(header, Bytes(partial), partial.size());
      ASSERT_TRUE(packet.ok()) << packet.status();
      const std::vector<std::string> pieces = Cut(*packet);
      ASSERT_EQ(pieces.size(), 1u);
      EXPECT_TRUE(ChecksumsHold(pieces[0]));
      // The completed piece must be byte for byte the packet built with full checksums.
      EXPECT_EQ(pieces[0], MakePacket(Shape(version, udp, 333)));
    }
  }
  // Without the flag a packet is one piece as it is, whatever it holds.
  const std::string plain = "\x45 any bytes";
  absl::StatusOr<OffloadedPacket> packet =
      OffloadedPacket::Parse(VirtioNetHeader{}, Bytes(plain), plain.size());
  ASSERT_TRUE(packet.ok());
  EXPECT_EQ(Cut(*packet), std::vector<std::string>{plain});
}

TEST(OffloadedPacketTest, RefusesHeadersThatDoNotDescribeThePacket) {
  // Both packets carry 3000 bytes of TCP payload and no IP options, so the IPv4 header is 20 bytes
  // long.
  const std::string four = MakePacket(Shape(4, false, 3000), true);
  const std::string six = MakePacket(Shape(6, false, 3000), true);
  struct Refusal {
    const char* name;
    std::string packet;
    VirtioNetHeader header;
  };
  auto header = [](const std::string& p, uint8_t type, uint16_t size) {
    return HeaderFor(p, type, size);
  };
  VirtioNetHeader outside = header(four, kVirtioNetGsoNone, 0);
  // From 10 bytes before the end, the TCP checksum offset of 16 puts the field past the packet,
  // which fails the field + 2 > size check.
  outside.checksum_start = static_cast<uint16_t>(four.size() - 10);
  VirtioNetHeader wrong_start = header(four, kVirtioNetGsoTcpV4, 1000);
  // 24 disagrees with the 20-byte IPv4 header, so TransportOffset returns 0 and Parse refuses with
  // "no TCP header".
  wrong_start.checksum_start = 24;
  const std::string udp = MakePacket(Shape(4, true, 3000), true);
  // A version that disagrees with the segmentation kind, an unrecognised kind, and a protocol byte
  // that is not TCP each fail before the segment size is read. A gso_size of 0 fails the
  // segment-size check. The 30-byte cut has no room for a 20-byte TCP header after the 20-byte IP
  // header.
  const Refusal refusals[] = {
      {"TCP over IPv4 said of IPv6", six,
       header(six, kVirtioNetGsoTcpV4, 1000)},
      {"UDP fragmentation, never asked for", udp, header(udp, 3, 1000)},
      {"TCP segmentation of UDP", udp, header(udp, kVirtioNetGsoTcpV4, 1000)},
      {"checksum field outside", four, outside},
      {"start inside the IPv4 header's options", four, wrong_start},
      {"no segment size", four, header(four, kVirtioNetGsoTcpV4, 0)},
      {"headers longer than the packet", four.substr(0, 30),
       header(four, kVirtioNetGsoTcpV4, 1000)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(
        OffloadedPacket::Parse(r.header, Bytes(r.packet), r.packet.size())
            .ok());
  }
}

}  // namespace
}  // namespace platform
