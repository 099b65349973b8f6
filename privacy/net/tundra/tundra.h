#ifndef PRIVACY_NET_TUNDRA_TUNDRA_H_
#define PRIVACY_NET_TUNDRA_TUNDRA_H_

#include <atomic>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/common/proto/zarn_options.pb.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/oauth_interface.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"
#include "privacy/net/tundra/reconnector.h"
#include "privacy/net/tundra/session_manager.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/tundra_clock.h"
#include "privacy/net/tundra/tundra_notification_interface.h"
#include "privacy/net/tundra/tunnel_manager.h"
#include "privacy/net/tundra/utils/looper.h"
#include "privacy/net/tundra/vpn_service_interface.h"

namespace privacy::tundra {

// The VPN engine as the platform sees it. It borrows the platform's interface
// implementations and timer manager; Start builds and owns the rest (the
// engine looper "Tundra Looper", the tunnel manager, the session manager and
// the reconnector) and posts the start-up, which establishes the first
// session. Notifications reach the platform on the engine looper.
//
// The platform creates one engine per service start, calls Start once, Stop
// before deleting it, and everything else in between, all from one serial
// queue; CollectTelemetry may come from another thread at any time.
class Tundra {
 public:
  // Every pointer is borrowed, must not be null and must outlive the engine.
  // Nothing starts yet. `clock` serves snooze ends and rekey timing; null
  // means the wall clock.
  Tundra(HttpFetcherInterface* http_fetcher,
         TundraNotificationInterface* notification,
         VpnServiceInterface* vpn_service, OAuthInterface* oauth,
         TimerManager* timer_manager, TundraClock* clock = nullptr);
  // Reached without Stop, it logs the misuse and stops the engine itself.
  ~Tundra();

  Tundra(const Tundra&) = delete;
  Tundra& operator=(const Tundra&) = delete;

  // Builds the engine and posts its start-up; returns at once. A second call
  // does nothing.
  void Start(const TundraConfig& config);
  // Ends the session, cancels the timers, closes the tunnel and drains the
  // engine looper: every notification posted before returns is delivered, the
  // final Disconnected included. `status` is only logged. Callable twice.
  void Stop(const absl::Status& status);

  absl::Status SetNetwork(const NetworkInfo& network);
  absl::Status SetNoNetworkAvailable();
  void SetSafeDisconnectEnabled(bool enabled);
  bool IsSafeDisconnectEnabled();
  // A new level applies to the next session; a connected engine reconnects at
  // once to get one.
  void SetIpGeoLevel(privacy::zarn::IpGeoLevel level);
  privacy::zarn::IpGeoLevel GetIpGeoLevel();

  // The configuration in force (without the API key, since the platform logs
  // this record), the session's part and the reconnector's part.
  void GetDebugInfo(TundraDebugInfo* debug_info);
  // The counters and latencies since the previous collection; collecting
  // resets them.
  void CollectTelemetry(TundraTelemetry* telemetry);

  // Outcomes are only logged.
  void Snooze(absl::Duration duration);
  void Resume();
  void ExtendSnooze(absl::Duration extra);
  void SetSimulatedNetworkFailure(bool simulated);

  // Blocks until Stop has drained the engine looper; returns at once before
  // Start and after Stop.
  void WaitForTermination();

 private:
  // The start-up, on the engine looper.
  void Init(utils::LooperThread* notification_thread);
  // Whether Start has built the engine; logs `what` when it has not.
  bool IsStarted(absl::string_view what) const;

  HttpFetcherInterface* const http_fetcher_;
  TundraNotificationInterface* const notification_;
  VpnServiceInterface* const vpn_service_;
  OAuthInterface* const oauth_;
  TimerManager* const timer_manager_;

  std::unique_ptr<TunnelManager> tunnel_manager_;
  std::unique_ptr<SessionManager> session_manager_;
  std::unique_ptr<Reconnector> reconnector_;
  std::unique_ptr<utils::LooperThread> notification_thread_;
  std::unique_ptr<TundraClock> owned_clock_;
  TundraClock* clock_;

  // Published once Start has built the objects above, which then stay until
  // destruction: readers on other threads check it first.
  std::atomic<bool> started_{false};
  // Set as Stop begins, so that a start-up still queued does nothing. The
  // start-up holds the mutex throughout, so it either finishes before Stop
  // goes on (and Stop then ends what it started) or does nothing at all.
  absl::Mutex start_up_mutex_;
  bool stopping_ ABSL_GUARDED_BY(start_up_mutex_) = false;

  absl::Mutex mutex_;
  bool stopped_ ABSL_GUARDED_BY(mutex_) = true;
  absl::CondVar stopped_cv_;
  TundraConfig config_;
};

// The log text of an IP-geo level: "UNSPECIFIED", "CITY", "COUNTRY", or
// "(OTHER)".
std::string IpGeoLevelDebugString(privacy::zarn::IpGeoLevel level);

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_TUNDRA_H_
