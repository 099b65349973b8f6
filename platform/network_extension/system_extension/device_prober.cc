/*
 * Builds raw IPv4 probe packets for an in-memory tunnel flow and recognises the replies.
 * EchoRequest and UdpDatagram assemble their payloads with Put16 and Checksum and then wrap them
 * with IPv4Packet. ProbeInMemoryFlow sends each probe through the flow's outbound side, one at a
 * time, and drains the flow's written packets until IsAnswer accepts one or the wait runs out.
 * Every 16-bit field is written and read in network (big-endian) order.
 */
#include "platform/network_extension/system_extension/device_prober.h"

#include <arpa/inet.h>

#include <cstdint>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"

namespace platform {
namespace {

// IPv4 protocol numbers for ICMP and UDP, written into the header's protocol byte and checked
// again in replies.
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kUdp = 17;
// Echo identifier and UDP source port used by every probe; IsAnswer requires that a reply carries
// them back.
constexpr uint16_t kIdentifier = 0x7654;
constexpr uint16_t kSourcePort = 40007;

// Internet checksum. It adds big-endian 16-bit words onto `sum` and pads an odd last byte with a
// zero low byte. It then folds carries into the low 16 bits and complements the result. For
// example, a sum of 0x1a2b3 folds to 0xa2b3 + 0x1 = 0xa2b4, and the function returns 0x5d4b. A
// caller can pre-add a pseudo-header through `sum`.
uint16_t Checksum(const std::string& bytes, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 8 |
                                 static_cast<uint8_t>(bytes[i + 1]));
  }
  if (bytes.size() % 2 == 1)
    sum += static_cast<uint32_t>(static_cast<uint8_t>(bytes.back()) << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Writes `value` big-endian at `at` and `at + 1`; both positions must already exist in `bytes`.
void Put16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value >> 8);
  bytes[at + 1] = static_cast<char>(value & 0xff);
}

// Reads a big-endian 16-bit value; `at + 1` must lie inside `bytes`.
uint16_t Get16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                               static_cast<uint8_t>(bytes[at + 1]));
}

// An IPv4 packet around `payload`; empty when an address does not parse.
std::string IPv4Packet(const std::string& source,
                       const std::string& destination, uint8_t protocol,
                       const std::string& payload) {
  in_addr from{}, to{};
  if (inet_pton(AF_INET, source.c_str(), &from) != 1 ||
      inet_pton(AF_INET, destination.c_str(), &to) != 1)
    return "";
  // A 20-byte header with no options; the identification, flags and fragment offset fields stay
  // zero.
  std::string packet(20, '\0');
  // Version 4 goes in the high nibble and a header length of 5 words (20 bytes) in the low nibble.
  packet[0] = 0x45;
  Put16(packet, 2, static_cast<uint16_t>(20 + payload.size()));
  packet[8] = 64;
  packet[9] = static_cast<char>(protocol);
  memcpy(&packet[12], &from, 4);
  memcpy(&packet[16], &to, 4);
  // The checksum field is still zero at this point, so the sum covers the header exactly as it
  // will be sent.
  Put16(packet, 10, Checksum(packet));
  return packet + payload;
}

std::string EchoRequest(const std::string& source, uint16_t sequence) {
  // ICMP type 8 (echo request) with code 0, followed by the identifier, the sequence and 56 filler
  // bytes. That makes a 64-byte message and an 84-byte packet.
  std::string icmp(8, '\0');
  icmp[0] = 8;
  Put16(icmp, 4, kIdentifier);
  Put16(icmp, 6, sequence);
  icmp += std::string(56, 'p');
  // The ICMP checksum covers only the ICMP message, with its own field zero while summing.
  Put16(icmp, 2, Checksum(icmp));
  return IPv4Packet(source, kProbeDestination, kIcmp, icmp);
}

std::string UdpDatagram(const std::string& source, const std::string& text) {
  std::string udp(8, '\0');
  Put16(udp, 0, kSourcePort);
  Put16(udp, 2, kProbeUdpPort);
  // The length counts the 8-byte header plus `text`; for example, 8 + 27 = 35 for the probe's
  // text.
  Put16(udp, 4, static_cast<uint16_t>(8 + text.size()));
  udp += text;
  // The pseudo-header's sum: addresses, protocol, length.
  std::string pseudo =
      IPv4Packet(source, kProbeDestination, kUdp, "").substr(12, 8);
  // Bytes 12 to 19 of a bare header hold the source and destination addresses. A zero byte, the
  // protocol and the UDP length then complete the 12-byte pseudo-header.
  pseudo += std::string("\0", 1) + static_cast<char>(kUdp);
  pseudo += udp.substr(4, 2);
  uint32_t sum = 0;
  // The pseudo-header is summed word by word, left unfolded and uncomplemented, and handed to
  // Checksum as its starting sum.
  for (size_t i = 0; i < pseudo.size(); i += 2) sum += Get16(pseudo, i);
  uint16_t checksum = Checksum(udp, sum);
  // A computed zero is sent as 0xffff, because in UDP over IPv4 a zero checksum means that none
  // was computed.
  Put16(udp, 6, checksum == 0 ? 0xffff : checksum);
  return IPv4Packet(source, kProbeDestination, kUdp, udp);
}

