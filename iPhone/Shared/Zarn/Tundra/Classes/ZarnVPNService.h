#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNVPNSERVICE_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNVPNSERVICE_H_

#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapath.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnPacketTunnelPipe.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnProviderManaging.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/udp_session.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"
#include "privacy/net/tundra/datapath/packet_pipe.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {

// The web server that the health probe connects to through the tunnel, on port
// 80 without TLS: any well-known server that answers will do, since the probe
// only asks whether a connection can be made.
inline constexpr absl::string_view kZarnHealthCheckHost = "example.com";
inline constexpr absl::string_view kZarnHealthCheckPort = "80";

// The engine's window on the platform's tunnel. It builds the data path the
// configuration asks for (the platform one by default, the portable one when
// `use_objc_datapath` is off), keeps the tunnel description and the tunnel
// pipe, turns the description into tunnel network settings and applies them
// every time a data path opens a UDP session to the egress, makes network
// pipes for the portable data path, hands out the packet flow, and runs the
// TCP health probe through the tunnel.
//
// It reaches the platform only through the provider's two interfaces, held
// weakly and read anew on every call: a gone provider yields null results
// (no settings update, no session, no connection), never errors.
class ZarnVPNService
    : public datapath::ipsec::IpSecDatapath::IpSecVpnServiceInterface,
      public ZarnDatapath::ZarnDatapathVpnServiceInterface {
 public:
  ZarnVPNService(std::weak_ptr<ZarnUDPSessionManaging> udpSessionManager,
                 std::weak_ptr<ZarnVirtualNetworkInterfaceManaging>
                     virtualNetworkInterfaceManager);
  // Drops the tunnel pipe without closing it.
  ~ZarnVPNService() override;

  ZarnVPNService(const ZarnVPNService&) = delete;
  ZarnVPNService& operator=(const ZarnVPNService&) = delete;

  // A new ZarnDatapath, or an IpSecDatapath when `config.use_objc_datapath()`
  // is false, posting to `looper`; the caller owns it.
  std::unique_ptr<DatapathInterface> BuildDatapath(
      const TundraConfig& config, utils::LooperThread* looper,
      TimerManager* timer_manager) override;
  // Keeps a copy of `tun_fd_data` (applied at the next UDP session) and wraps
  // the packet flow in a new tunnel pipe, closing an old one with a warning.
  // Always OK.
  absl::Status CreateTunnel(const TunFdData& tun_fd_data) override;
  // Closes and drops the tunnel pipe, if any.
  void CloseTunnel() override;

  // The UDP session of CreateUDPSession in a ZarnUDPSessionPipe, once ready
  // (60 s); the session's or the wait's error otherwise.
  absl::StatusOr<std::unique_ptr<PacketPipe>> CreateNetworkPipe(
      const NetworkInfo& network, const Endpoint& endpoint) override;
  // The health probe: a TCP connection through the tunnel to
  // kZarnHealthCheckHost must become viable within 2 s (DeadlineExceeded
  // otherwise). OK when no connection could be made at all.
  absl::Status CheckConnection() override;
  // The current tunnel pipe, owned by the service until the next CreateTunnel
  // or CloseTunnel; null when there is none.
  PacketPipe* GetTunnel() override;

  // The provider's packet flow; null (with a warning) when the provider or
  // its flow is gone.
  std::shared_ptr<platform::PacketTunnelFlow> GetPacketTunnelFlow() override;
  // Applies the tunnel network settings for the stored description (blocking
  // for the provider's update), then opens a UDP session to `endpoint`.
  // InvalidArgument "Unexpected IpRange" for an IPv4 range with a bad prefix
  // (nothing applied); the update's error converted to a status. The session
  // is null with OK when the provider is gone. `network` is not used.
  absl::StatusOr<std::shared_ptr<platform::UDPSession>> CreateUDPSession(
      const NetworkInfo& network, const Endpoint& endpoint) override;

 private:
  const std::weak_ptr<ZarnUDPSessionManaging> udpSessionManager_;
  const std::weak_ptr<ZarnVirtualNetworkInterfaceManaging>
      virtualNetworkInterfaceManager_;

  absl::Mutex mutex_;
  TunFdData tunnelDescription_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<ZarnPacketTunnelPipe> tunnelPipe_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNVPNSERVICE_H_
