/*
 * Implements the engine's VPN service over the provider's two weakly held interfaces. The tunnel
 * description and the tunnel pipe share one mutex. CreateTunnel stores the description and
 * replaces the pipe, and CreateUDPSession copies that description before turning it into network
 * settings, applying them and asking the session manager for a session. CreateNetworkPipe builds
 * on CreateUDPSession and hands out the pipe only after its wait for ready succeeds.
 * CheckConnection opens a TCP connection through the tunnel and leaves the verdict to a connection
 * monitor.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnVPNService.h"

#include <string>
#include <utility>

#include "absl/log/log.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnNWTCPConnectionMonitor.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnTunnelNetworkSettings.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnUDPSessionPipe.h"

namespace privacy::tundra {

ZarnVPNService::ZarnVPNService(
    std::weak_ptr<ZarnUDPSessionManaging> udpSessionManager,
    std::weak_ptr<ZarnVirtualNetworkInterfaceManaging>
        virtualNetworkInterfaceManager)
    : udpSessionManager_(std::move(udpSessionManager)),
      virtualNetworkInterfaceManager_(
          std::move(virtualNetworkInterfaceManager)) {}

ZarnVPNService::~ZarnVPNService() = default;

std::unique_ptr<DatapathInterface> ZarnVPNService::BuildDatapath(
    const TundraConfig& config, utils::LooperThread* looper,
    TimerManager* timer_manager) {
  // A default configuration reads true here (the tests get a ZarnDatapath from TundraConfig()), so
  // only an explicit false selects IpSecDatapath. Both data paths receive `this` as their service
  // interface, so the service has to outlive them.
  if (config.use_objc_datapath()) {
    return std::make_unique<ZarnDatapath>(config, looper, this, timer_manager);
  }
  return std::make_unique<datapath::ipsec::IpSecDatapath>(config, looper, this,
                                                          timer_manager);
}

absl::Status ZarnVPNService::CreateTunnel(const TunFdData& tun_fd_data) {
  absl::MutexLock lock(&mutex_);
  // The description is stored before the pipe is touched; it has no effect until the next
  // CreateUDPSession applies it.
  tunnelDescription_ = tun_fd_data;
  if (tunnelPipe_ != nullptr) {
    LOG(WARNING) << "Old tunnel was not closed. Closing now.";
    // The old pipe is closed before the assignment below destroys it, so a second CreateTunnel
    // without CloseTunnel still closes it and logs once.
    tunnelPipe_->Close();
  }
  // The flow may be null when the provider or its flow is gone; the pipe is made over it anyway,
  // and CreateTunnel still returns OK.
  tunnelPipe_ = std::make_unique<ZarnPacketTunnelPipe>(GetPacketTunnelFlow());
  return absl::OkStatus();
}

void ZarnVPNService::CloseTunnel() {
  absl::MutexLock lock(&mutex_);
  if (tunnelPipe_ == nullptr) return;
  tunnelPipe_->Close();
  tunnelPipe_.reset();
}

PacketPipe* ZarnVPNService::GetTunnel() {
  absl::MutexLock lock(&mutex_);
  return tunnelPipe_.get();
}

std::shared_ptr<platform::PacketTunnelFlow>
ZarnVPNService::GetPacketTunnelFlow() {
  // Locking the weak pointer on each call means a provider torn down between calls is noticed here
  // rather than kept alive by the service.
  std::shared_ptr<ZarnVirtualNetworkInterfaceManaging> manager =
      virtualNetworkInterfaceManager_.lock();
  if (manager == nullptr) {
    LOG(WARNING) << "nil networkManager when attempting to GetPacketTunnelFlow";
    return nullptr;
  }
  std::shared_ptr<platform::PacketTunnelFlow> flow = manager->packetFlow();
  if (flow == nullptr) {
    LOG(WARNING) << "nil packetFlow when attempting to GetPacketTunnelFlow";
  }
  return flow;
}

absl::StatusOr<std::shared_ptr<platform::UDPSession>>
ZarnVPNService::CreateUDPSession(const NetworkInfo& network,
                                 const Endpoint& endpoint) {
  TunFdData tunnel;
  {
    absl::MutexLock lock(&mutex_);
    // Copied under the mutex and used after it is released, so the settings conversion and the
    // blocking provider update never run with mutex_ held and cannot stall CreateTunnel or
    // GetTunnel.
    tunnel = tunnelDescription_;
  }
  // The platform endpoint takes the port as text; for example, port 4500 becomes "4500".
  const platform::HostEndpoint remote(endpoint.address(),
                                      std::to_string(endpoint.port()));
  absl::StatusOr<platform::TunnelNetworkSettings> settings =
      ZarnTunnelNetworkSettings(tunnel, endpoint);
  // A bad IPv4 prefix returns here, before any settings update or session request reaches the
  // provider.
  if (!settings.ok()) return settings.status();
  auto shared_settings =
      std::make_shared<const platform::TunnelNetworkSettings>(
          *std::move(settings));
  ZarnLog("Updating network settings with %@", shared_settings);
  // A gone manager skips the settings update without an error, and a session is still requested.
  if (std::shared_ptr<ZarnVirtualNetworkInterfaceManaging> manager =
          virtualNetworkInterfaceManager_.lock();
      manager != nullptr) {
    if (platform::ErrorPtr error =
            manager->updateTunnelNetworkSettings(shared_settings);
        error != nullptr) {
      ZarnLog("error updating the tunnel network settings: %@", error);
      return ZarnStatusFromNSError(error);
    }
  }
  ZarnLog("Creating udp session to %@", remote);
  std::shared_ptr<ZarnUDPSessionManaging> sessions = udpSessionManager_.lock();
  // A gone session manager gives OK with a null session. CreateNetworkPipe then wraps that null
  // session, whose ready wait reports it as invalid.
  if (sessions == nullptr) return std::shared_ptr<platform::UDPSession>();
  return sessions->createUDPSessionToEndpoint(remote, std::nullopt);
}

absl::StatusOr<std::unique_ptr<PacketPipe>> ZarnVPNService::CreateNetworkPipe(
    const NetworkInfo& network, const Endpoint& endpoint) {
  absl::StatusOr<std::shared_ptr<platform::UDPSession>> session =
      CreateUDPSession(network, endpoint);
  if (!session.ok()) return session.status();
  auto pipe = std::make_unique<ZarnUDPSessionPipe>(*std::move(session),
                                                   endpoint.ip_protocol());
  // On failure the pipe is destroyed here, so a caller never receives a session pipe that is not
  // ready; the returned status is the wait's (failed, invalid or deadline).
  if (absl::Status status = pipe->WaitForReady(); !status.ok()) return status;
  return std::unique_ptr<PacketPipe>(std::move(pipe));
}

absl::Status ZarnVPNService::CheckConnection() {
  const platform::HostEndpoint endpoint{std::string(kZarnHealthCheckHost),
                                        std::string(kZarnHealthCheckPort)};
  std::shared_ptr<platform::TCPConnection> connection;
  if (std::shared_ptr<ZarnVirtualNetworkInterfaceManaging> manager =
          virtualNetworkInterfaceManager_.lock();
      manager != nullptr) {
    // Plain TCP with no TLS parameters and no delegate: the probe only needs the connection to
    // become viable.
    connection = manager->createTCPConnectionThroughTunnelToEndpoint(
        endpoint, /*enableTLS=*/false, /*TLSParameters=*/nullptr,
        /*delegate=*/nullptr);
  }
  std::shared_ptr<ZarnNWTCPConnectionMonitor> monitor =
      ZarnNWTCPConnectionMonitor::initWithTCPConnection(std::move(connection));
  // Without a connection there is nothing to judge the tunnel by; a gone
  // provider must not turn into reconnects.
  if (monitor == nullptr) return absl::OkStatus();
  return monitor->waitForReady();
}

}  // namespace privacy::tundra
