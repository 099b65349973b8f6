#ifndef PRIVACY_NET_TUNDRA_DATAPATH_PACKET_PIPE_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_PACKET_PIPE_H_

#include <functional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "privacy/net/tundra/datapath/packet.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"

namespace privacy::tundra {

// A source and sink of packet batches: the device's tunnel interface on one
// side of the data path, the UDP path to the egress on the other.
class PacketPipe {
 public:
  // Receives what the pipe reads. Contract:
  //  1. every batch read arrives with an OK status (a batch may hold many
  //  packets);
  //  2. a read failure arrives once, as a non-OK status with an empty batch,
  //  and nothing follows it;
  //  3. returning false ends delivery; nothing follows it either;
  //  4. calls are serialised with StopReadingPackets() and Close(): once either
  //  has returned, no call is running
  //     and none starts later. Owners rely on this to destroy what the handler
  //     touches right after stopping.
  using ReadHandler =
      std::function<bool(absl::Status status, PacketBatch packets)>;

  virtual ~PacketPipe() = default;

  // Sends every packet of |packets|, which the pipe takes over; each packet is
  // destroyed (releasing its owner) once written or dropped. A non-OK status
  // means that the pipe failed to write.
  virtual absl::Status WritePackets(PacketBatch packets) = 0;

  // Starts delivering received batches to |handler| under the contract above.
  virtual void ReadPackets(ReadHandler handler) = 0;

  // The file descriptor behind the pipe, where one exists.
  virtual absl::StatusOr<int> GetFd() const = 0;

  // Stops delivery. A pipe that cannot stop reading answers with an error and
  // keeps its state.
  virtual absl::Status StopReadingPackets() = 0;

  // Releases the pipe's underlying object; nothing more is delivered
  // afterwards.
  virtual void Close() = 0;

  // One-line description for logs.
  virtual std::string DebugString() = 0;

  // Fills the write counters of |debug_info| where the pipe counts them. The
  // default counts nothing.
  virtual void GetDebugInfo(PacketPipeDebugInfo* debug_info) {}
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_PACKET_PIPE_H_
