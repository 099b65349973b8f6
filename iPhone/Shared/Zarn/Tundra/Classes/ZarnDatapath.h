#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNDATAPATH_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNDATAPATH_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketForwarder.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/udp_session.h"
#include "privacy/net/tundra/datapath/callback_guard.h"
#include "privacy/net/tundra/datapath/connecting_deadline.h"
#include "privacy/net/tundra/datapath/forwarder_relays.h"
#include "privacy/net/tundra/datapath/health_check_scheduler.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/utils/looper.h"
#include "privacy/net/tundra/vpn_service_interface.h"

namespace privacy::tundra {

// The default data path, on the platform's own networking objects. For every
// network switch and rekey it asks the VPN service for a fresh UDP session to
// the egress (which re-applies the tunnel network settings), builds new ESP
// cryptors and runs a new ZarnPacketForwarder on that session between it and
// the tunnel's packet flow; a better path moves to the upgraded session the
// platform offers. It turns the forwarder's reports into the session's
// notifications, always posted to the session's looper; gives a new connection
// 10 s to show traffic before it retries once; and can probe the tunnel
// periodically with a TCP health check.
//
// Each forwarder reports through a relay of its own, so that a report of a
// forwarder that was replaced while the report was on its way is ignored.
// Once stopped it posts nothing more to the session: reports of forwarders,
// probes and timers that were already on their way are dropped.
class ZarnDatapath : public DatapathInterface,
                     public PacketForwarderNotificationInterface {
 public:
  // What the data path needs of the VPN service.
  class ZarnDatapathVpnServiceInterface : public virtual VpnServiceInterface {
   public:
    // Applies the tunnel network settings and opens a UDP session to
    // `endpoint`, outside the tunnel; may block for the settings update. A
    // null session can come back with an OK status.
    virtual absl::StatusOr<std::shared_ptr<platform::UDPSession>>
    CreateUDPSession(const NetworkInfo& network, const Endpoint& endpoint) = 0;
    // One health probe through the tunnel; may block.
    virtual absl::Status CheckConnection() = 0;
    // The tunnel's packet flow, possibly null.
    virtual std::shared_ptr<platform::PacketTunnelFlow>
    GetPacketTunnelFlow() = 0;
  };

  // How long a connection may take to show its first downlink batch.
  static constexpr absl::Duration kDatapathConnectingTimeout =
      datapath::ConnectingDeadline::kTimeout;

  // Keeps a copy of `config`. Borrows the looper, the service and the timer
  // manager, which must outlive the data path.
  ZarnDatapath(const TundraConfig& config,
               utils::LooperThread* notification_looper,
               ZarnDatapathVpnServiceInterface* vpn_service,
               TimerManager* timer_manager);
  // Ends the forwarder and health-check loopers (their queued tasks run first),
  // then stops a forwarder that is still running.
  ~ZarnDatapath() override;

  ZarnDatapath(const ZarnDatapath&) = delete;
  ZarnDatapath& operator=(const ZarnDatapath&) = delete;

  // Stores the key material; the egress answer is not read. Always OK.
  absl::Status Start(const AddEgressResponse& egress_response,
                     const TransformParams& params) override;
  // Shuts the running forwarder down, then builds a new session, cryptors and
  // forwarder for `endpoint` over `network_info` (blocking for the settings
  // update and the session's readiness) and starts the connecting deadline.
  // InvalidArgument "network_info is unset" and FailedPrecondition
  // "packet_tunnel_flow is nil" change nothing; the session's and the
  // cryptors' creation errors are returned.
  absl::Status SwitchNetwork(uint32_t uplink_spi, const Endpoint& endpoint,
                             std::optional<NetworkInfo> network_info,
                             int counter) override;
  // Rekey: a new session, cryptors and forwarder for the stored endpoint and
  // SPI; the old forwarder keeps running until the new session exists. Fails
  // with FailedPrecondition before the first SwitchNetwork.
  absl::Status SetKeyMaterials(const TransformParams& params) override;
  // Cancels the timers, stops and drops the forwarder and ends the health-check
  // looper (a probe in flight completes first and is ignored). Must not be
  // called from the health-check looper.
  void Stop() override;
  void GetDebugInfo(DatapathDebugInfo* debug_info) override;

  // Reports about whichever forwarder is current: the connecting deadline and
  // the health probe fail it through PacketForwarderFailed, on the timer and
  // health-check threads. The forwarders themselves report through their
  // relays, on the "PacketForwarder" looper, and the reports of a forwarder
  // that is no longer the current one are dropped there.
  void PacketForwarderFailed(const absl::Status& status) override;
  void PacketForwarderPermanentFailure(const absl::Status& status) override;
  void PacketForwarderConnected() override;
  void PacketForwarderHasBetterPath(
      std::shared_ptr<platform::UDPSession> session) override;

 private:
  // What one forwarder reports through; defined in the .cc file.
  class ForwarderRelay;

  // The reports of the forwarder of `generation`, or of the current forwarder
  // when there is none.
  void HandleConnected(std::optional<uint64_t> generation)
      ABSL_LOCKS_EXCLUDED(mutex_);
  void HandleBetterPath(std::optional<uint64_t> generation,
                        std::shared_ptr<platform::UDPSession> session)
      ABSL_LOCKS_EXCLUDED(mutex_);
  // A report of the current forwarder (or of the data path itself) goes on to
  // FailLocked; one of a replaced forwarder is dropped.
  void Fail(std::optional<uint64_t> generation, const absl::Status& status,
            bool permanently) ABSL_LOCKS_EXCLUDED(mutex_);
  // Shuts the current forwarder down and reports the failure to the session,
  // unless the data path has stopped.
  void FailLocked(const absl::Status& status, bool permanently)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ShutdownPacketForwarder() ABSL_LOCKS_EXCLUDED(mutex_);
  void ShutdownPacketForwarderLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status CreateUDPSessionAndStartPacketForwarder()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status StartPacketForwarder(
      std::shared_ptr<platform::UDPSession> session)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The first connecting deadline of the data path's life expired: one more
  // session and forwarder, silently and with no deadline after them.
  void RetryConnection() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const TundraConfig config_;
  utils::LooperThread* const notification_looper_;
  ZarnDatapathVpnServiceInterface* const vpn_service_;
  // Closed first thing in the destructor: the timers' callbacks reach the data
  // path only through it.
  const std::shared_ptr<datapath::CallbackGuard> callback_guard_ =
      std::make_shared<datapath::CallbackGuard>();

  std::atomic<bool> connected_{false};

  absl::Mutex mutex_;
  // Declared before the forwarder that reports through one of them, and
  // before the looper that runs their reports.
  datapath::ForwarderRelays<ForwarderRelay> forwarder_relays_
      ABSL_GUARDED_BY(mutex_);
  std::shared_ptr<ZarnPacketForwarder> packet_forwarder_
      ABSL_GUARDED_BY(mutex_);
  std::optional<uint32_t> uplink_spi_ ABSL_GUARDED_BY(mutex_);
  std::optional<TransformParams> key_material_ ABSL_GUARDED_BY(mutex_);
  std::optional<Endpoint> endpoint_ ABSL_GUARDED_BY(mutex_);
  std::optional<NetworkInfo> network_ ABSL_GUARDED_BY(mutex_);
  // Set by Stop, cleared by SwitchNetwork.
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  // Both guarded by mutex_; the health check owns the "HealthCheck" looper.
  datapath::ConnectingDeadline connecting_deadline_;
  datapath::HealthCheckScheduler health_check_;

  // Declared last, so that it ends (and runs its queued reports) before any
  // member above goes.
  std::unique_ptr<utils::LooperThread> forwarder_looper_;
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNDATAPATH_H_
