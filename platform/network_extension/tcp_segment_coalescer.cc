#include "platform/network_extension/tcp_segment_coalescer.h"

#include <netinet/in.h>

#include <cstring>

#include "platform/network_extension/internet_checksum.h"
#include "platform/network_extension/ip_header_layout.h"

namespace platform {
namespace {

bool IsIPv4(const uint8_t* ip) { return ip[0] >> 4 == 4; }

}  // namespace

TcpSegmentCoalescer::Segment TcpSegmentCoalescer::Inspect(
    const Packet& packet) const {
  Segment segment;
  const uint8_t* const ip = packet.data().bytes();
  const size_t size = packet.data().size();
  if (size == 0) return segment;
  bool header_sound;
  if (IsIPv4(ip)) {
    if (size < kIPv4HeaderSize || ip[9] != IPPROTO_TCP) return segment;
    segment.transport_offset = static_cast<size_t>(ip[0] & 0x0f) * 4;
    // Fragments carry no ports (or not all of the segment).
    const bool fragment = (ip[6] & 0x3f) != 0 || ip[7] != 0;
    if (segment.transport_offset < kIPv4HeaderSize || fragment ||
        LoadBigEndian16(ip + 2) != size)
      return segment;
    // Options would have to match too; the kernel never joins such packets.
    header_sound = segment.transport_offset == kIPv4HeaderSize &&
                   ChecksumFold(ChecksumAdd(0, ip, kIPv4HeaderSize)) == 0xffff;
  } else if (ip[0] >> 4 == 6) {
    // Extension headers hide the ports: such packets stay as they are.
    if (size < kIPv6HeaderSize || ip[6] != IPPROTO_TCP ||
        LoadBigEndian16(ip + 4) != size - kIPv6HeaderSize)
      return segment;
    segment.transport_offset = kIPv6HeaderSize;
    header_sound = true;
  } else {
    return segment;
  }
  const uint8_t* const tcp = ip + segment.transport_offset;
  if (segment.transport_offset + kTcpHeaderSize > size) return segment;
  const size_t tcp_header = static_cast<size_t>(tcp[12] >> 4) * 4;
  segment.header_length = segment.transport_offset + tcp_header;
  if (tcp_header < kTcpHeaderSize || segment.header_length > size)
    return segment;
  segment.tcp = true;
  segment.payload = size - segment.header_length;
  const uint8_t flags = tcp[13];
  if (!header_sound || segment.payload == 0 || (flags & kTcpAck) == 0 ||
      (flags & (kTcpSyn | kTcpRst | kTcpUrg | kTcpCwr)) != 0)
    return segment;
  // A segment with a wrong checksum must reach the kernel as it is, to be
  // dropped there: in a run the kernel would trust the sum it is given.
  const size_t transport_length = size - segment.transport_offset;
  segment.joinable =
      ChecksumFold(ChecksumAdd(
          ChecksumAddPseudoHeader(0, ip, IPPROTO_TCP, transport_length), tcp,
          transport_length)) == 0xffff;
  return segment;
}

bool TcpSegmentCoalescer::SameFlow(uint32_t a, uint32_t b) const {
  const uint8_t* const x = packets_[a].data().bytes();
  const uint8_t* const y = packets_[b].data().bytes();
  if (x[0] >> 4 != y[0] >> 4) return false;
  const bool four = IsIPv4(x);
  // Addresses, then ports.
  const size_t from = four ? 12 : 8;
  const size_t length = four ? 8 : 32;
  return std::memcmp(x + from, y + from, length) == 0 &&
         std::memcmp(x + segments_[a].transport_offset,
                     y + segments_[b].transport_offset, 4) == 0;
}

bool TcpSegmentCoalescer::Follows(const Run& run, uint32_t candidate) const {
  const Segment& last = segments_[run.tail];
  const Segment& next = segments_[candidate];
  if (!next.joinable || last.header_length != next.header_length ||
      last.payload != run.gso_size || next.payload > run.gso_size ||
      run.count >= kMaxSegmentsPerWrite)
    return false;
  const uint8_t* const x = packets_[run.tail].data().bytes();
  const uint8_t* const y = packets_[candidate].data().bytes();
  if (IsIPv4(x)) {
    // Type of service, don't-fragment and time to live alike; without
    // don't-fragment the identifications count up, as the kernel would cut.
    const bool dont_fragment = (x[6] & 0x40) != 0;
    if (x[1] != y[1] || x[8] != y[8] || (x[6] & 0x40) != (y[6] & 0x40) ||
        (!dont_fragment && static_cast<uint16_t>(LoadBigEndian16(x + 4) + 1) !=
                               LoadBigEndian16(y + 4)))
      return false;
    if (next.header_length + run.payload + next.payload > kMaxIpLength)
      return false;
  } else {
    // Traffic class, flow label and hop limit alike.
    if (std::memcmp(x, y, 4) != 0 || x[7] != y[7]) return false;
    if (next.header_length - kIPv6HeaderSize + run.payload + next.payload >
        kMaxIpLength)
      return false;
  }
  const uint8_t* const a = x + last.transport_offset;
  const uint8_t* const b = y + next.transport_offset;
  // Acknowledgement, window and options alike, flags too but for the PSH or
  // FIN that ends the run, and the data following on.
  return std::memcmp(a + 8, b + 8, 4) == 0 &&
         std::memcmp(a + 14, b + 14, 2) == 0 &&
         (b[13] & ~(kTcpPsh | kTcpFin)) == a[13] &&
         std::memcmp(a + kTcpHeaderSize, b + kTcpHeaderSize,
                     last.header_length - last.transport_offset -
                         kTcpHeaderSize) == 0 &&
         LoadBigEndian32(a + 4) + static_cast<uint32_t>(last.payload) ==
             LoadBigEndian32(b + 4);
}

void TcpSegmentCoalescer::StartRun(uint32_t packet) {
  Run run;
  run.head = packet;
  run.tail = packet;
  run.count = 1;
  run.payload = segments_[packet].payload;
  run.gso_size = run.payload;
  // A run grows from a joinable segment that does not end the data. Only a
  // joinable packet is known to hold TCP flags: any other may be too short.
  const Segment& segment = segments_[packet];
  run.open = segment.joinable &&
             (packets_[packet].data().bytes()[segment.transport_offset + 13] &
              (kTcpPsh | kTcpFin)) == 0;
  if (run.open) open_.push_back(static_cast<uint32_t>(runs_.size()));
  runs_.push_back(run);
}

void TcpSegmentCoalescer::Close(size_t open_index) {
  runs_[open_[open_index]].open = false;
  open_[open_index] = open_.back();
  open_.pop_back();
}

void TcpSegmentCoalescer::Plan(absl::Span<const Packet> packets) {
  packets_ = packets;
  segments_.clear();
  runs_.clear();
  open_.clear();
  next_.assign(packets.size(), 0);
  for (const Packet& packet : packets) segments_.push_back(Inspect(packet));

  for (uint32_t i = 0; i < packets.size(); ++i) {
    if (!segments_[i].tcp) {
      StartRun(i);
      continue;
    }
    // The open run of this packet's flow, if any: it takes the packet, or
    // ends here, so that nothing of the flow is written before this packet.
    size_t found = open_.size();
    for (size_t k = 0; k < open_.size(); ++k) {
      if (SameFlow(runs_[open_[k]].tail, i)) {
        found = k;
        break;
      }
    }
    if (found < open_.size()) {
      Run& run = runs_[open_[found]];
      if (Follows(run, i)) {
        next_[run.tail] = i;
        run.tail = i;
        ++run.count;
        run.payload += segments_[i].payload;
        const uint8_t flags =
            packets[i].data().bytes()[segments_[i].transport_offset + 13];
        // A shorter segment or a PSH or FIN is the run's last.
        if (segments_[i].payload < run.gso_size ||
            (flags & (kTcpPsh | kTcpFin)) != 0)
          Close(found);
        continue;
      }
      Close(found);
    }
    StartRun(i);
  }

  members_.clear();
  members_start_.clear();
  for (const Run& run : runs_) {
    members_start_.push_back(static_cast<uint32_t>(members_.size()));
    uint32_t packet = run.head;
    for (uint32_t k = 0; k < run.count; ++k) {
      members_.push_back(packet);
      packet = next_[packet];
    }
  }
  members_start_.push_back(static_cast<uint32_t>(members_.size()));
}

absl::Span<const uint32_t> TcpSegmentCoalescer::WritePackets(
    size_t index) const {
  return absl::MakeConstSpan(members_).subspan(
      members_start_[index], members_start_[index + 1] - members_start_[index]);
}

absl::Span<const iovec> TcpSegmentCoalescer::WriteVectors(size_t index) {
  const Run& run = runs_[index];
  vectors_.clear();
  if (run.count == 1) {
    const Data& data = packets_[run.head].data();
    vectors_.push_back({const_cast<uint8_t*>(kPlainVirtioNetHeader),
                        sizeof(kPlainVirtioNetHeader)});
    vectors_.push_back({const_cast<uint8_t*>(data.bytes()), data.size()});
    return vectors_;
  }
  const Segment& first = segments_[run.head];
  const size_t headers = first.header_length;
  uint8_t* const ip = header_ + kVirtioNetHeaderSize;
  std::memcpy(ip, packets_[run.head].data().bytes(), headers);
  const size_t total = headers + run.payload;
  const bool four = IsIPv4(ip);
  if (four) {
    StoreBigEndian16(ip + 2, static_cast<uint16_t>(total));
    ip[10] = 0;
    ip[11] = 0;
    StoreBigEndian16(ip + 10,
                     ChecksumField(ChecksumAdd(0, ip, first.transport_offset)));
  } else {
    StoreBigEndian16(ip + 4, static_cast<uint16_t>(total - kIPv6HeaderSize));
  }
  uint8_t* const tcp = ip + first.transport_offset;
  const uint8_t* const last_tcp =
      packets_[run.tail].data().bytes() + segments_[run.tail].transport_offset;
  tcp[13] |= last_tcp[13] & (kTcpPsh | kTcpFin);
  // Left to the kernel: the field holds the pseudo-header's sum, and the
  // header says where the whole sum goes.
  const uint16_t pseudo = ChecksumFold(ChecksumAddPseudoHeader(
      0, ip, IPPROTO_TCP, total - first.transport_offset));
  StoreBigEndian16(tcp + kTcpChecksumOffset, pseudo);

  VirtioNetHeader header;
  header.flags = kVirtioNetNeedsChecksum;
  header.gso_type = four ? kVirtioNetGsoTcpV4 : kVirtioNetGsoTcpV6;
  header.header_length = static_cast<uint16_t>(headers);
  header.gso_size = static_cast<uint16_t>(run.gso_size);
  header.checksum_start = static_cast<uint16_t>(first.transport_offset);
  header.checksum_offset = kTcpChecksumOffset;
  StoreVirtioNetHeader(header, header_);

  vectors_.push_back({header_, kVirtioNetHeaderSize + headers});
  for (uint32_t packet : WritePackets(index)) {
    const Data& data = packets_[packet].data();
    vectors_.push_back(
        {const_cast<uint8_t*>(data.bytes()) + headers, data.size() - headers});
  }
  return vectors_;
}

}  // namespace platform
