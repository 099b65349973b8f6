#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_DATAPATH_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_DATAPATH_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath/connecting_deadline.h"
#include "privacy/net/tundra/datapath/core_datapath.h"
#include "privacy/net/tundra/datapath/packet_forwarder.h"
#include "privacy/net/tundra/datapath/packet_pipe.h"
#include "privacy/net/tundra/datapath/transport_starter.h"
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
// What it shares with the platform data path (key material, endpoint and
// network, connecting deadline, health check, reports to the session) is the
// DatapathCore's; its own part is the transport (ipsec_transport.h): pipe and
// forwarder are rebuilt on every network switch, rekey and connecting retry,
// and the cryptors only when the SPI or the keys change, so that a switch with
// the same SPI goes on with the same sequence numbers. Every connected report
// reaches the session, and the first connection of the data path's life gets a
// second connecting deadline of its own.
class IpSecDatapath
    : public CoreDatapath<datapath::PacketForwarder::NotificationInterface> {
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
  // path. Network pipes are made on a thread of their own for each connection,
  // or by |starter| when given (it must outlive the data path too).
  //
  // What the engine calls, as CoreDatapath does it here:
  // - Start stores the key material; the egress answer is not read.
  // - SwitchNetwork moves the packet flow to the endpoint over the network:
  //   new cryptors when the SPI changed, then a new network pipe and
  //   forwarder, made without holding any lock, and the connecting deadline
  //   once they run. InvalidArgument without network, tunnel or key material;
  //   a cryptor creation error is returned; a pipe creation error is posted to
  //   the session as DatapathFailed.
  // - SetKeyMaterials: new cryptors for the recorded SPI, then a new network
  //   pipe and forwarder. Returns the cryptor creation error (the running
  //   forwarder keeps its cryptors); a pipe creation error is posted.
  //   FailedPrecondition before the first SwitchNetwork.
  // - Stop cancels the timers, stops and releases the forwarder, the network
  //   pipe and the cryptors, and ends the health-check looper. Nothing is
  //   posted to the session afterwards.
  IpSecDatapath(const TundraConfig& config,
                utils::LooperThread* notification_thread,
                IpSecVpnServiceInterface* vpn_service,
                TimerManager* timer_manager,
                TransportStarter* starter = nullptr);
};

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_DATAPATH_H_
