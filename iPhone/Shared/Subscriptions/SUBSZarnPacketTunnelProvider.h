#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNPACKETTUNNELPROVIDER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNPACKETTUNNELPROVIDER_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnIPCProtocols.h"
#include "iPhone/Shared/Subscriptions/SUBSZarnProviderCollaborators.h"
#include "iPhone/Shared/Subscriptions/proto/zarn_data.pb.h"
#include "iPhone/Shared/Zarn/Classes/ZarnService.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnProviderManaging.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/network_extension/packet_tunnel_provider.h"

using SUBSZarnStatusData = subscriptions::zarn::proto::data::StatusData;
using SUBSZarnToggleStatus = subscriptions::zarn::proto::data::ToggleStatus;

// The provider's base: it turns the VPN service's callbacks into status and
// toggle records for the app, applies tunnel settings for the data path, and
// answers the app's requests. The principal subclass owns the service and the
// telemetry and drives the lifecycle (SUBSMacPacketTunnelProvider).
//
// Every state change runs on the serial queue
// "com.vantor.subscriptions.TunnelProviderQueue"; the two records are guarded
// by a lock of their own, since the app's queries read them on XPC threads.
class SUBSZarnPacketTunnelProvider
    : public platform::PacketTunnelProvider,
      public ZarnServiceDelegate,
      public ZarnVirtualNetworkInterfaceManaging,
      public ZarnUDPSessionManaging,
      public SUBSZarnIPCClientChannel,
      public std::enable_shared_from_this<SUBSZarnPacketTunnelProvider> {
 public:
  static constexpr absl::string_view kQueueLabel =
      "com.vantor.subscriptions.TunnelProviderQueue";

  SUBSZarnPacketTunnelProvider(
      std::shared_ptr<platform::PacketTunnelFlow> packetFlow,
      SUBSZarnProviderCollaborators collaborators);
  ~SUBSZarnPacketTunnelProvider() override;

  // Answered by the subclass, which owns both; on the provider queue.
  virtual std::shared_ptr<SUBSZarnVPNService> zarnService() const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(onTunnelProviderQueue_) = 0;
  virtual std::shared_ptr<SUBSZarnTelemetryLogging> telemetry() const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(onTunnelProviderQueue_) = 0;
  const std::shared_ptr<SUBSZarnSessionManaging>& zarnSessionManager() const {
    return zarnSessionManager_;
  }
  const std::shared_ptr<platform::SerialQueue>& tunnelProviderQueue() const {
    return tunnelProviderQueue_;
  }
  // "<Class: 0x...>", which every log line of the provider begins with.
  virtual std::string description() const;

  // The current records; nothing before the first.
  std::optional<SUBSZarnStatusData> status() const;
  std::optional<SUBSZarnToggleStatus> toggleStatus() const;

  // ZarnServiceDelegate (main queue).
  void ZarnServiceDidStart(ZarnService* service) override;
  void ZarnServiceConnecting(ZarnService* service) override;
  void ZarnServiceDidStopWithError(ZarnService* service,
                                   platform::ErrorPtr error) override;
  void ZarnServiceDidConnectWithStatus(
      ZarnService* service,
      std::shared_ptr<const ZarnConnectionStatus> status) override;
  void ZarnServiceDidDisconnect(
      ZarnService* service,
      std::shared_ptr<const ZarnDisconnectionStatus> status) override;
  void ZarnServiceWaitingToReconnect(
      ZarnService* service,
      std::shared_ptr<const ZarnReconnectStatus> status) override;

  // ZarnVirtualNetworkInterfaceManaging (engine threads; blocks).
  platform::ErrorPtr updateTunnelNetworkSettings(
      std::shared_ptr<const platform::TunnelNetworkSettings> settings) override;
  std::shared_ptr<platform::TCPConnection>
  createTCPConnectionThroughTunnelToEndpoint(
      const platform::HostEndpoint& endpoint, bool enableTLS,
      std::shared_ptr<const platform::TLSParameters> TLSParameters,
      std::shared_ptr<platform::Object> delegate) override;
  std::shared_ptr<platform::PacketTunnelFlow> packetFlow() const override;
  // ZarnUDPSessionManaging.
  std::shared_ptr<platform::UDPSession> createUDPSessionToEndpoint(
      const platform::HostEndpoint& endpoint,
      const std::optional<platform::HostEndpoint>& fromEndpoint) override;

  // SUBSZarnIPCClientChannel (XPC queue).
  void getStatusWithResponseHandler(DataHandler handler) override;
  void getToggleStatusWithResponseHandler(DataHandler handler) override;
  void vpnSettingsDidChangeTo(std::string data) override;
  void ipGeoLevelDidChangeTo(std::string data) override;
  void didBecomeConnectedWithCompletionHandler(
      absl::AnyInvocable<void(bool)> handler) override;
  void appWillStop() override;

  // Makes `record` current and sends it to the app.
  void writeZarnStatusDataIntoContainer(const SUBSZarnStatusData& record);
  void writeToggleStatusIntoContainer(const SUBSZarnToggleStatus& record);

 protected:
  const SUBSZarnProviderCollaborators& collaborators() const {
    return collaborators_;
  }

 private:
  const SUBSZarnProviderCollaborators collaborators_;
  const std::shared_ptr<platform::SerialQueue> tunnelProviderQueue_;
  const std::shared_ptr<SUBSZarnSessionManaging> zarnSessionManager_;

 protected:
  // Running on the provider queue, which alone touches the state below and
  // the subclass's.
  const platform::QueueChecker onTunnelProviderQueue_;
  StartCompletion startCompletionHandler_
      ABSL_GUARDED_BY(onTunnelProviderQueue_);
  Completion stopCompletionHandler_ ABSL_GUARDED_BY(onTunnelProviderQueue_);
  bool zarnStopped_ ABSL_GUARDED_BY(onTunnelProviderQueue_) = false;

 private:
  mutable absl::Mutex records_mu_;
  std::shared_ptr<const SUBSZarnStatusData> status_
      ABSL_GUARDED_BY(records_mu_);
  std::shared_ptr<const SUBSZarnToggleStatus> toggleStatus_
      ABSL_GUARDED_BY(records_mu_);
};

// The zarnError that a stop error maps to.
SUBSZarnStatusData::ZarnError ZarnErrorForStopError(
    const platform::ErrorPtr& error);

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSZARNPACKETTUNNELPROVIDER_H_
