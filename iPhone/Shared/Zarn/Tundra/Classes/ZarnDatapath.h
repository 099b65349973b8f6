#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNDATAPATH_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNDATAPATH_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketForwarder.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/udp_session.h"
#include "privacy/net/tundra/datapath/connecting_deadline.h"
#include "privacy/net/tundra/datapath/core_datapath.h"
#include "privacy/net/tundra/datapath/transport_starter.h"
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
// network switch, rekey and connecting retry it asks the VPN service for a
// fresh UDP session to the egress (which re-applies the tunnel network
// settings), builds new ESP cryptors and runs a new ZarnPacketForwarder on that
// session between it and the tunnel's packet flow; a better path moves to the
// upgraded session the platform offers.
//
// What it shares with the portable data path (key material, endpoint and
// network, connecting deadline, health check, reports to the session) is the
// DatapathCore's; its own part is the transport (ZarnDatapathTransport.h). The
// session hears "established" once until a failure, every forwarder reports on
// the data path's own "PacketForwarder" looper, and the first connection of
// its life gets one silent retry. No lock is held while a forwarder waits for
// its session to become ready: a Stop or a switch meanwhile ends that wait.
class ZarnDatapath
    : public datapath::CoreDatapath<PacketForwarderNotificationInterface> {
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
  // manager, which must outlive the data path. Forwarders wait for their
  // sessions on a thread of their own for each, or on `starter` when given (it
  // must outlive the data path too).
  //
  // What the engine calls, as CoreDatapath does it here:
  // - Start stores the key material; the egress answer is not read.
  // - SwitchNetwork shuts the running forwarder down, then makes new cryptors
  //   and a new session for the endpoint over the network (blocking for the
  //   settings update) and starts a forwarder on it, which waits for the
  //   session's readiness on its own thread; the connecting deadline starts
  //   once it is ready. InvalidArgument "network_info is unset" and
  //   FailedPrecondition "packet_tunnel_flow is nil" change nothing; the
  //   cryptors' and the session's creation errors are returned.
  // - SetKeyMaterials: a new session, cryptors and forwarder for the stored
  //   endpoint and SPI; the old forwarder keeps running until the new session
  //   exists. FailedPrecondition before the first SwitchNetwork.
  // - Stop cancels the timers, stops and drops the forwarder and ends the
  //   health-check looper (a probe in flight completes first and is ignored);
  //   not from the health-check looper.
  // Destruction ends the health-check looper, stops a forwarder that still
  // runs (ending its wait for the session), then ends the forwarder looper,
  // whose queued tasks run first.
  ZarnDatapath(const TundraConfig& config,
               utils::LooperThread* notification_looper,
               ZarnDatapathVpnServiceInterface* vpn_service,
               TimerManager* timer_manager,
               datapath::TransportStarter* starter = nullptr);

  // Moves to the upgraded session the running forwarder handed over, without
  // new settings.
  void PacketForwarderHasBetterPath(
      std::shared_ptr<platform::UDPSession> session) override;
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNDATAPATH_H_
