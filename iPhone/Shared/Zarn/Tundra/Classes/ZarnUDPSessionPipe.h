#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNUDPSESSIONPIPE_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNUDPSESSIONPIPE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnObservedUDPSessionState.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/value.h"
#include "platform/network_extension/udp_session.h"
#include "privacy/net/tundra/datapath/packet.h"
#include "privacy/net/tundra/datapath/packet_pipe.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"

// Does the work of ZarnUDPSessionPipe over one UDP session to the egress. Lives
// in a std::shared_ptr: the session's callbacks hold it weakly.
//
// Writes go through a serial writer queue, one batch at a time, each waiting at
// most 5 s for its completion; a write whose completion has been pending for
// more than 5 s makes later writes fail. Time-outs run on the dispatch clock
// current at construction (platform::DefaultClock()).
class ZarnUDPSessionPipeWrapper
    : public std::enable_shared_from_this<ZarnUDPSessionPipeWrapper> {
 public:
  static constexpr absl::Duration kStateWaitTimeout = absl::Seconds(60);
  static constexpr absl::Duration kWriteTimeout = absl::Seconds(5);
  static constexpr double kPendingWriteLimitSeconds = 5.0;
  static constexpr char kWriterQueueLabel[] =
      "com.vantor.zarn.udp-session-writer";
  static constexpr size_t kMaxDatagramsPerRead = 128;

  // initWithUDPSession:protocol:. Observes the session's `hasBetterPath` and
  // `state`; every received datagram is stamped with `protocol`. A null
  // session is inert: it is invalid, delivers nothing and refuses writes.
  static std::shared_ptr<ZarnUDPSessionPipeWrapper> initWithUDPSession(
      std::shared_ptr<platform::UDPSession> session,
      privacy::tundra::IPProtocol protocol);
  // Stops observing the session.
  ~ZarnUDPSessionPipeWrapper();

  // Wait (60 s) for the session to become ready or cancelled.
  absl::Status waitForReady();
  absl::Status waitForCancellation();

  // Installs the session's read handler: batches of up to 128 datagrams reach
  // `handler` with the wrapper's lock held. A read error reaches it once, then
  // the session is cancelled; so is it when the handler answers false.
  void readPackets(privacy::tundra::PacketPipe::ReadHandler handler);
  // Hands the batch to the writer queue and waits for that task. Refuses a
  // failed, cancelled or invalid session and a write pending for too long;
  // otherwise OK, whatever becomes of the write (see the counters).
  absl::Status writePackets(privacy::tundra::PacketBatch packets);
  // Stops delivery and cancels the session, then waits for the cancellation.
  void close();

  // "ZarnUDPSessionPipe[0x...](session=<session>, stopped=NO)"
  std::string description() const;
  void getDebugInfo(privacy::tundra::PacketPipeDebugInfo* debugInfo) const;

  ZarnUDPSessionPipeWrapper(std::shared_ptr<platform::UDPSession> session,
                            privacy::tundra::IPProtocol protocol);

 private:
  void observeSession();
  absl::Status waitForState(privacy::tundra::ZarnUDPSessionWaitGoal goal);
  void writeOnQueue(privacy::tundra::PacketBatch& packets);
  // Lowers the pending write's start to `now` unless an older one is pending.
  void noteWriteStarted(double now);

  const std::shared_ptr<platform::UDPSession> session_;
  const privacy::tundra::IPProtocol protocol_;
  const std::shared_ptr<platform::SerialQueue> writeQueue_;
  platform::Clock& clock_;

  // Guards setting `stopped_`, the session cancel of close() and every call of
  // the read handler. `stopped_` itself is atomic so that description() can
  // read it from inside a handler, where the lock is held already.
  base::Mutex lock_;
  std::atomic<bool> stopped_{false};

  // Set by the session observer, waited on by the ready (and cancel) waits.
  privacy::tundra::ZarnObservedUDPSessionState sessionState_;

  std::atomic<int64_t> writesStarted_{0};
  std::atomic<int64_t> writesCompleted_{0};
  std::atomic<int64_t> writeErrors_{0};
  // Seconds since the reference date (on the wrapper's clock) at which the
  // oldest write not yet completed started; the distant future when none is.
  std::atomic<double> lastWriteStartTime_;
};

namespace privacy::tundra {

// The network side of the portable data path: a PacketPipe over a UDP session
// to the egress. Made by the VPN service's CreateNetworkPipe.
class ZarnUDPSessionPipe : public PacketPipe {
 public:
  ZarnUDPSessionPipe(std::shared_ptr<platform::UDPSession> session,
                     IPProtocol protocol);
  ~ZarnUDPSessionPipe() override;

  absl::Status WritePackets(PacketBatch packets) override;
  void ReadPackets(ReadHandler handler) override;
  // Unimplemented: the session has no file descriptor to hand out.
  absl::StatusOr<int> GetFd() const override;
  // Unimplemented: a session's reading cannot be stopped, only closed.
  absl::Status StopReadingPackets() override;
  void Close() override;
  std::string DebugString() override;
  void GetDebugInfo(PacketPipeDebugInfo* debug_info) override;

  // Waits (60 s) for the session to become ready.
  absl::Status WaitForReady();

 private:
  std::shared_ptr<ZarnUDPSessionPipeWrapper> wrapper_;
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNUDPSESSIONPIPE_H_
