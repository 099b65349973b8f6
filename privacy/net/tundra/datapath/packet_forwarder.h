#ifndef PRIVACY_NET_TUNDRA_DATAPATH_PACKET_FORWARDER_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_PACKET_FORWARDER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "privacy/net/tundra/datapath/cryptor_interface.h"
#include "privacy/net/tundra/datapath/packet_pipe.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::datapath {

// The pump of the portable data path. Uplink: batches read from the tunnel pipe
// are sealed by the encryptor and written to the network pipe. Downlink:
// batches read from the network pipe are opened by the decryptor and written to
// the tunnel pipe. It owns nothing it works with; its owner is told of failures
// and of the first downlink delivery by tasks posted to a looper, never by
// direct calls, so the owner's reaction (which stops and destroys this
// forwarder) never runs inside a pipe's handler.
//
// Lifecycle: Start once, Stop once, then destroy. A stopped forwarder is never
// restarted.
class PacketForwarder {
 public:
  class NotificationInterface {
   public:
    virtual ~NotificationInterface() = default;
    // A failure that a new connection may cure (network pipe read or write).
    virtual void PacketForwarderFailed(const absl::Status& status) = 0;
    // A failure that no reconnect cures (tunnel pipe read or write, sealing).
    virtual void PacketForwarderPermanentFailure(
        const absl::Status& status) = 0;
    // The first downlink batch reached the tunnel.
    virtual void PacketForwarderConnected() = 0;
  };

  // Borrows every argument; all must outlive the forwarder, and the cryptors
  // every packet they return.
  PacketForwarder(CryptorInterface* encryptor, CryptorInterface* decryptor,
                  PacketPipe* utun_pipe, PacketPipe* network_pipe,
                  utils::LooperThread* notification_thread,
                  NotificationInterface* notification);
  ~PacketForwarder();

  PacketForwarder(const PacketForwarder&) = delete;
  PacketForwarder& operator=(const PacketForwarder&) = delete;

  // Starts reading both pipes. A second call, or a call after Stop, only logs.
  void Start();
  // Stops reading the tunnel pipe (which outlives the forwarder) and closes the
  // network pipe. When it returns no handler of this forwarder runs any more,
  // so the owner may destroy it. A second call only logs.
  void Stop();

  bool is_started() const;
  bool is_shutdown() const;

  // Copies the batch counters into |debug_info| and lets the two pipes fill
  // their sub-records.
  void GetDebugInfo(DatapathDebugInfo* debug_info);

 private:
  // What the pipes' handlers touch, shared with them so that a handler a
  // misbehaving pipe still calls after the forwarder is gone finds it marked as
  // stopped instead of freed memory.
  struct Core;

  const std::shared_ptr<Core> core_;

  mutable absl::Mutex mutex_;
  bool started_ ABSL_GUARDED_BY(mutex_) = false;
  bool shutdown_ ABSL_GUARDED_BY(mutex_) = false;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_PACKET_FORWARDER_H_
