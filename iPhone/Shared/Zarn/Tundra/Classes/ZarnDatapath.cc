/*
 * Builds the platform data path on the shared CoreDatapath. It passes a transport factory over the
 * VPN service, a health check that calls the service's CheckConnection, and this path's options,
 * including its report looper name and silent connecting retry.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapath.h"

#include <memory>
#include <utility>

#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapathTransport.h"

namespace privacy::tundra {

ZarnDatapath::ZarnDatapath(const TundraConfig& config,
                           utils::LooperThread* notification_looper,
                           ZarnDatapathVpnServiceInterface* vpn_service,
                           TimerManager* timer_manager,
                           datapath::TransportStarter* starter)
    : CoreDatapath(
          config, notification_looper,
          std::make_unique<ZarnDatapathTransportFactory>(config, vpn_service),
          [vpn_service] { return vpn_service->CheckConnection(); },
          timer_manager,
          {.report_looper_name = "PacketForwarder",
           .missing_key_material_code = absl::StatusCode::kFailedPrecondition,
           .announce_established_once = true,
           .connecting_retry = datapath::ConnectingRetry::kSilently,
           .starter = starter}) {}

void ZarnDatapath::PacketForwarderHasBetterPath(
    std::shared_ptr<platform::UDPSession> session) {
  // The session is wrapped as an offered path, which MakeTransport casts back to take the session
  // over.
  core().BetterPathCurrent(
      std::make_unique<ZarnUpgradedSession>(std::move(session)));
}

}  // namespace privacy::tundra
