#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IN_MEMORY_PACKET_PIPE_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IN_MEMORY_PACKET_PIPE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath/packet_pipe.h"

namespace privacy::tundra::datapath::testing {

// A PacketPipe in memory for tests. The test (or a fake peer) hands it received
// batches with Deliver, on any thread; the pipe calls its handler there,
// holding its own lock, so deliveries are serialised with StopReadingPackets
// and Close as the pipe contract demands. Written packets are copied and then
// destroyed.
class InMemoryPacketPipe : public PacketPipe {
 public:
  struct Written {
    std::string bytes;
    IPProtocol protocol;
  };
  // Called with each written batch's copies, after they were recorded, outside
  // the pipe's lock.
  using WriteHook = std::function<void(const std::vector<Written>&)>;

  explicit InMemoryPacketPipe(std::string name);
  ~InMemoryPacketPipe() override;

  absl::Status WritePackets(PacketBatch packets) override;
  void ReadPackets(ReadHandler handler) override;
  absl::StatusOr<int> GetFd() const override;
  absl::Status StopReadingPackets() override;
  void Close() override;
  std::string DebugString() override;
  void GetDebugInfo(PacketPipeDebugInfo* debug_info) override;

  // Hands |packets| to the handler with |status|. Returns the handler's answer,
  // or nothing when no handler is reading (none given, delivery ended, stopped
  // or closed).
  std::optional<bool> Deliver(absl::Status status, PacketBatch packets);
  // Delivers unowned copies of |payloads| as one OK batch.
  std::optional<bool> DeliverBytes(const std::vector<std::string>& payloads,
                                   IPProtocol protocol = IPProtocol::kUnknown);

  // Makes every later WritePackets fail with |status| (OK to succeed again).
  void SetWriteStatus(absl::Status status);
  // Makes StopReadingPackets answer |status|; a failure leaves the handler in
  // place.
  void SetStopReadingStatus(absl::Status status);
  void SetWriteHook(WriteHook hook);

  std::vector<std::vector<Written>> written_batches() const;
  std::vector<Written> written() const;
  bool reading() const;
  int stop_reading_calls() const;
  int close_calls() const;
  // Blocks until |count| packets were written in all, or |timeout| passed (a
  // safety net, not a timing check).
  bool WaitForWritten(size_t count, absl::Duration timeout);

 private:
  const std::string name_;
  // Held while the handler runs.
  mutable absl::Mutex delivery_mutex_ ABSL_ACQUIRED_BEFORE(mutex_);
  ReadHandler handler_ ABSL_GUARDED_BY(delivery_mutex_);

  mutable absl::Mutex mutex_;
  absl::CondVar written_changed_;
  absl::Status write_status_ ABSL_GUARDED_BY(mutex_);
  absl::Status stop_reading_status_ ABSL_GUARDED_BY(mutex_);
  WriteHook write_hook_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::vector<Written>> written_ ABSL_GUARDED_BY(mutex_);
  size_t written_count_ ABSL_GUARDED_BY(mutex_) = 0;
  int64_t writes_started_ ABSL_GUARDED_BY(mutex_) = 0;
  int64_t writes_completed_ ABSL_GUARDED_BY(mutex_) = 0;
  int64_t write_errors_ ABSL_GUARDED_BY(mutex_) = 0;
  int stop_reading_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  int close_calls_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace privacy::tundra::datapath::testing

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IN_MEMORY_PACKET_PIPE_H_
