#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapath.h"

#include <memory>
#include <optional>
#include <utility>

#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapathTransport.h"

namespace privacy::tundra {

ZarnDatapath::ZarnDatapath(const TundraConfig& config,
                           utils::LooperThread* notification_looper,
                           ZarnDatapathVpnServiceInterface* vpn_service,
                           TimerManager* timer_manager,
                           datapath::TransportStarter* starter)
    : config_(config),
      factory_(
          std::make_unique<ZarnDatapathTransportFactory>(config_, vpn_service)),
      core_(config_, notification_looper, factory_.get(),
            [vpn_service] { return vpn_service->CheckConnection(); },
            timer_manager,
            {.report_looper_name = "PacketForwarder",
             .missing_key_material_code = absl::StatusCode::kFailedPrecondition,
             .announce_established_once = true,
             .connecting_retry = datapath::ConnectingRetry::kSilently,
             .starter = starter}) {}

ZarnDatapath::~ZarnDatapath() = default;

absl::Status ZarnDatapath::Start(const AddEgressResponse& egress_response,
                                 const TransformParams& params) {
  return core_.Start(params);
}

absl::Status ZarnDatapath::SwitchNetwork(
    uint32_t uplink_spi, const Endpoint& endpoint,
    std::optional<NetworkInfo> network_info, int counter) {
  return core_.SwitchNetwork(uplink_spi, endpoint, std::move(network_info));
}

absl::Status ZarnDatapath::SetKeyMaterials(const TransformParams& params) {
  return core_.SetKeyMaterials(params);
}

void ZarnDatapath::Stop() { core_.Stop(); }

void ZarnDatapath::RegisterNotificationHandler(
    DatapathInterface::NotificationInterface* notification) {
  DatapathInterface::RegisterNotificationHandler(notification);
  core_.RegisterSession(notification);
}

void ZarnDatapath::GetDebugInfo(DatapathDebugInfo* debug_info) {
  core_.GetDebugInfo(debug_info);
}

void ZarnDatapath::PacketForwarderFailed(const absl::Status& status) {
  core_.FailCurrent(status, /*permanently=*/false);
}

void ZarnDatapath::PacketForwarderPermanentFailure(const absl::Status& status) {
  core_.FailCurrent(status, /*permanently=*/true);
}

void ZarnDatapath::PacketForwarderConnected() { core_.ConnectedCurrent(); }

void ZarnDatapath::PacketForwarderHasBetterPath(
    std::shared_ptr<platform::UDPSession> session) {
  core_.BetterPathCurrent(
      std::make_unique<ZarnUpgradedSession>(std::move(session)));
}

}  // namespace privacy::tundra
