#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"

#include <optional>
#include <utility>

#include "privacy/net/tundra/datapath/ipsec/ipsec_transport.h"

namespace privacy::tundra::datapath::ipsec {

IpSecDatapath::IpSecDatapath(const TundraConfig& config,
                             utils::LooperThread* notification_thread,
                             IpSecVpnServiceInterface* vpn_service,
                             TimerManager* timer_manager,
                             TransportStarter* starter)
    : factory_(std::make_unique<IpSecTransportFactory>(vpn_service)),
      core_(config, notification_thread, factory_.get(),
            [vpn_service] { return vpn_service->CheckConnection(); },
            timer_manager,
            {// The forwarders post to the session's looper.
             .missing_key_material_code = absl::StatusCode::kInvalidArgument,
             .announce_established_once = false,
             .connecting_retry = ConnectingRetry::kWithNewDeadline,
             .starter = starter}) {}

IpSecDatapath::~IpSecDatapath() = default;

absl::Status IpSecDatapath::Start(const AddEgressResponse& egress_response,
                                  const TransformParams& params) {
  return core_.Start(params);
}

void IpSecDatapath::Stop() { core_.Stop(); }

void IpSecDatapath::RegisterNotificationHandler(
    DatapathInterface::NotificationInterface* notification) {
  DatapathInterface::RegisterNotificationHandler(notification);
  core_.RegisterSession(notification);
}

absl::Status IpSecDatapath::SwitchNetwork(
    uint32_t uplink_spi, const Endpoint& endpoint,
    std::optional<NetworkInfo> network_info, int counter) {
  return core_.SwitchNetwork(uplink_spi, endpoint, std::move(network_info));
}

absl::Status IpSecDatapath::SetKeyMaterials(const TransformParams& params) {
  return core_.SetKeyMaterials(params);
}

void IpSecDatapath::GetDebugInfo(DatapathDebugInfo* debug_info) {
  core_.GetDebugInfo(debug_info);
}

void IpSecDatapath::PacketForwarderFailed(const absl::Status& status) {
  core_.FailCurrent(status, /*permanently=*/false);
}

void IpSecDatapath::PacketForwarderPermanentFailure(
    const absl::Status& status) {
  core_.FailCurrent(status, /*permanently=*/true);
}

void IpSecDatapath::PacketForwarderConnected() { core_.ConnectedCurrent(); }

}  // namespace privacy::tundra::datapath::ipsec
