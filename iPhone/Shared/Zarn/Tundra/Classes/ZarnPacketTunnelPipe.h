#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPACKETTUNNELPIPE_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPACKETTUNNELPIPE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/synchronization/mutex.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "privacy/net/tundra/datapath/packet.h"
#include "privacy/net/tundra/datapath/packet_pipe.h"

// Does the work of ZarnPacketTunnelPipe over the tunnel's packet flow. Lives in
// a std::shared_ptr: the flow's read completions hold it weakly.
class ZarnPacketTunnelPipeWrapper
    : public std::enable_shared_from_this<ZarnPacketTunnelPipeWrapper> {
 public:
  // initWithTunnelFlow:. A null flow delivers nothing and refuses writes.
  static std::shared_ptr<ZarnPacketTunnelPipeWrapper> initWithTunnelFlow(
      std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow);

  // Starts a read loop delivering every batch to `handler`, with the wrapper's
  // lock held during each call. A loop already running is cancelled first
  // (with a warning).
  void readPackets(privacy::tundra::PacketPipe::ReadHandler handler);
  // Cancels the running loop. When it returns no handler call is in progress
  // and none starts for that loop.
  void stopReadingPackets();
  // Writes the batch to the flow as views of the packets' bytes; Unknown
  // "Unable to write packets: <errno text>" when the flow refuses it.
  absl::Status writePackets(privacy::tundra::PacketBatch packets);
  // "ZarnPacketTunnelPipe(flow=<flow>)"
  std::string description() const;

  explicit ZarnPacketTunnelPipeWrapper(
      std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow)
      : packetTunnelFlow_(std::move(packetTunnelFlow)) {}

 private:
  // Identifies one read loop; 0 is none.
  using ReadLoopId = uint64_t;

  void readPacketsRecursively(privacy::tundra::PacketPipe::ReadHandler handler,
                              ReadLoopId loop);

  const std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow_;
  // Guards the current loop and every call of a read handler.
  base::Mutex lock_;
  // The loop that delivers; every other one is cancelled and ends at its next
  // batch. A loop whose handler answered false stays current, so that the
  // next readPackets warns.
  ReadLoopId currentReadLoop_ ABSL_GUARDED_BY(lock_) = 0;
  ReadLoopId lastReadLoop_ ABSL_GUARDED_BY(lock_) = 0;
};

namespace privacy::tundra {

// The device side of the portable data path: a PacketPipe over the tunnel's
// packet flow. Made by the VPN service's CreateTunnel and owned by it.
class ZarnPacketTunnelPipe : public PacketPipe {
 public:
  explicit ZarnPacketTunnelPipe(
      std::shared_ptr<platform::PacketTunnelFlow> packetTunnelFlow);
  ~ZarnPacketTunnelPipe() override;
  ZarnPacketTunnelPipe(ZarnPacketTunnelPipe&&) = default;
  ZarnPacketTunnelPipe& operator=(ZarnPacketTunnelPipe&&) = default;

  absl::Status WritePackets(PacketBatch packets) override;
  void ReadPackets(ReadHandler handler) override;
  // Unimplemented: the flow has no file descriptor.
  absl::StatusOr<int> GetFd() const override;
  // Always OK.
  absl::Status StopReadingPackets() override;
  void Close() override;
  std::string DebugString() override;

 private:
  std::shared_ptr<ZarnPacketTunnelPipeWrapper> wrapper_;
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPACKETTUNNELPIPE_H_
