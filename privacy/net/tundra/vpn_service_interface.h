#ifndef PRIVACY_NET_TUNDRA_VPN_SERVICE_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_VPN_SERVICE_INTERFACE_H_

#include <memory>

#include "absl/status/status.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {

class TimerManager;

// The platform's tunnel and data-path factory.
class VpnServiceInterface {
 public:
  virtual ~VpnServiceInterface() = default;

  // Builds the data path of one session; never returns null. The data path
  // posts its notifications to `looper` and starts its timers through
  // `timer_manager`; both outlive it.
  virtual std::unique_ptr<DatapathInterface> BuildDatapath(
      const TundraConfig& config, utils::LooperThread* looper,
      TimerManager* timer_manager) = 0;
  // Sets up (or replaces) the operating-system tunnel described by
  // `tun_fd_data`.
  virtual absl::Status CreateTunnel(const TunFdData& tun_fd_data) = 0;
  // Harmless when no tunnel exists.
  virtual void CloseTunnel() = 0;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_VPN_SERVICE_INTERFACE_H_
