/*
 * Runs the VPN engine behind the platform's calls. The constructor only checks and stores the
 * borrowed interfaces. Start builds the looper, tunnel manager, session manager and reconnector,
 * publishes started_ and posts Init, which starts the tunnel manager and then the reconnector on
 * the looper. Later calls check started_ and forward to those objects. Stop sets stopping_ under
 * start_up_mutex_ so that a queued Init does nothing, stops the reconnector and tunnel manager,
 * then stops and joins the looper and wakes WaitForTermination. stopped_ starts true, turns false
 * in Start and true again at the end of Stop.
 */
#include "privacy/net/tundra/tundra.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"

namespace privacy::tundra {

// Switches on the raw integer rather than on enumerator names, so an out-of-range value such as 7
// still logs as "(OTHER)" instead of failing.
std::string IpGeoLevelDebugString(privacy::zarn::IpGeoLevel level) {
  switch (static_cast<int>(level)) {
    case 0:
      return "UNSPECIFIED";
    case 1:
      return "CITY";
    case 2:
      return "COUNTRY";
    default:
      return "(OTHER)";
  }
}

// clock is the one pointer left unchecked: Start replaces a null clock with an owned RealClock.
Tundra::Tundra(HttpFetcherInterface* http_fetcher,
               TundraNotificationInterface* notification,
               VpnServiceInterface* vpn_service, OAuthInterface* oauth,
               TimerManager* timer_manager, TundraClock* clock)
    : http_fetcher_(http_fetcher),
      notification_(notification),
      vpn_service_(vpn_service),
      oauth_(oauth),
      timer_manager_(timer_manager),
      clock_(clock) {
  CHECK(http_fetcher_ != nullptr) << "http_fetcher";
  CHECK(notification_ != nullptr) << "notification";
  CHECK(vpn_service_ != nullptr) << "vpn_service";
  CHECK(oauth_ != nullptr) << "oauth";
  CHECK(timer_manager_ != nullptr) << "timer_manager";
}

// stopped_ is read under mutex_, and the lock is released before Stop is called, because Stop
// takes mutex_ itself and absl::Mutex is not reentrant.
Tundra::~Tundra() {
  bool running;
  {
    absl::MutexLock lock(&mutex_);
    running = !stopped_;
  }
  if (running) {
    LOG(ERROR) << "Please call |Stop| before deleting this object";
    // Otherwise the sessions' and the reconnector's timers would outlive the
    // objects their callbacks point at.
    Stop(absl::CancelledError("Tundra deleted without |Stop|"));
  }
}

// The acquire load pairs with Start's release store, so a caller that sees true also sees the
// managers Start built.
bool Tundra::IsStarted(absl::string_view what) const {
  if (started_.load(std::memory_order_acquire)) return true;
  LOG(WARNING) << "Ignoring call to " << what
               << " on Tundra, because it is not started.";
  return false;
}

void Tundra::Start(const TundraConfig& config) {
  bool stopping;
  {
    absl::MutexLock lock(&start_up_mutex_);
    stopping = stopping_;
  }
  // started_ alone blocks a second Start. stopping_ is never cleared, so it also blocks any Start
  // after a Stop, even a Stop made before any Start.
  if (started_.load(std::memory_order_acquire) || stopping) {
    LOG(ERROR) << "Tundra was already started; it cannot start again.";
    return;
  }
  LOG(INFO) << "Starting Tundra with ulmet=" << config.ulmet_url()
            << " halvane=" << config.halvane_url()
            << " service_type=" << config.service_type()
            << " safe_disconnect_enabled="
            << (config.safe_disconnect_enabled() ? "true" : "false")
            << " ip_geo_level=" << IpGeoLevelDebugString(config.ip_geo_level());
  // config_ is filled before the managers are built, because they are handed config_ rather than
  // the caller's config.
  config_ = config;
  notification_thread_ = std::make_unique<utils::LooperThread>("Tundra Looper");
  tunnel_manager_ = std::make_unique<TunnelManager>(
      vpn_service_, config_.safe_disconnect_enabled());
  // With no injected clock, an owned RealClock is made; owned_clock_ keeps it alive for as long as
  // clock_ points at it.
  if (clock_ == nullptr) {
    owned_clock_ = std::make_unique<RealClock>();
    clock_ = owned_clock_.get();
  }
  session_manager_ = std::make_unique<SessionManager>(
      config_, http_fetcher_, timer_manager_, vpn_service_, oauth_,
      tunnel_manager_.get(), notification_thread_.get(), clock_);
  // The reconnector is given the session manager, so it must be built after it; both share the one
  // tunnel manager, looper and clock.
  reconnector_ = std::make_unique<Reconnector>(
      timer_manager_, config_, session_manager_.get(), tunnel_manager_.get(),
      notification_thread_.get(), clock_);
  reconnector_->RegisterNotificationInterface(notification_);
  // Stored only after every object above exists, so methods that check started_ never reach a null
  // manager.
  started_.store(true, std::memory_order_release);

  utils::LooperThread* notification_thread = notification_thread_.get();
  // Start returns before the tunnel is up. Capturing this is sound because Stop joins the looper
  // before the engine is destroyed.
  notification_thread->Post(
      [this, notification_thread]() { Init(notification_thread); });
  absl::MutexLock lock(&mutex_);
  stopped_ = false;
}

void Tundra::Init(utils::LooperThread* notification_thread) {
  // The lock is held for the whole start-up, so Stop's write of stopping_ waits for a start-up in
  // progress and then tears down what it started.
  absl::MutexLock lock(&start_up_mutex_);
  // A stop that followed the start closely: nothing may be started that Stop
  // has already passed by.
  if (stopping_) {
    LOG(INFO) << "Tundra is stopping, skipping initialization.";
    return;
  }
  LOG(INFO) << "Started Initialization";
  // The tunnel must be open before the reconnector runs. On failure the status goes through the
  // reconnector, the reconnector is never started and Initialized is not sent.
  absl::Status status = tunnel_manager_->Start();
  if (!status.ok()) {
    reconnector_->PermanentFailure(status);
    return;
  }
  reconnector_->Start();
  LOG(INFO) << "Initialization done";
  // Posted rather than called, so Initialized reaches the platform after whatever
  // reconnector_->Start posted; the tests see Connecting first. Only the notification pointer is
  // captured.
  notification_thread->Post(
      [notification = notification_]() { notification->Initialized(); });
}

void Tundra::Stop(const absl::Status& status) {
  LOG(INFO) << "Stopping Tundra with status: " << status;
  {
    // Waits for a start-up that is running.
    absl::MutexLock lock(&start_up_mutex_);
    // Set before the reconnector and tunnel manager are stopped, so a later Init or Start cannot
    // bring them back.
    stopping_ = true;
  }
  // These are null when Stop comes before Start. Both stops run before the stopped_ check, so a
  // repeated Stop calls them again.
  if (reconnector_ != nullptr) reconnector_->Stop();
  if (tunnel_manager_ != nullptr) tunnel_manager_->Stop();
  {
    absl::MutexLock lock(&mutex_);
    // stopped_ is true both before Start and after a finished Stop, so either case ends here with
    // a warning.
    if (stopped_) {
      LOG(WARNING) << "|Stop| was called when Tundra was already stopped.";
      return;
    }
  }
  if (notification_thread_ == nullptr) {
    LOG(WARNING) << "notification_thread_ was NULL for running Tundra.";
    return;
  }
  // Moved out, so notification_thread_ is null afterwards and the looper is destroyed when Stop
  // returns.
  std::unique_ptr<utils::LooperThread> notification_thread =
      std::move(notification_thread_);
  // Delivers everything posted so far, the final Disconnected included.
  notification_thread->Stop();
  // Join blocks until the looper thread ends, so Stop must never run on the looper itself.
  notification_thread->Join();
  {
    absl::MutexLock lock(&mutex_);
    // Set only after the join, so WaitForTermination returns only once every notification has been
    // delivered.
    stopped_ = true;
    stopped_cv_.SignalAll();
  }
}

absl::Status Tundra::SetNetwork(const NetworkInfo& network) {
  if (!IsStarted("SetNetwork")) {
    return absl::FailedPreconditionError("Tundra is not started.");
  }
  return reconnector_->SetNetwork(network);
}

absl::Status Tundra::SetNoNetworkAvailable() {
  if (!IsStarted("SetNoNetworkAvailable")) {
    return absl::FailedPreconditionError("Tundra is not started.");
  }
  // An empty optional tells the reconnector there is no network at all.
  return reconnector_->SetNetwork(std::nullopt);
}

void Tundra::SetSafeDisconnectEnabled(bool enabled) {
  if (!IsStarted("SetSafeDisconnectEnabled")) return;
  tunnel_manager_->SetSafeDisconnectEnabled(enabled);
}

bool Tundra::IsSafeDisconnectEnabled() {
  // A read-only query: before Start it answers false without logging.
  if (!started_.load(std::memory_order_acquire)) return false;
  return tunnel_manager_->IsSafeDisconnectEnabled();
}

void Tundra::SetIpGeoLevel(privacy::zarn::IpGeoLevel level) {
  if (!IsStarted("SetIpGeoLevel")) return;
  // The session manager's mutex and the reconnector's are taken one after the
  // other, never together.
  if (!session_manager_->UpdateIpGeoLevel(level)) return;
  // Reached only when UpdateIpGeoLevel reported true. Setting the level already in force, as the
  // test's COUNTRY call does, reconnects nothing.
  reconnector_->ForceReconnect();
}

privacy::zarn::IpGeoLevel Tundra::GetIpGeoLevel() {
  if (!started_.load(std::memory_order_acquire)) {
    return privacy::zarn::IP_GEO_LEVEL_UNSPECIFIED;
  }
  return session_manager_->GetIpGeoLevel();
}

void Tundra::GetDebugInfo(TundraDebugInfo* debug_info) {
  // Copied even before Start, when config_ is still default and the copy is empty; the session and
  // reconnector parts are added only once the engine has started.
  TundraConfig* config = debug_info->mutable_config();
  *config = config_;
  // The record is written to the platform's log.
  config->clear_api_key();
  if (!started_.load(std::memory_order_acquire)) return;
  session_manager_->GetDebugInfo(debug_info);
  reconnector_->GetDebugInfo(debug_info->mutable_reconnector());
}

void Tundra::CollectTelemetry(TundraTelemetry* telemetry) {
  // Before Start the record is left untouched.
  if (!started_.load(std::memory_order_acquire)) return;
  session_manager_->CollectTelemetry(telemetry);
  reconnector_->CollectTelemetry(telemetry);
}

void Tundra::Snooze(absl::Duration duration) {
  if (!IsStarted("Snooze")) return;
  LOG(INFO) << "Snoozing tundra.";
  absl::Status status = reconnector_->Snooze(duration);
  if (status.ok()) {
    LOG(INFO) << "Snoozed tundra for " << duration;
  } else {
    LOG(ERROR) << "Failed to snooze tundra: " << status;
  }
}

void Tundra::Resume() {
  if (!IsStarted("Resume")) return;
  LOG(INFO) << "Resuming tundra.";
  absl::Status status = reconnector_->Resume();
  if (status.ok()) {
    LOG(INFO) << "Tundra resumed.";
  } else {
    LOG(ERROR) << "Tundra failed to resume: " << status;
  }
}

void Tundra::ExtendSnooze(absl::Duration extra) {
  if (!IsStarted("ExtendSnooze")) return;
  LOG(INFO) << "Extending snoozing tundra.";
  absl::Status status = reconnector_->ExtendSnooze(extra);
  if (status.ok()) {
    LOG(INFO) << "Tundra snoozed for additional " << extra;
  } else {
    LOG(ERROR) << "Failed to extend tundra snooze";
  }
}

void Tundra::SetSimulatedNetworkFailure(bool simulated) {
  if (!IsStarted("SetSimulatedNetworkFailure")) return;
  reconnector_->SetSimulatedNetworkFailure(simulated);
}

// stopped_ starts true, so this returns at once before Start; the loop rechecks the flag after
// each wake-up.
void Tundra::WaitForTermination() {
  absl::MutexLock lock(&mutex_);
  while (!stopped_) stopped_cv_.Wait(&mutex_);
}

}  // namespace privacy::tundra
