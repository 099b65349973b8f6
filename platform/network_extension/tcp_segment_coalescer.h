#ifndef PLATFORM_NETWORK_EXTENSION_TCP_SEGMENT_COALESCER_H_
#define PLATFORM_NETWORK_EXTENSION_TCP_SEGMENT_COALESCER_H_

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "absl/types/span.h"
#include "platform/network_extension/packet.h"
#include "platform/network_extension/virtio_net_header.h"

namespace platform {

// Plans the writes of a batch of IP packets to a TUN device with offloads on:
// consecutive in-order TCP segments of one flow become one super-packet, which
// the kernel takes whole (with a virtio-net header saying how to cut it, should
// it forward the packet), and every other packet is written as it is.
//
// Segments join a run only where the kernel's own receive-side coalescing
// would join them: same addresses, ports and IP and TCP header fields but for
// lengths, identification and checksums; data following on in sequence; equal
// payload sizes but for a shorter last one; acknowledgement set and no SYN,
// RST, URG or CWR; a PSH or FIN ends the run. Segments whose IP or TCP
// checksum is wrong never join, so the kernel still drops them. Packets of one
// flow keep their order; runs are written in the order their first packets
// came.
//
// One instance serves one writer at a time; its buffers are reused from batch
// to batch.
class TcpSegmentCoalescer {
 public:
  // At most this many segments go into one write.
  static constexpr size_t kMaxSegmentsPerWrite = 128;

  // Plans the writes of `packets`, which must outlive the use of the plan.
  void Plan(absl::Span<const Packet> packets);

  size_t write_count() const { return runs_.size(); }
  // The bytes of write `index`, to hand to writev(2) (valid until the next
  // call): a virtio-net header, then for a run the rewritten IP and TCP
  // headers and each segment's payload, else the packet's bytes.
  absl::Span<const iovec> WriteVectors(size_t index);
  // The packets of write `index`, by their position in the batch, in order.
  absl::Span<const uint32_t> WritePackets(size_t index) const;

 private:
  // What planning learned of one packet.
  struct Segment {
    bool tcp = false;       // a TCP segment whose flow is known
    bool joinable = false;  // may be part of a run
    size_t transport_offset = 0;
    size_t header_length = 0;  // IP and TCP headers
    size_t payload = 0;
  };
  struct Run {
    uint32_t head = 0;
    uint32_t tail = 0;
    uint32_t count = 0;
    size_t payload = 0;   // of all its segments
    size_t gso_size = 0;  // the first segment's payload
    bool open = false;    // may still grow
  };

  Segment Inspect(const Packet& packet) const;
  bool SameFlow(uint32_t a, uint32_t b) const;
  bool Follows(const Run& run, uint32_t candidate) const;
  void StartRun(uint32_t packet);
  void Close(size_t open_index);

  absl::Span<const Packet> packets_;
  std::vector<Segment> segments_;
  std::vector<Run> runs_;
  std::vector<uint32_t> next_;     // the packet after each one in its run
  std::vector<uint32_t> open_;     // runs that may grow
  std::vector<uint32_t> members_;  // the runs' packets, run after run
  std::vector<uint32_t> members_start_;
  std::vector<iovec> vectors_;
  // A virtio-net header and the largest IP and TCP headers.
  uint8_t header_[kVirtioNetHeaderSize + 60 + 60];
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_TCP_SEGMENT_COALESCER_H_
