#ifndef PRIVACY_NET_TUNDRA_TUNNEL_MANAGER_H_
#define PRIVACY_NET_TUNDRA_TUNNEL_MANAGER_H_

#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"
#include "privacy/net/tundra/tunnel_manager_interface.h"
#include "privacy/net/tundra/vpn_service_interface.h"

namespace privacy::tundra {

// Keeps the operating-system tunnel from flapping with sessions. It remembers
// the last tunnel description, creates the tunnel only when the description
// changed or the tunnel is down, holds it up without a data path while safe
// disconnect is on (so traffic is held back instead of leaking), and recreates
// it after a snooze.
//
// Every operation holds the manager's mutex for its whole run, VPN-service
// calls included; it calls nothing else in the engine, so it may be called
// under any engine mutex.
class TunnelManager : public TunnelManagerInterface {
 public:
  // `vpn_service` is borrowed and must not be null.
  TunnelManager(VpnServiceInterface* vpn_service, bool safe_disconnect_enabled);
  // Closes a tunnel that is still up.
  ~TunnelManager() override;

  TunnelManager(const TunnelManager&) = delete;
  TunnelManager& operator=(const TunnelManager&) = delete;

  absl::Status Start() override;
  // Closes the tunnel for good; the last description is kept.
  void Stop() override;
  // Stores the setting; a tunnel held up without a data path is closed
  // whichever value is written.
  void SetSafeDisconnectEnabled(bool enabled) override;
  bool IsSafeDisconnectEnabled() override;
  void DatapathStarted() override;
  absl::Status EnsureTunnelIsUp(TunFdData tun_fd_data) override;
  absl::Status RecreateTunnelIfNeeded() override;
  void DatapathStopped(bool force_fail_open) override;
  bool IsTunnelActive() override;

 private:
  void CloseTunnelLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  absl::Mutex mutex_;
  VpnServiceInterface* const vpn_service_;
  bool tunnel_is_up_ ABSL_GUARDED_BY(mutex_) = false;
  std::optional<TunFdData> active_tunnel_ ABSL_GUARDED_BY(mutex_);
  bool safe_disconnect_enabled_ ABSL_GUARDED_BY(mutex_);
  bool datapath_active_ ABSL_GUARDED_BY(mutex_) = false;
};

namespace utils {

// Whether two tunnel descriptions describe the same tunnel: `session_name` and
// `mtu` by presence and value, `is_metered` and the buffer sizes by value, and
// both address lists entry by entry, in order.
bool TunFdDataEquiv(const TunFdData& a, const TunFdData& b);

// Whether two address entries have the same family, address text and prefix
// (presence is not compared).
bool IpRangeEquiv(const TunFdData::IpRange& a, const TunFdData::IpRange& b);

}  // namespace utils
}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_TUNNEL_MANAGER_H_
