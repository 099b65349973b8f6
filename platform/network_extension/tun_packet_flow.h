#ifndef PLATFORM_NETWORK_EXTENSION_TUN_PACKET_FLOW_H_
#define PLATFORM_NETWORK_EXTENSION_TUN_PACKET_FLOW_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "base/synchronization/mutex.h"
#include "platform/network_extension/loop_checker.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/poll_loop.h"
#include "platform/network_extension/tcp_segment_coalescer.h"

namespace platform {

// The packet flow of a real tunnel: a Linux TUN device (IFF_TUN, no packet
// information header). A read takes the packets the device has queued, up to a
// batch limit, in one completion; each packet's family comes from its IP
// version.
//
// Where the kernel offers them, the device runs with segmentation and checksum
// offloads (a virtio-net header before every packet): the kernel hands over
// TCP and UDP super-packets of up to 64 KiB and packets whose transport
// checksum it left undone, which the flow cuts into packets of the wire's size
// with complete checksums before they reach the reader, so that readers see
// the same packets as without offloads. Writes join consecutive in-order TCP
// segments of one flow into one super-packet the kernel takes whole
// (TcpSegmentCoalescer), and write every other packet as it is. Without
// offloads each packet is one read(2) and one write(2).
//
// Releasing the last reference inside a read completion is fine: the flow goes
// once the completion returns.
class TunPacketFlow final : public PacketTunnelFlow {
 public:
  // At most this many packets go into one read completion.
  static constexpr size_t kMaxPacketsPerRead = 128;

  // Creates a TUN device (named `requested_name`, or as the kernel picks when
  // empty), with offloads where the kernel has them. Needs CAP_NET_ADMIN.
  static absl::StatusOr<std::shared_ptr<TunPacketFlow>> Open(
      const std::string& requested_name = "");
  // Takes ownership of an open TUN descriptor; `virtio_net_header` says that it
  // was opened with IFF_VNET_HDR (a virtio-net header before every packet, both
  // ways).
  static std::shared_ptr<TunPacketFlow> Adopt(int fd,
                                              std::string interface_name,
                                              bool virtio_net_header = false);
  ~TunPacketFlow() override;

  const std::string& interface_name() const { return interface_name_; }
  // The offloads the kernel agreed to (kTunOffload* bits); 0 without.
  unsigned offloads() const { return offloads_; }

  void ReadPacketObjects(ReadCompletion completion) override;
  bool WritePacketObjects(absl::Span<const Packet> packets) override;

  absl::string_view class_name() const override { return "TunPacketFlow"; }
  std::string description() const override;

 private:
  // The packets of one read batch are kept side by side in one buffer, which
  // the batch's Data values share.
  static constexpr size_t kArenaSize = 256 * 1024;
  struct Arena {
    uint8_t bytes[kArenaSize];
    size_t used = 0;
  };

  TunPacketFlow(int fd, std::string interface_name, bool virtio_net_header,
                unsigned offloads);
  // Open's and Adopt's end: the flow, owned by a shared pointer that self_
  // follows.
  static std::shared_ptr<TunPacketFlow> Make(int fd, std::string interface_name,
                                             bool virtio_net_header,
                                             unsigned offloads);
  // A loop callback that runs `step` holding the flow, or nothing once the
  // flow is gone.
  std::function<void()> Holding(void (TunPacketFlow::*step)());
  void UpdateWatch() ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  void OnReadable() ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  // Reads what the device holds into the next batch, up to its limit.
  void Stage() ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  // Fill `batch` from the device, in the arena.
  void ReadPlainPackets(std::vector<Packet>& batch)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  void ReadOffloadedPackets(std::vector<Packet>& batch)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  // Adds the packet of `size` bytes at `slot`, the arena's next free bytes.
  void Keep(std::vector<Packet>& batch, uint8_t* slot, size_t size)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_loop_);
  bool WriteOffloaded(absl::Span<const Packet> packets);

  const int fd_;
  const std::string interface_name_;
  const bool virtio_net_header_;
  const unsigned offloads_;
  const std::unique_ptr<PollLoop> loop_;
  const LoopChecker on_loop_{*loop_};
  // What the loop's callbacks hold the flow by while they run, so that a
  // reader letting go of it inside a completion frees it only once the
  // callback is done with it. Set by Make, before anyone else has the flow.
  std::weak_ptr<TunPacketFlow> self_;
  base::Mutex mu_;
  std::deque<ReadCompletion> reads_ ABSL_GUARDED_BY(mu_);

  // The next batch, read ahead, in arena_.
  std::vector<Packet> staged_ ABSL_GUARDED_BY(on_loop_);
  std::shared_ptr<Arena> arena_ ABSL_GUARDED_BY(on_loop_);
  std::unique_ptr<uint8_t[]> scratch_ ABSL_GUARDED_BY(on_loop_);
  // A read that did not fit the last batch, which opens the next one: a packet,
  // or with offloads a super-packet with its header, of which the packets from
  // carry_segment_ on are still to be delivered.
  std::string carry_ ABSL_GUARDED_BY(on_loop_);
  size_t carry_segment_ ABSL_GUARDED_BY(on_loop_) = 0;

  // Writers may come from several threads at once; the coalescer's plan is
  // one write's.
  base::Mutex write_mu_;
  TcpSegmentCoalescer coalescer_ ABSL_GUARDED_BY(write_mu_);
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_TUN_PACKET_FLOW_H_
