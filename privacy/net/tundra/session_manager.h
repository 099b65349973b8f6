#ifndef PRIVACY_NET_TUNDRA_SESSION_MANAGER_H_
#define PRIVACY_NET_TUNDRA_SESSION_MANAGER_H_

#include <atomic>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "privacy/net/common/proto/zarn_options.pb.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/oauth_interface.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"
#include "privacy/net/tundra/session.h"
#include "privacy/net/tundra/session_manager_interface.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/tundra_clock.h"
#include "privacy/net/tundra/tunnel_manager_interface.h"
#include "privacy/net/tundra/utils/looper.h"
#include "privacy/net/tundra/vpn_service_interface.h"

namespace privacy::tundra {

// Builds one session per connection attempt, each on a fresh looper
// ("Session Looper <n>") with its own authentication, egress manager and data
// path, configured with the IP-geo level in force, and tears the previous
// session down first. It also keeps the IP-geo level, which the platform may
// change at any time; a new level applies to sessions established afterwards.
//
// Lock order: reconnector, this manager, then the session. Ending a session
// joins its looper while this manager's mutex is held; tasks on a session
// looper never take this mutex, so the join always finishes.
class SessionManager : public SessionManagerInterface {
 public:
  // Every pointer is borrowed and must outlive the manager. The HTTP fetcher,
  // timer manager, tunnel manager, VPN service and OAuth interface must not be
  // null. Sessions notify the reconnector on `notification_thread`. `clock`
  // times the sessions' rekeys; null means the wall clock.
  SessionManager(const TundraConfig& config, HttpFetcherInterface* http_fetcher,
                 TimerManager* timer_manager, VpnServiceInterface* vpn_service,
                 OAuthInterface* oauth, TunnelManagerInterface* tunnel_manager,
                 utils::LooperThread* notification_thread,
                 TundraClock* clock = nullptr);
  // Stops and joins the session looper, then destroys the session.
  ~SessionManager() override;

  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  void RegisterNotificationInterface(
      Session::NotificationInterface* notification) override;
  void EstablishSession(int restart_count,
                        TunnelManagerInterface* tunnel_manager,
                        std::optional<NetworkInfo> network) override;
  void TerminateSession(bool force_fail_open) override;
  std::optional<Session*> session() const override;

  // Lets the current session, if any, add its counters and latencies.
  void CollectTelemetry(TundraTelemetry* telemetry);
  // Lets the current session, if any, fill its part.
  void GetDebugInfo(TundraDebugInfo* debug_info);

  privacy::zarn::IpGeoLevel GetIpGeoLevel() const;
  // Stores `level` and returns whether it differs from the level that was in
  // force; sessions that already exist keep theirs.
  bool UpdateIpGeoLevel(privacy::zarn::IpGeoLevel level);

 private:
  void TerminateSessionLocked(bool force_fail_open)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  mutable absl::Mutex mutex_;
  const TundraConfig config_;
  privacy::zarn::IpGeoLevel ip_geo_level_ ABSL_GUARDED_BY(mutex_);
  HttpFetcherInterface* const http_fetcher_;
  std::atomic<Session::NotificationInterface*> notification_{nullptr};
  TimerManager* const timer_manager_;
  TunnelManagerInterface* const tunnel_manager_;
  VpnServiceInterface* const vpn_service_;
  OAuthInterface* const oauth_;
  utils::LooperThread* const notification_thread_;
  TundraClock* const clock_;
  // The session is destroyed after its looper, which may still run the
  // session's queued tasks (the destructor keeps that order explicitly).
  std::unique_ptr<Session> session_ ABSL_GUARDED_BY(mutex_);
  // Kept after its session ended, until the next session replaces it.
  std::unique_ptr<utils::LooperThread> session_looper_ ABSL_GUARDED_BY(mutex_);
  std::atomic<bool> session_created_{false};
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_SESSION_MANAGER_H_
