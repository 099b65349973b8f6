#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_DATAPATH_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_DATAPATH_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath/callback_guard.h"
#include "privacy/net/tundra/datapath/connecting_deadline.h"
#include "privacy/net/tundra/datapath/cryptor_interface.h"
#include "privacy/net/tundra/datapath/forwarder_relays.h"
#include "privacy/net/tundra/datapath/health_check_scheduler.h"
#include "privacy/net/tundra/datapath/packet_forwarder.h"
#include "privacy/net/tundra/datapath/packet_pipe.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/utils/looper.h"
#include "privacy/net/tundra/vpn_service_interface.h"

namespace privacy::tundra::datapath::ipsec {

// The engine's data path built from portable parts: a network pipe to the
// egress made by the VPN service, the tunnel pipe the service holds, the pooled
// ESP cryptors and a PacketForwarder between them.
//
// It keeps the key material and the egress endpoint, rebuilds pipe and
// forwarder on every network switch and rekey, gives each connection 10 s to
// deliver its first downlink packet (the first connection of its life gets a
// second try), optionally probes the tunnel periodically, and tells the session
// whether the data path is established, failed, or failed for good, always by
// posting to the session's looper.
//
// Each forwarder reports through a relay of its own, so that a report of a
// forwarder that was replaced while the report was on its way is ignored.
class IpSecDatapath : public DatapathInterface,
                      public datapath::PacketForwarder::NotificationInterface {
 public:
  // What the data path needs of the VPN service.
  class IpSecVpnServiceInterface : public virtual VpnServiceInterface {
   public:
    // A pipe carrying datagrams to and from |endpoint| over |network|, ready
    // for use; may block while it gets ready.
    virtual absl::StatusOr<std::unique_ptr<PacketPipe>> CreateNetworkPipe(
        const NetworkInfo& network, const Endpoint& endpoint) = 0;
    // OK when a probe connection through the tunnel succeeds; may block.
    virtual absl::Status CheckConnection() = 0;
    // The current tunnel pipe, owned by the service, or null.
    virtual PacketPipe* GetTunnel() = 0;
  };

  // How long a connection may take to deliver its first downlink batch.
  static constexpr absl::Duration kDatapathConnectingTimeout =
      ConnectingDeadline::kTimeout;

  // Reads only the periodic health-check settings of |config|. Borrows the
  // looper, the service and the timer manager, which must outlive the data
  // path.
  IpSecDatapath(const TundraConfig& config,
                utils::LooperThread* notification_thread,
                IpSecVpnServiceInterface* vpn_service,
                TimerManager* timer_manager);
  ~IpSecDatapath() override;

  IpSecDatapath(const IpSecDatapath&) = delete;
  IpSecDatapath& operator=(const IpSecDatapath&) = delete;

  // Stores the key material; the egress answer is not read.
  absl::Status Start(const AddEgressResponse& egress_response,
                     const TransformParams& params) override;
  // Cancels the timers, stops and releases the forwarder, the network pipe and
  // the cryptors, and ends the health-check looper. Nothing is posted to the
  // session afterwards by this data path's own timers.
  void Stop() override;
  // Moves the packet flow to |endpoint| over |network_info|: new cryptors when
  // |uplink_spi| changed, a new network pipe and forwarder, and the connecting
  // deadline. InvalidArgument without network, tunnel or key material; a
  // cryptor creation error is returned; a pipe creation error is posted to the
  // session as DatapathFailed.
  absl::Status SwitchNetwork(uint32_t uplink_spi, const Endpoint& endpoint,
                             std::optional<NetworkInfo> network_info,
                             int counter) override;
  // Rekey: new cryptors for the recorded SPI, then a new network pipe and
  // forwarder. Returns the cryptor creation error (the running forwarder keeps
  // its cryptors) or the pipe creation error.
  absl::Status SetKeyMaterials(const TransformParams& params) override;
  void GetDebugInfo(DatapathDebugInfo* debug_info) override;

  // Reports about whichever forwarder is current: the connecting deadline and
  // the health probe fail it through PacketForwarderFailed. The forwarders
  // themselves report through their relays, which drop the reports of a
  // forwarder that is no longer the current one.
  void PacketForwarderFailed(const absl::Status& status) override;
  void PacketForwarderPermanentFailure(const absl::Status& status) override;
  void PacketForwarderConnected() override;

 private:
  // What one forwarder reports through; defined in the .cc file.
  class ForwarderRelay;

  // A failure or connected report of the forwarder of `generation`, or of the
  // current forwarder when there is none.
  void HandleFailure(std::optional<uint64_t> generation,
                     const absl::Status& status, bool permanently)
      ABSL_LOCKS_EXCLUDED(mutex_);
  // Shuts the current forwarder down and reports the failure to the session.
  void FailLocked(const absl::Status& status, bool permanently)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void HandleConnected(std::optional<uint64_t> generation)
      ABSL_LOCKS_EXCLUDED(mutex_);
  void ShutdownPacketForwarder() ABSL_LOCKS_EXCLUDED(mutex_);
  void ShutdownPacketForwarderLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Makes both cryptors for the recorded SPI and the stored key material and,
  // once both exist, releases a running forwarder with its network pipe and
  // puts them in place. A creation error leaves everything as it was.
  absl::Status ReplaceCryptors() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Stops and releases the running forwarder and its network pipe.
  void ReleasePacketForwarder() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status CreateNetworkPipeAndStartPacketForwarder()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The first connecting deadline of the data path's life expired: a new pipe
  // and forwarder, and a new deadline.
  void RetryConnection(absl::ReleasableMutexLock& lock)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  utils::LooperThread* const notification_thread_;
  IpSecVpnServiceInterface* const vpn_service_;
  // Closed first thing in the destructor: the timers' callbacks reach the data
  // path only through it.
  const std::shared_ptr<CallbackGuard> callback_guard_ =
      std::make_shared<CallbackGuard>();

  absl::Mutex mutex_;
  PacketPipe* tunnel_ ABSL_GUARDED_BY(mutex_) = nullptr;
  // Declared before the forwarder that points at them, so that they outlive it.
  std::unique_ptr<CryptorInterface> encryptor_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<CryptorInterface> decryptor_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<PacketPipe> network_socket_ ABSL_GUARDED_BY(mutex_);
  // Declared before the forwarder that reports through one of them.
  datapath::ForwarderRelays<ForwarderRelay> forwarder_relays_
      ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<datapath::PacketForwarder> packet_forwarder_
      ABSL_GUARDED_BY(mutex_);
  std::optional<uint32_t> uplink_spi_ ABSL_GUARDED_BY(mutex_);
  std::optional<TransformParams> key_material_ ABSL_GUARDED_BY(mutex_);
  std::optional<Endpoint> endpoint_ ABSL_GUARDED_BY(mutex_);
  std::optional<NetworkInfo> network_info_ ABSL_GUARDED_BY(mutex_);
  // Both guarded by mutex_; the health check owns the "HealthCheck" looper.
  ConnectingDeadline connecting_deadline_;
  HealthCheckScheduler health_check_;
};

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_DATAPATH_H_
