/*
 * Wraps one Tundra tunnel engine and the platform adapters it runs on. Create builds the VPN
 * service, OAuth, timer, timer manager and notification adapters once. Each startWithConfiguration
 * builds a fresh Tundra on those same adapters and swaps it in under engine_mutex_. The operation
 * methods reach the current engine through engine() and, when there is none, do nothing or return
 * OK or false. Engine events come back through the notification adapter, which holds the service
 * weakly, and each is passed to the owner's delegate if that delegate is still alive.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTundraService.h"

#include <utility>

#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnVPNService.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/tundra.h"

using ::privacy::tundra::NetworkInfo;
using ::privacy::tundra::Tundra;
using ::privacy::tundra::TundraConfig;
using ::privacy::tundra::TundraDebugInfo;
using ::privacy::tundra::TundraTelemetry;

// The service is built with new rather than make_shared because the constructor is private. It
// must already be owned by a shared_ptr before the notification adapter is made, since that
// adapter receives a weak_ptr formed from it.
std::shared_ptr<ZarnTundraService> ZarnTundraService::Create(
    std::shared_ptr<ZarnOAuthManaging> oauth_manager,
    std::weak_ptr<ZarnVirtualNetworkInterfaceManaging>
        virtual_network_interface_manager,
    std::weak_ptr<ZarnUDPSessionManaging> udp_session_manager,
    std::shared_ptr<platform::Queue> timer_queue) {
  std::shared_ptr<ZarnTundraService> service(new ZarnTundraService());
  service->vpn_service_ = std::make_unique<privacy::tundra::ZarnVPNService>(
      std::move(udp_session_manager),
      std::move(virtual_network_interface_manager));
  service->oauth_ =
      std::make_unique<privacy::tundra::ZarnOAuth>(std::move(oauth_manager));
  service->zarn_timer_ =
      std::make_unique<privacy::tundra::ZarnTimer>(std::move(timer_queue));
  // The manager is given a raw pointer to zarn_timer_, so the timer has to exist first and stay
  // owned by the service.
  service->timer_manager_ = std::make_unique<privacy::tundra::TimerManager>(
      service->zarn_timer_.get());
  service->notification_ =
      std::make_unique<privacy::tundra::ZarnTundraNotification>(
          std::weak_ptr<ZarnTundraNotificationDelegate>(service));
  return service;
}

// The engine is moved out under the lock and destroyed outside it. A collectTelemetry call running
// at the same time therefore finds null rather than a half-destroyed engine, and the engine's own
// shutdown never runs while engine_mutex_ is held.
ZarnTundraService::~ZarnTundraService() {
  std::unique_ptr<Tundra> engine;
  {
    absl::MutexLock lock(&engine_mutex_);
    engine = std::move(tundra_);
  }
  // The engine goes before the adapters because it was built on raw pointers to http_fetcher_,
  // notification_, vpn_service_, oauth_ and timer_manager_.
  engine.reset();
  vpn_service_.reset();
  // The timer before its manager: a timer handler that is running when the
  // timer goes away reaches the manager, and the timer waits for it.
  zarn_timer_.reset();
  timer_manager_.reset();
  oauth_.reset();
  notification_.reset();
}

void ZarnTundraService::setDelegate(
    std::weak_ptr<ZarnTundraServiceDelegate> delegate) {
  // delegate_mutex_ lets setDelegate run while events are being forwarded on the notification
  // thread.
  absl::MutexLock lock(&delegate_mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<ZarnTundraServiceDelegate> ZarnTundraService::delegate() {
  absl::MutexLock lock(&delegate_mutex_);
  return delegate_.lock();
}

// The pointer is used after the lock is released. This only holds for callers on the serial queue,
// which is also the only place the engine is replaced, so collectTelemetry does not use this
// method.
Tundra* ZarnTundraService::engine() {
  absl::MutexLock lock(&engine_mutex_);
  return tundra_.get();
}

void ZarnTundraService::startWithConfiguration(const TundraConfig& config) {
  auto engine = std::make_unique<Tundra>(&http_fetcher_, notification_.get(),
                                         vpn_service_.get(), oauth_.get(),
                                         timer_manager_.get());
  Tundra* started = engine.get();
  {
    absl::MutexLock lock(&engine_mutex_);
    // After the swap, tundra_ holds the new engine and the local holds the previous one, or null
    // on the first start.
    std::swap(engine, tundra_);
  }
  // The previous engine goes outside the lock: one that was not stopped
  // stops itself, which waits for its thread.
  engine.reset();
  // Start runs without the lock, through the saved raw pointer, while tundra_ keeps ownership.
  started->Start(config);
}

void ZarnTundraService::stop() {
  if (Tundra* engine = this->engine()) engine->Stop(absl::OkStatus());
}

absl::Status ZarnTundraService::setNetwork(const NetworkInfo& network) {
  Tundra* engine = this->engine();
  // Without an engine the network is not passed anywhere and OK is returned.
  return engine != nullptr ? engine->SetNetwork(network) : absl::OkStatus();
}

absl::Status ZarnTundraService::setNoNetworkAvailable() {
  Tundra* engine = this->engine();
  return engine != nullptr ? engine->SetNoNetworkAvailable() : absl::OkStatus();
}

void ZarnTundraService::setIPGeoLevel(privacy::zarn::IpGeoLevel level) {
  if (Tundra* engine = this->engine()) engine->SetIpGeoLevel(level);
}

bool ZarnTundraService::isSafeDisconnectEnabled() {
  Tundra* engine = this->engine();
  // The check short-circuits to false before the first start. After a restart the value comes from
  // the new engine, so an earlier setting is not carried over.
  return engine != nullptr && engine->IsSafeDisconnectEnabled();
}

void ZarnTundraService::setSafeDisconnectEnabled(bool enabled) {
  if (Tundra* engine = this->engine())
    engine->SetSafeDisconnectEnabled(enabled);
}

TundraDebugInfo ZarnTundraService::debugInfo() {
  TundraDebugInfo debug_info;
  if (Tundra* engine = this->engine()) engine->GetDebugInfo(&debug_info);
  return debug_info;
}

TundraTelemetry ZarnTundraService::collectTelemetry() {
  TundraTelemetry telemetry;
  // The lock is held for the whole collection because this call may come from any thread. A swap
  // in startWithConfiguration or in the destructor waits until the collection finishes.
  absl::MutexLock lock(&engine_mutex_);
  if (tundra_ != nullptr) tundra_->CollectTelemetry(&telemetry);
  return telemetry;
}

void ZarnTundraService::tundraNotificationDidConnect(
    Notification*, std::shared_ptr<const ZarnConnectionStatus> status) {
  // delegate() locks the weak pointer and drops the mutex before the call. The strong pointer
  // keeps the delegate alive for the call, and a delegate that calls setDelegate from inside the
  // callback does not block on delegate_mutex_.
  if (auto delegate = this->delegate()) {
    delegate->tundraServiceDidConnect(this, std::move(status));
  }
}

void ZarnTundraService::tundraNotificationConnecting(Notification*) {
  if (auto delegate = this->delegate()) delegate->tundraServiceConnecting(this);
}

void ZarnTundraService::tundraNotificationDidConnectControlPlane(
    Notification*) {
  if (auto delegate = this->delegate()) {
    delegate->tundraServiceDidConnectControlPlane(this);
  }
}

void ZarnTundraService::tundraNotificationDidUpdateStatus(
    Notification*, std::shared_ptr<const ZarnConnectionStatus> status) {
  if (auto delegate = this->delegate()) {
    delegate->tundraServiceDidUpdateStatus(this, std::move(status));
  }
}

void ZarnTundraService::tundraNotificationDidDisconnect(
    Notification*, std::shared_ptr<const ZarnDisconnectionStatus> status) {
  if (auto delegate = this->delegate()) {
    delegate->tundraServiceDidDisconnect(this, std::move(status));
  }
}

void ZarnTundraService::tundraNotificationDidFailWithError(
    Notification*, platform::ErrorPtr error,
    std::shared_ptr<const ZarnNetworkInfo> network_info) {
  if (auto delegate = this->delegate()) {
    delegate->tundraServiceDidFailWithError(this, std::move(error),
                                            std::move(network_info));
  }
}

void ZarnTundraService::tundraNotificationDidPermanentlyFailWithError(
    Notification*, platform::ErrorPtr error) {
  if (auto delegate = this->delegate()) {
    delegate->tundraServiceDidPermanentlyFailWithError(this, std::move(error));
  }
}

void ZarnTundraService::tundraNotificationDidCrash(Notification*) {
  if (auto delegate = this->delegate()) delegate->tundraServiceDidCrash(this);
}

void ZarnTundraService::tundraNotificationWaitingToReconnect(
    Notification*, std::shared_ptr<const ZarnReconnectStatus> status) {
  if (auto delegate = this->delegate()) {
    delegate->tundraServiceWaitingToReconnect(this, std::move(status));
  }
}
