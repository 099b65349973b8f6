/*
 * Creates, runs and ends one Session at a time for the reconnector, each on a new looper numbered
 * by the restart count. EstablishSession ends any live session, then builds authentication, an
 * egress manager and a data path from a copy of the configuration that carries the current IP-geo
 * level. It then registers the notification handler and starts the session. TerminateSession joins
 * the session looper before stopping and destroying the session. One mutex guards the session, its
 * looper and the IP-geo level, while session_created_ is read without it.
 */
#include "privacy/net/tundra/session_manager.h"

#include <memory>
#include <optional>
#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/tundra/auth.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/egress_manager.h"

namespace privacy::tundra {

SessionManager::SessionManager(
    const TundraConfig& config, HttpFetcherInterface* http_fetcher,
    TimerManager* timer_manager, VpnServiceInterface* vpn_service,
    OAuthInterface* oauth, TunnelManagerInterface* tunnel_manager,
    utils::LooperThread* notification_thread, TundraClock* clock)
    : config_(config),
      ip_geo_level_(config.ip_geo_level()),
      http_fetcher_(http_fetcher),
      timer_manager_(timer_manager),
      tunnel_manager_(tunnel_manager),
      vpn_service_(vpn_service),
      oauth_(oauth),
      notification_thread_(notification_thread),
      clock_(clock) {
  // The clock is not checked, because a null clock makes sessions use the wall clock.
  CHECK(http_fetcher_ != nullptr) << "http_fetcher";
  CHECK(timer_manager_ != nullptr) << "timer_manager";
  CHECK(tunnel_manager_ != nullptr) << "tunnel_manager";
  CHECK(vpn_service_ != nullptr) << "vpn_service";
  CHECK(oauth_ != nullptr) << "oauth";
}

SessionManager::~SessionManager() {
  absl::MutexLock lock(&mutex_);
  // The looper may still hold the session's tasks: let them run while the
  // session exists.
  session_looper_.reset();
  session_.reset();
}

void SessionManager::RegisterNotificationInterface(
    Session::NotificationInterface* notification) {
  notification_.store(notification);
}

void SessionManager::EstablishSession(int restart_count,
                                      TunnelManagerInterface* tunnel_manager,
                                      std::optional<NetworkInfo> network) {
  // This check and TerminateSession run before mutex_ is taken here, because TerminateSession
  // takes mutex_ itself and absl::Mutex is not reentrant.
  if (session_created_.load()) {
    LOG(INFO) << "Session is not terminated, terminating it now.";
    TerminateSession(/*force_fail_open=*/false);
  }
  absl::MutexLock lock(&mutex_);
  // Replacing the looper stops and joins the previous one.
  session_looper_ = std::make_unique<utils::LooperThread>(
      absl::StrCat("Session Looper ", restart_count));
  LOG(INFO) << "Creating " << restart_count << " session";

  // Each session gets its own copy, so a later UpdateIpGeoLevel leaves the running session on the
  // level it was built with.
  TundraConfig session_config = config_;
  session_config.set_ip_geo_level(ip_geo_level_);
  auto auth = std::make_unique<Auth>(session_config, http_fetcher_, oauth_);
  auto egress_manager =
      std::make_unique<EgressManager>(session_config, http_fetcher_);
  std::unique_ptr<DatapathInterface> datapath = vpn_service_->BuildDatapath(
      session_config, session_looper_.get(), timer_manager_);
  session_ = std::make_unique<Session>(
      session_config, std::move(auth), std::move(egress_manager),
      std::move(datapath), vpn_service_, timer_manager_, http_fetcher_,
      tunnel_manager, std::move(network), notification_thread_, clock_);
  // The handler is registered before Start, so results of the first provisioning already reach the
  // reconnector.
  session_->RegisterNotificationHandler(notification_.load());
  session_->Start();
  // This is set only after Start returns, so a concurrent EstablishSession that reads false skips
  // termination.
  session_created_.store(true);
}

void SessionManager::TerminateSession(bool force_fail_open) {
  LOG(INFO) << "Calling Terminate Session";
  absl::MutexLock lock(&mutex_);
  TerminateSessionLocked(force_fail_open);
}

void SessionManager::TerminateSessionLocked(bool force_fail_open) {
  // Returning here avoids touching session_looper_, which is still null before the first
  // EstablishSession.
  if (!session_created_.load()) {
    LOG(ERROR) << "Session is not created.. Not terminating";
    tunnel_manager_->DatapathStopped(force_fail_open);
    return;
  }
  LOG(INFO) << "Terminating Session";
  LOG(INFO) << "Stopping session looper thread ";
  // Everything already queued for the session (data-path events among them)
  // runs first; nothing posted later runs.
  session_looper_->Stop();
  session_looper_->Join();
  LOG(INFO) << "Looper thread joined.";
  LOG(INFO) << "Stopping session";
  // Stop runs only after the join, so no data-path event on the session looper can run during or
  // after Stop.
  session_->Stop(force_fail_open);
  session_.reset();
  LOG(INFO) << "Session stopped";
  session_created_.store(false);
  LOG(INFO) << "Session termination done.";
}

std::optional<Session*> SessionManager::session() const {
  absl::MutexLock lock(&mutex_);
  if (session_ == nullptr) return std::nullopt;
  return session_.get();
}

void SessionManager::CollectTelemetry(TundraTelemetry* telemetry) {
  absl::MutexLock lock(&mutex_);
  if (session_ != nullptr) session_->CollectTelemetry(telemetry);
}

void SessionManager::GetDebugInfo(TundraDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  if (session_ != nullptr) session_->GetDebugInfo(debug_info);
}

privacy::zarn::IpGeoLevel SessionManager::GetIpGeoLevel() const {
  absl::MutexLock lock(&mutex_);
  return ip_geo_level_;
}

bool SessionManager::UpdateIpGeoLevel(privacy::zarn::IpGeoLevel level) {
  absl::MutexLock lock(&mutex_);
  // An unchanged level leaves the stored state alone and reports false.
  if (ip_geo_level_ == level) return false;
  ip_geo_level_ = level;
  return true;
}

}  // namespace privacy::tundra
