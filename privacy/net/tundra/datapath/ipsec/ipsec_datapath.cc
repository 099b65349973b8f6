/*
 * Builds the portable IPsec data path as a CoreDatapath. Its transports come from an
 * IpSecTransportFactory over the VPN service, and its health check calls the service's
 * CheckConnection. Missing key material yields InvalidArgument. Every established connection is
 * reported, and each connecting retry gets a new deadline.
 */
#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"

#include <memory>

#include "privacy/net/tundra/datapath/ipsec/ipsec_transport.h"

namespace privacy::tundra::datapath::ipsec {

// The health-check lambda captures the raw service pointer, so the service must stay alive for as
// long as the data path can run a check.
IpSecDatapath::IpSecDatapath(const TundraConfig& config,
                             utils::LooperThread* notification_thread,
                             IpSecVpnServiceInterface* vpn_service,
                             TimerManager* timer_manager,
                             TransportStarter* starter)
    : CoreDatapath(
          config, notification_thread,
          std::make_unique<IpSecTransportFactory>(vpn_service),
          [vpn_service] { return vpn_service->CheckConnection(); },
          timer_manager,
          {// The forwarders post to the session's looper.
           .missing_key_material_code = absl::StatusCode::kInvalidArgument,
           .announce_established_once = false,
           .connecting_retry = ConnectingRetry::kWithNewDeadline,
           .starter = starter}) {}

}  // namespace privacy::tundra::datapath::ipsec
