#ifndef PLATFORM_NETWORK_EXTENSION_TUN_PACKET_FLOW_H_
#define PLATFORM_NETWORK_EXTENSION_TUN_PACKET_FLOW_H_

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "absl/status/statusor.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/poll_loop.h"

namespace platform {

// The packet flow of a real tunnel: a Linux TUN device (IFF_TUN, no packet
// information header). A read takes the packets the device has queued, up to a
// batch limit, in one completion; each packet's family comes from its IP
// version. Writes hand each packet to the kernel with its own write(2).
class TunPacketFlow final : public PacketTunnelFlow {
 public:
  // At most this many packets go into one read completion.
  static constexpr size_t kMaxPacketsPerRead = 128;

  // Creates a TUN device (named `requested_name`, or as the kernel picks when
  // empty). Needs CAP_NET_ADMIN.
  static absl::StatusOr<std::shared_ptr<TunPacketFlow>> Open(
      const std::string& requested_name = "");
  // Takes ownership of an open TUN descriptor.
  static std::shared_ptr<TunPacketFlow> Adopt(int fd,
                                              std::string interface_name);
  ~TunPacketFlow() override;

  const std::string& interface_name() const { return interface_name_; }

  void ReadPacketObjects(ReadCompletion completion) override;
  bool WritePacketObjects(absl::Span<const Packet> packets) override;

  absl::string_view class_name() const override { return "TunPacketFlow"; }
  std::string description() const override;

 private:
  TunPacketFlow(int fd, std::string interface_name);
  void UpdateWatch();
  void OnReadable();

  const int fd_;
  const std::string interface_name_;
  std::unique_ptr<PollLoop> loop_;
  std::mutex mu_;
  std::deque<ReadCompletion> reads_;  // guarded by mu_
  static constexpr size_t kMaxPacketSize = 65535;
  // The packets of one read batch are kept side by side in one buffer, which
  // the batch's Data values share.
  static constexpr size_t kArenaSize = 256 * 1024;
  struct Arena {
    uint8_t bytes[kArenaSize];
    size_t used = 0;
  };
  // Loop thread only.
  std::shared_ptr<Arena> arena_;
  std::unique_ptr<uint8_t[]> scratch_;
  std::string carry_;  // a packet read that did not fit the last batch's arena
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_TUN_PACKET_FLOW_H_
