// Which packets of a batch go into one write, and what that write holds: a
// run's super-packet cuts back into exactly the segments it was made of, and
// its checksum, completed as the kernel completes it, holds.

#include "platform/network_extension/tcp_segment_coalescer.h"

#include <netinet/in.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/network_extension/internet_checksum.h"
#include "platform/network_extension/ip_header_layout.h"
#include "platform/network_extension/offloaded_packet.h"
#include "platform/network_extension/test_ip_packets.h"
#include "platform/network_extension/virtio_net_header.h"

namespace platform {
namespace {

using ::platform::testing::ChecksumsHold;
using ::platform::testing::MakePacket;
using ::platform::testing::PacketShape;
using ::platform::testing::Payload;

constexpr size_t kSegment = 1200;

// Segment `index` of a flow's data (sequence numbers and IPv4 identifications
// following on), `size` payload bytes.
PacketShape FlowSegment(int flow, size_t index, size_t size = kSegment,
                        uint8_t flags = kTcpAck) {
  PacketShape shape;
  shape.version = flow == 2 ? 6 : 4;
  shape.source_port = static_cast<uint16_t>(40000 + flow);
  shape.sequence = static_cast<uint32_t>(1000 + index * kSegment);
  shape.identification = static_cast<uint16_t>(100 + index);
  shape.flags = flags;
  shape.payload = Payload(size, static_cast<unsigned>(flow * 1000 + index));
  return shape;
}

std::string Build(const PacketShape& shape) { return MakePacket(shape); }

// What a write hands the kernel, its iovecs joined.
std::string Joined(absl::Span<const iovec> vectors) {
  std::string bytes;
  for (const iovec& v : vectors)
    bytes.append(static_cast<const char*>(v.iov_base), v.iov_len);
  return bytes;
}

struct CoalesceCase {
  const char* name;
  std::vector<std::string> packets;
  std::vector<std::vector<uint32_t>> writes;  // packets of each write
};

std::vector<CoalesceCase> Cases() {
  std::vector<CoalesceCase> cases;
  cases.push_back({"in order, the last short",
                   {Build(FlowSegment(0, 0)), Build(FlowSegment(0, 1)),
                    Build(FlowSegment(0, 2, 500))},
                   {{0, 1, 2}}});
  cases.push_back({"a short segment ends the run",
                   {Build(FlowSegment(0, 0)), Build(FlowSegment(0, 1, 500)),
                    [] {
                      PacketShape s = FlowSegment(0, 2);
                      s.sequence = 1000 + kSegment + 500;
                      return Build(s);
                    }()},
                   {{0, 1}, {2}}});
  cases.push_back({"PSH ends the run",
                   {Build(FlowSegment(0, 0)),
                    Build(FlowSegment(0, 1, kSegment, kTcpAck | kTcpPsh)),
                    Build(FlowSegment(0, 2))},
                   {{0, 1}, {2}}});
  cases.push_back({"FIN ends the run",
                   {Build(FlowSegment(0, 0)),
                    Build(FlowSegment(0, 1, 10, kTcpAck | kTcpFin))},
                   {{0, 1}}});
  cases.push_back({"out of order",
                   {Build(FlowSegment(0, 0)), Build(FlowSegment(0, 2)),
                    Build(FlowSegment(0, 3)), Build(FlowSegment(0, 1))},
                   {{0}, {1, 2}, {3}}});
  cases.push_back({"mixed flows",
                   {Build(FlowSegment(0, 0)), Build(FlowSegment(1, 0)),
                    Build(FlowSegment(0, 1)), Build(FlowSegment(1, 1)),
                    Build(FlowSegment(0, 2))},
                   {{0, 2, 4}, {1, 3}}});
  cases.push_back({"IPv6",
                   {Build(FlowSegment(2, 0)), Build(FlowSegment(2, 1)),
                    Build(FlowSegment(2, 2, 1))},
                   {{0, 1, 2}}});
  cases.push_back({"a packet of the flow that cannot join keeps its place",
                   {Build(FlowSegment(0, 0)),
                    Build(FlowSegment(0, 1, 0)),  // a bare acknowledgement
                    Build(FlowSegment(0, 1))},
                   {{0}, {1}, {2}}});
  cases.push_back({"a wrong checksum is written alone, for the kernel to drop",
                   {Build(FlowSegment(0, 0)),
                    [] {
                      std::string p = Build(FlowSegment(0, 1));
                      p[p.size() - 1] ^= 1;
                      return p;
                    }(),
                    Build(FlowSegment(0, 2))},
                   {{0}, {1}, {2}}});
  cases.push_back({"another acknowledgement number",
                   {Build(FlowSegment(0, 0)),
                    [] {
                      PacketShape s = FlowSegment(0, 1);
                      s.acknowledgement += 1;
                      return Build(s);
                    }()},
                   {{0}, {1}}});
  cases.push_back({"IPv4 options",
                   {[] {
                      PacketShape s = FlowSegment(0, 0);
                      s.ip_options = std::string("\x01\x01\x01\x00", 4);
                      return Build(s);
                    }(),
                    [] {
                      PacketShape s = FlowSegment(0, 1);
                      s.ip_options = std::string("\x01\x01\x01\x00", 4);
                      return Build(s);
                    }()},
                   {{0}, {1}}});
  cases.push_back({"SYN never joins",
                   {Build(FlowSegment(0, 0, kSegment, kTcpSyn | kTcpAck)),
                    Build(FlowSegment(0, 1))},
                   {{0}, {1}}});
  cases.push_back({"other traffic between",
                   {Build(FlowSegment(0, 0)),
                    [] {
                      PacketShape s;
                      s.udp = true;
                      s.payload = "datagram";
                      return Build(s);
                    }(),
                    Build(FlowSegment(0, 1))},
                   {{0, 2}, {1}}});
  // Without don't-fragment a forwarding kernel would cut the run with
  // identifications counting up: only such segments join.
  cases.push_back({"identifications without don't-fragment",
                   {[] {
                      PacketShape s = FlowSegment(0, 0);
                      s.dont_fragment = false;
                      return Build(s);
                    }(),
                    [] {
                      PacketShape s = FlowSegment(0, 1);
                      s.dont_fragment = false;
                      return Build(s);
                    }(),
                    [] {
                      PacketShape s = FlowSegment(0, 2);
                      s.dont_fragment = false;
                      s.identification += 5;
                      return Build(s);
                    }()},
                   {{0, 1}, {2}}});
  // An IPv4 packet holds at most 65535 bytes: 54 segments of 1200 bytes and
  // their 40 bytes of headers.
  CoalesceCase limit{"the largest IP packet", {}, {{}, {}}};
  for (uint32_t i = 0; i < 60; ++i) {
    limit.packets.push_back(Build(FlowSegment(0, i)));
    limit.writes[i < 54 ? 0 : 1].push_back(i);
  }
  cases.push_back(limit);
  // Packets too short to hold a TCP header, down to an empty one, go as they
  // are and leave the flow's run open.
  cases.push_back(
      {"packets too short for TCP",
       {Build(FlowSegment(0, 0)), std::string(),
        std::string("\x45\x00\x00\x0a\x00", 5), Build(FlowSegment(0, 1))},
       {{0, 3}, {1}, {2}}});
  return cases;
}

TEST(TcpSegmentCoalescerTest, JoinsInOrderSegmentsOfOneFlowAndNothingElse) {
  TcpSegmentCoalescer coalescer;  // one for all cases: its buffers are reused
  for (const CoalesceCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<Packet> packets;
    for (const std::string& p : c.packets) {
      // An empty packet holds no bytes at all, as a flow may hand one over.
      const Data data = p.empty() ? Data() : Data::Copy(p);
      packets.emplace_back(data, ProtocolFamilyOfIpPacket(data));
    }
    coalescer.Plan(packets);
    ASSERT_EQ(coalescer.write_count(), c.writes.size());
    for (size_t w = 0; w < c.writes.size(); ++w) {
      SCOPED_TRACE(::testing::Message() << "write " << w);
      const absl::Span<const uint32_t> members = coalescer.WritePackets(w);
      EXPECT_EQ(std::vector<uint32_t>(members.begin(), members.end()),
                c.writes[w]);
      const std::string written = Joined(coalescer.WriteVectors(w));
      ASSERT_GE(written.size(), kVirtioNetHeaderSize);
      const VirtioNetHeader header =
          LoadVirtioNetHeader(reinterpret_cast<const uint8_t*>(written.data()));
      const std::string packet = written.substr(kVirtioNetHeaderSize);
      if (c.writes[w].size() == 1) {
        // As it was, with a header that asks nothing of the kernel.
        EXPECT_EQ(header.gso_type, kVirtioNetGsoNone);
        EXPECT_EQ(header.flags, 0);
        EXPECT_EQ(packet, c.packets[c.writes[w][0]]);
        continue;
      }
      EXPECT_EQ(header.flags, kVirtioNetNeedsChecksum);
      EXPECT_EQ(header.gso_type,
                packet[0] >> 4 == 4 ? kVirtioNetGsoTcpV4 : kVirtioNetGsoTcpV6);
      EXPECT_EQ(header.gso_size,
                c.packets[c.writes[w][0]].size() - header.header_length);
      // The kernel completes the checksum over the TCP segment, the field
      // holding the pseudo-header's sum; then it holds.
      std::string completed = packet;
      const size_t field = header.checksum_start + header.checksum_offset;
      const uint16_t sum = ChecksumField(
          ChecksumAdd(0,
                      reinterpret_cast<const uint8_t*>(completed.data()) +
                          header.checksum_start,
                      completed.size() - header.checksum_start));
      StoreBigEndian16(reinterpret_cast<uint8_t*>(completed.data()) + field,
                       sum);
      EXPECT_TRUE(ChecksumsHold(completed));
      // Cut as a forwarding kernel would cut it, it gives back the segments.
      absl::StatusOr<OffloadedPacket> cut = OffloadedPacket::Parse(
          header, reinterpret_cast<const uint8_t*>(packet.data()),
          packet.size());
      ASSERT_TRUE(cut.ok()) << cut.status();
      ASSERT_EQ(cut->segment_count(), c.writes[w].size());
      for (size_t i = 0; i < cut->segment_count(); ++i) {
        std::string piece(cut->segment_size(i), '\0');
        cut->WriteSegment(i, reinterpret_cast<uint8_t*>(piece.data()));
        EXPECT_TRUE(piece == c.packets[c.writes[w][i]]) << "segment " << i;
      }
    }
  }
}

}  // namespace
}  // namespace platform
