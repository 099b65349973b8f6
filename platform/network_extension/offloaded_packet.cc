#include "platform/network_extension/offloaded_packet.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "platform/network_extension/internet_checksum.h"
#include "platform/network_extension/ip_header_layout.h"

namespace platform {
namespace {

absl::Status Refuse(absl::string_view why) {
  return absl::InvalidArgumentError(
      absl::StrCat("offloaded packet refused: ", why));
}

// The length of the IP header before the transport header, checked against
// the packet; 0 when the packet does not carry `protocol` behind it.
size_t TransportOffset(const VirtioNetHeader& header, const uint8_t* bytes,
                       size_t size, uint8_t protocol) {
  const uint8_t version = bytes[0] >> 4;
  if (version == 4) {
    if (size < kIPv4HeaderSize || bytes[9] != protocol) return 0;
    const size_t ihl = static_cast<size_t>(bytes[0] & 0x0f) * 4;
    if (ihl < kIPv4HeaderSize) return 0;
    // The kernel's checksum start, when it gives one, must agree.
    if ((header.flags & kVirtioNetNeedsChecksum) != 0 &&
        header.checksum_start != ihl)
      return 0;
    return ihl;
  }
  if (version == 6) {
    if (size < kIPv6HeaderSize) return 0;
    // Behind extension headers only the kernel's checksum start tells where
    // the transport header is.
    const size_t start = (header.flags & kVirtioNetNeedsChecksum) != 0
                             ? header.checksum_start
                             : kIPv6HeaderSize;
    if (start < kIPv6HeaderSize) return 0;
    if (start == kIPv6HeaderSize && bytes[6] != protocol) return 0;
    return start;
  }
  return 0;
}

}  // namespace

absl::StatusOr<OffloadedPacket> OffloadedPacket::Parse(
    const VirtioNetHeader& header, const uint8_t* bytes, size_t size) {
  OffloadedPacket packet(bytes, size);
  const uint8_t gso_type = header.gso_type & ~kVirtioNetGsoEcn;
  if (gso_type == kVirtioNetGsoNone) {
    if ((header.flags & kVirtioNetNeedsChecksum) == 0) return packet;
    const size_t field = size_t{header.checksum_start} + header.checksum_offset;
    if (field + 2 > size) return Refuse("checksum field outside the packet");
    packet.kind_ = Kind::kChecksum;
    packet.checksum_start_ = header.checksum_start;
    packet.checksum_field_ = field;
    return packet;
  }
  if (size == 0) return Refuse("empty");
  const uint8_t version = bytes[0] >> 4;
  size_t transport_header = 0;
  if (gso_type == kVirtioNetGsoTcpV4 || gso_type == kVirtioNetGsoTcpV6) {
    if (version != (gso_type == kVirtioNetGsoTcpV4 ? 4 : 6))
      return Refuse("TCP segmentation of another IP version");
    packet.kind_ = Kind::kTcp;
    packet.transport_offset_ =
        TransportOffset(header, bytes, size, IPPROTO_TCP);
    if (packet.transport_offset_ == 0 ||
        packet.transport_offset_ + kTcpHeaderSize > size)
      return Refuse("no TCP header");
    transport_header =
        static_cast<size_t>(bytes[packet.transport_offset_ + 12] >> 4) * 4;
    if (transport_header < kTcpHeaderSize)
      return Refuse("TCP header too short");
  } else if (gso_type == kVirtioNetGsoUdpL4) {
    packet.kind_ = Kind::kUdp;
    packet.transport_offset_ =
        TransportOffset(header, bytes, size, IPPROTO_UDP);
    if (packet.transport_offset_ == 0) return Refuse("no UDP header");
    transport_header = kUdpHeaderSize;
  } else {
    return Refuse(absl::StrCat("segmentation kind ", gso_type));
  }
  packet.header_length_ = packet.transport_offset_ + transport_header;
  if (packet.header_length_ > size) return Refuse("headers outside the packet");
  packet.gso_size_ = header.gso_size;
  if (packet.gso_size_ == 0 ||
      packet.header_length_ + packet.gso_size_ > kMaxIpLength)
    return Refuse(absl::StrCat("segment size ", header.gso_size));
  const size_t payload = size - packet.header_length_;
  packet.count_ =
      std::max<size_t>(1, (payload + packet.gso_size_ - 1) / packet.gso_size_);
  return packet;
}

size_t OffloadedPacket::PayloadSize(size_t index) const {
  const size_t payload = size_ - header_length_;
  return std::min(gso_size_, payload - PayloadOffset(index));
}

size_t OffloadedPacket::segment_size(size_t index) const {
  if (kind_ == Kind::kAsIs || kind_ == Kind::kChecksum) return size_;
  return header_length_ + PayloadSize(index);
}

void OffloadedPacket::WriteSegment(size_t index, uint8_t* out) const {
  if (kind_ == Kind::kAsIs || kind_ == Kind::kChecksum) {
    std::memcpy(out, bytes_, size_);
    if (kind_ == Kind::kChecksum) {
      // The field holds the pseudo-header's sum already: the sum over the
      // whole range completes it. A UDP checksum of 0 would mean "none".
      const uint16_t field = ChecksumField(
          ChecksumAdd(0, out + checksum_start_, size_ - checksum_start_));
      StoreBigEndian16(out + checksum_field_, field == 0 ? 0xffff : field);
    }
    return;
  }
  const size_t payload = PayloadSize(index);
  const size_t total = header_length_ + payload;
  std::memcpy(out, bytes_, header_length_);
  // The payload's share of the transport checksum is taken as it is copied.
  const uint64_t payload_sum =
      ChecksumCopy(0, out + header_length_,
                   bytes_ + header_length_ + PayloadOffset(index), payload);

  // IP: each segment's own length; IPv4 identifications count up from the
  // super-packet's, as the kernel's own segmentation does.
  if (out[0] >> 4 == 4) {
    StoreBigEndian16(out + 2, static_cast<uint16_t>(total));
    StoreBigEndian16(out + 4,
                     static_cast<uint16_t>(LoadBigEndian16(out + 4) + index));
    out[10] = 0;
    out[11] = 0;
    StoreBigEndian16(out + 10,
                     ChecksumField(ChecksumAdd(0, out, transport_offset_)));
  } else {
    StoreBigEndian16(out + 4, static_cast<uint16_t>(total - kIPv6HeaderSize));
  }

  uint8_t* const transport = out + transport_offset_;
  const size_t transport_length = total - transport_offset_;
  uint8_t protocol;
  uint8_t* checksum;
  if (kind_ == Kind::kTcp) {
    protocol = IPPROTO_TCP;
    StoreBigEndian32(transport + 4,
                     static_cast<uint32_t>(LoadBigEndian32(transport + 4) +
                                           PayloadOffset(index)));
    // FIN and PSH end the data, so only the last segment keeps them; CWR
    // answers one congestion signal, so only the first.
    uint8_t flags = transport[13];
    if (index + 1 < count_) flags &= ~(kTcpFin | kTcpPsh);
    if (index > 0) flags &= ~kTcpCwr;
    transport[13] = flags;
    checksum = transport + kTcpChecksumOffset;
  } else {
    protocol = IPPROTO_UDP;
    StoreBigEndian16(transport + 4, static_cast<uint16_t>(transport_length));
    checksum = transport + kUdpChecksumOffset;
  }
  checksum[0] = 0;
  checksum[1] = 0;
  const uint16_t field = ChecksumField(ChecksumAdd(
      ChecksumAddPseudoHeader(payload_sum, out, protocol, transport_length),
      transport, header_length_ - transport_offset_));
  StoreBigEndian16(checksum,
                   field == 0 && protocol == IPPROTO_UDP ? 0xffff : field);
}

}  // namespace platform