// What came back for the probe: an echo reply of `sequence`, or the UDP
// answer, from kProbeDestination.
bool IsAnswer(const std::string& packet, bool udp, uint16_t sequence) {
  // 28 bytes is the smallest IPv4 header plus an 8-byte ICMP or UDP header. The high nibble must
  // also say version 4.
  if (packet.size() < 28 || (packet[0] & 0xf0) != 0x40) return false;
  // The header length comes from the low nibble in 4-byte words, so 0x45 gives 20; any IPv4
  // options are skipped.
  const size_t header = static_cast<size_t>(packet[0] & 0x0f) * 4;
  if (packet.size() < header + 8) return false;
  char from[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, packet.data() + 12, from, sizeof(from));
  // The source address sits at bytes 12 to 15 and is compared in text form.
  if (std::string(from) != kProbeDestination) return false;
  // A UDP answer runs from the probe port back to kSourcePort, the reverse of the datagram that
  // was sent.
  if (udp) {
    return static_cast<uint8_t>(packet[9]) == kUdp &&
           Get16(packet, header) == kProbeUdpPort &&
           Get16(packet, header + 2) == kSourcePort;
  }
  // An echo reply has ICMP type 0 and must carry the request's identifier and sequence.
  return static_cast<uint8_t>(packet[9]) == kIcmp && packet[header] == 0 &&
         Get16(packet, header + 4) == kIdentifier &&
         Get16(packet, header + 6) == sequence;
}

}  // namespace

std::string ProbeInMemoryFlow(InMemoryPacketFlow& flow,
                              const std::string& source, int count,
                              absl::Duration wait) {
  std::string report;
  uint64_t sent = 0, sent_bytes = 0, received = 0, received_bytes = 0;
  // Discards packets written before this probe, so stale replies are never counted.
  flow.TakeWrittenPackets();
  // Runs count + 1 rounds: echoes while i is below count, then one UDP datagram. With count 2, the
  // rounds are sequences 1 and 2, then UDP.
  for (int i = 0; i <= count; ++i) {
    const bool udp = i == count;
    const uint16_t sequence = static_cast<uint16_t>(i + 1);
    const std::string packet =
        udp ? UdpDatagram(source, "through the tunnel and back")
            : EchoRequest(source, sequence);
    // Returns early, with no totals line, when `source` is not an IPv4 address.
    if (packet.empty()) return absl::StrCat("no IPv4 tunnel address: ", source);
    const absl::Time start = absl::Now();
    // Written packets are counted from this point on; `seen` tracks how many of them this round
    // has taken.
    const uint64_t before = flow.packets_written();
    flow.SendOutbound({Packet(
        Data::Copy(packet.data(), packet.size()),
        ProtocolFamilyOfIpPacket(Data::Copy(packet.data(), packet.size())))});
    ++sent;
    sent_bytes += packet.size();
    bool answered = false;
    absl::Duration elapsed;
    uint64_t seen = before;
    // Each wait gets only what is left of `wait` since `start`, so `wait` bounds the whole round
    // rather than each packet.
    while (!answered &&
           flow.AwaitPacketsWritten(seen + 1, wait - (absl::Now() - start))) {
      // The time is taken when the wait returns, so every packet in that batch is reported with
      // the same time.
      elapsed = absl::Now() - start;
      for (const Packet& written : flow.TakeWrittenPackets()) {
        ++seen;
        std::string bytes(reinterpret_cast<const char*>(written.data().bytes()),
                          written.data().size());
        // Packets that do not answer this round are consumed and skipped.
        if (!IsAnswer(bytes, udp, sequence)) continue;
        answered = true;
        ++received;
        received_bytes += bytes.size();
        // Reported sizes leave out the headers: 20 bytes for an echo (84 - 20 = 64) and 28 for UDP
        // (55 - 28 = 27).
        const double ms = absl::ToDoubleMilliseconds(elapsed);
        absl::StrAppend(
            &report,
            udp ? absl::StrFormat(
                      "udp reply from %s:%d: %d bytes time=%.3f ms\n",
                      kProbeDestination, kProbeUdpPort, bytes.size() - 28, ms)
                : absl::StrFormat(
                      "echo reply from %s: seq=%d bytes=%d time=%.3f ms\n",
                      kProbeDestination, sequence, bytes.size() - 20, ms));
      }
    }
    // A round that ends without an answer reports a loss, and the loop moves on to the next probe.
    if (!answered) {
      absl::StrAppend(&report,
                      udp ? "no udp reply\n"
                          : absl::StrCat("no echo reply seq=", sequence, "\n"));
    }
  }
  // The totals count every packet sent but only the answers received, measured in whole-packet
  // bytes.
  absl::StrAppend(&report, "sent ", sent, " packets (", sent_bytes,
                  " bytes), received ", received, " packets (", received_bytes,
                  " bytes)");
  return report;
}

}  // namespace platform
