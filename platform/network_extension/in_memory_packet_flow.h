#ifndef PLATFORM_NETWORK_EXTENSION_IN_MEMORY_PACKET_FLOW_H_
#define PLATFORM_NETWORK_EXTENSION_IN_MEMORY_PACKET_FLOW_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/network_extension/packet_tunnel_flow.h"

namespace platform {

// A packet flow in memory, for tests and benchmarks: the test plays the device.
// Batches it sends satisfy reads one batch per read (an empty batch too);
// packets written to the flow are kept for the test to take, and writes can be
// made to fail. Read completions run on the flow's own serial queue.
class InMemoryPacketFlow final : public PacketTunnelFlow {
 public:
  static std::shared_ptr<InMemoryPacketFlow> Create();

  void ReadPacketObjects(ReadCompletion completion) override;
  bool WritePacketObjects(absl::Span<const Packet> packets) override;

  absl::string_view class_name() const override { return "InMemoryPacketFlow"; }

  // The device sends `batch`: it answers the oldest outstanding read, or the
  // next read to come.
  void SendOutbound(std::vector<Packet> batch);
  // Reads waiting for a batch.
  size_t pending_reads() const;

  // Packets written so far (copies), taken out of the flow.
  std::vector<Packet> TakeWrittenPackets();
  // Total packets and write calls accepted; counted even when packets are not
  // kept.
  uint64_t packets_written() const;
  uint64_t write_calls() const;
  // Whether written packets are kept for TakeWrittenPackets (on by default;
  // benchmarks turn it off).
  void set_keep_written_packets(bool keep);

  // Make every write fail with `errno_value` (0: succeed again).
  void FailWrites(int errno_value);

  // Block in real time until the condition holds; false when `real_limit`
  // passed first (a test failure, never a test's way of sleeping).
  bool AwaitPendingReads(size_t count,
                         absl::Duration real_limit = absl::Seconds(30)) const;
  bool AwaitPacketsWritten(uint64_t count,
                           absl::Duration real_limit = absl::Seconds(30)) const;

 private:
  InMemoryPacketFlow();
  void DeliverLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::shared_ptr<SerialQueue> queue_;
  mutable base::Mutex mu_;
  mutable base::CondVar changed_;
  std::deque<ReadCompletion> reads_ ABSL_GUARDED_BY(mu_);
  std::deque<std::vector<Packet>> batches_ ABSL_GUARDED_BY(mu_);
  std::vector<Packet> written_ ABSL_GUARDED_BY(mu_);
  uint64_t packets_written_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t write_calls_ ABSL_GUARDED_BY(mu_) = 0;
  bool keep_written_ ABSL_GUARDED_BY(mu_) = true;
  int write_errno_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_IN_MEMORY_PACKET_FLOW_H_
