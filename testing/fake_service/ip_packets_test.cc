/*
 * Each test builds packets with the helpers, passes them to AnswerTunnelPacket and parses the
 * answer again with the matching parser, so a wrong checksum in an answer fails the test as surely
 * as a wrong field. The tests cover the ICMP echo, UDP over both families, the opening and closing
 * of a TCP connection on port 80, and packets or addresses that must get nothing.
 */
#include "testing/fake_service/ip_packets.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace privacy::tundra::fakes {
namespace {

TEST(IpPacketsTest, EchoRequestIsAnsweredWithAReplyBackToItsSender) {
  const std::string request =
      MakeIcmpEchoRequest("10.2.0.7", "192.0.2.7", 0x1234, 7, "ping payload");
  std::optional<IcmpEcho> parsed = ParseIcmpEcho(request);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->is_reply);

  std::optional<std::string> answer = AnswerTunnelPacket(request);
  ASSERT_TRUE(answer.has_value());
  // A reply keeps the request's length: only the type, the addresses and the checksums change, and
  // the identifier, sequence and payload come back as sent.
  EXPECT_EQ(answer->size(), request.size());
  std::optional<IcmpEcho> reply = ParseIcmpEcho(*answer);
  ASSERT_TRUE(reply.has_value()) << "checksums of the reply must hold";
  EXPECT_TRUE(reply->is_reply);
  EXPECT_EQ(reply->source, "192.0.2.7");
  EXPECT_EQ(reply->destination, "10.2.0.7");
  EXPECT_EQ(reply->identifier, 0x1234);
  EXPECT_EQ(reply->sequence, 7);
  EXPECT_EQ(reply->payload, "ping payload");
}

TEST(IpPacketsTest, UdpIsEchoedFromWhereItWasSentTo) {
  struct Case {
    const char* source;
    const char* destination;
  };
  // One IPv4 and one IPv6 pair, so the IPv6 UDP checksum, which covers the pseudo-header, is built
  // and checked too; SCOPED_TRACE names the failing family by its source address.
  for (const Case& c :
       {Case{"10.2.0.7", "192.0.2.8"}, Case{"fd00:2::7", "2001:db8::8"}}) {
    SCOPED_TRACE(c.source);
    const std::string request =
        MakeUdpPacket(c.source, 40000, c.destination, 7, "hello");
    ASSERT_FALSE(request.empty());
    std::optional<std::string> answer = AnswerTunnelPacket(request);
    ASSERT_TRUE(answer.has_value());
    std::optional<UdpDatagram> reply = ParseUdp(*answer);
    ASSERT_TRUE(reply.has_value()) << "checksums of the reply must hold";
    EXPECT_EQ(reply->source, c.destination);
    EXPECT_EQ(reply->source_port, 7);
    EXPECT_EQ(reply->destination, c.source);
    EXPECT_EQ(reply->destination_port, 40000);
    EXPECT_EQ(reply->payload, "hello");
  }
}

// The health probe's connection through the tunnel finds a web host behind
// any address: it opens and, once closed, is reset; other ports stay shut.
TEST(IpPacketsTest, AWebHostOnPort80OpensAndResetsConnections) {
  for (const char* family : {"4", "6"}) {
    SCOPED_TRACE(family);
    // The IPv4 and IPv6 runs differ only in the addresses chosen below.
    const bool v4 = std::string(family) == "4";
    TcpSegment syn{v4 ? "10.2.0.7" : "fd00:2::7",
                   40000,
                   v4 ? "9.9.9.9" : "2001:db8::9",
                   80,
                   1000,
                   0,
                   kTcpSyn};
    std::optional<std::string> answer = AnswerTunnelPacket(MakeTcpPacket(syn));
    ASSERT_TRUE(answer.has_value());
    std::optional<TcpSegment> synack = ParseTcp(*answer);
    ASSERT_TRUE(synack.has_value()) << "checksums of the answer must hold";
    EXPECT_EQ(synack->flags, kTcpSyn | kTcpAck);
    // A SYN takes one sequence number, so the SYN sent as 1000 is acknowledged as 1001.
    EXPECT_EQ(synack->acknowledgement, 1001u);
    EXPECT_EQ(synack->source, syn.destination);
    EXPECT_EQ(synack->source_port, 80);
    EXPECT_EQ(synack->destination, syn.source);
    EXPECT_EQ(synack->destination_port, 40000);

    // The handshake's last ACK needs no answer; the close is reset.
    TcpSegment ack = syn;
    ack.sequence = 1001;
    // The SYN-ACK also takes one sequence number, so the final ACK acknowledges the egress's
    // sequence plus 1.
    ack.acknowledgement = synack->sequence + 1;
    ack.flags = kTcpAck;
    EXPECT_FALSE(AnswerTunnelPacket(MakeTcpPacket(ack)).has_value());
    TcpSegment fin = ack;
    fin.flags = kTcpFin | kTcpAck;
    answer = AnswerTunnelPacket(MakeTcpPacket(fin));
    ASSERT_TRUE(answer.has_value());
    std::optional<TcpSegment> reset = ParseTcp(*answer);
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(reset->flags, kTcpRst | kTcpAck);
    // The reset carries the sequence number the client last acknowledged, which is the egress's
    // SYN sequence plus 1.
    EXPECT_EQ(reset->sequence, ack.acknowledgement);

    TcpSegment elsewhere = syn;
    elsewhere.destination_port = 443;
    EXPECT_FALSE(AnswerTunnelPacket(MakeTcpPacket(elsewhere)).has_value());
    std::string broken = MakeTcpPacket(syn);
    // Flipping one bit of the last byte changes bytes the TCP checksum covers, so the SYN is
    // dropped rather than answered.
    broken.back() ^= 0x01;
    EXPECT_FALSE(AnswerTunnelPacket(broken).has_value());
  }
}

TEST(IpPacketsTest, PacketsWithoutAnEchoOrWithBadChecksumsAreNotAnswered) {
  const std::string echo =
      MakeIcmpEchoRequest("10.2.0.7", "192.0.2.7", 1, 1, "x");
  const std::string udp4 = MakeUdpPacket("10.2.0.7", 1, "192.0.2.8", 2, "y");
  const std::string udp6 = MakeUdpPacket("fd00::1", 1, "fd00::2", 2, "z");
  // Takes the packet by value, so each case flips a bit in its own copy and the originals stay
  // intact.
  auto flipped = [](std::string packet, size_t offset) {
    packet[offset] ^= 0x01;
    return packet;
  };
  // An echo reply must itself go unanswered, so the reply to a valid request is one of the cases
  // below.
  std::string reply = *AnswerTunnelPacket(echo);
  std::string no_udp_checksum = udp4;
  // The UDP checksum sits 6 bytes into the UDP header, which follows the 20-byte IPv4 header: 20 +
  // 6 = 26 and 27. Zero there means that no checksum was sent, which IPv4 allows, so this datagram
  // is still answered.
  no_udp_checksum[26] = 0;  // IPv4 may send UDP without a checksum
  no_udp_checksum[27] = 0;

  struct Case {
    const char* name;
    std::string packet;
    bool answered;
  };
  // Offset 8 of an IPv4 header is the TTL, so flipping it breaks only the header checksum; in "not
  // IP" the first byte's high nibble is 5, which is neither 4 nor 6.
  const Case cases[] = {
      {"echo reply", reply, false},
      {"IPv4 header bit", flipped(echo, 8), false},
      {"ICMP payload bit", flipped(echo, echo.size() - 1), false},
      {"UDP payload bit over IPv4", flipped(udp4, udp4.size() - 1), false},
      {"UDP payload bit over IPv6", flipped(udp6, udp6.size() - 1), false},
      {"IPv4 UDP without checksum", no_udp_checksum, true},
      {"truncated", echo.substr(0, echo.size() - 1), false},
      {"empty", "", false},
      {"not IP", std::string(40, '\x50'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswerTunnelPacket(c.packet).has_value(), c.answered) << c.name;
  }
}

TEST(IpPacketsTest, MixedFamiliesOrBadAddressesBuildNothing) {
  EXPECT_TRUE(MakeUdpPacket("10.0.0.1", 1, "fd00::1", 2, "").empty());
  EXPECT_TRUE(MakeUdpPacket("nowhere", 1, "10.0.0.1", 2, "").empty());
  // The ICMP echo builder makes IPv4 only, so IPv6 addresses yield an empty packet.
  EXPECT_TRUE(MakeIcmpEchoRequest("fd00::1", "fd00::2", 1, 1, "").empty());
}

}  // namespace
}  // namespace privacy::tundra::fakes
