#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRASERVICE_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRASERVICE_H_

#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Zarn/Classes/ZarnHttpFetcher.h"
#include "iPhone/Shared/Zarn/Classes/ZarnOAuth.h"
#include "iPhone/Shared/Zarn/Classes/ZarnOAuthManaging.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTimer.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTundraNotification.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTundraStatus.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnProviderManaging.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"
#include "privacy/net/common/proto/zarn_options.pb.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"

// The engine and its timers are held by pointer only: the service object and
// the extension host, which include this header, do not parse the whole engine.
namespace privacy::tundra {
class TimerManager;
class Tundra;
class ZarnVPNService;
}  // namespace privacy::tundra

class ZarnTundraService;

// What the engine service wrapper tells its owner (the VPN service object):
// the engine's events as value objects, on the engine's notification thread.
// Every method is optional; the names join the keywords of the platform's
// selectors (tundraService:didConnect: becomes tundraServiceDidConnect).
class ZarnTundraServiceDelegate {
 public:
  virtual ~ZarnTundraServiceDelegate() = default;

  virtual void tundraServiceDidConnect(
      ZarnTundraService* service,
      std::shared_ptr<const ZarnConnectionStatus> status) {}
  virtual void tundraServiceConnecting(ZarnTundraService* service) {}
  virtual void tundraServiceDidConnectControlPlane(ZarnTundraService* service) {
  }
  virtual void tundraServiceDidUpdateStatus(
      ZarnTundraService* service,
      std::shared_ptr<const ZarnConnectionStatus> status) {}
  virtual void tundraServiceDidDisconnect(
      ZarnTundraService* service,
      std::shared_ptr<const ZarnDisconnectionStatus> status) {}
  virtual void tundraServiceDidFailWithError(
      ZarnTundraService* service, platform::ErrorPtr error,
      std::shared_ptr<const ZarnNetworkInfo> network_info) {}
  virtual void tundraServiceDidPermanentlyFailWithError(
      ZarnTundraService* service, platform::ErrorPtr error) {}
  virtual void tundraServiceDidCrash(ZarnTundraService* service) {}
  virtual void tundraServiceWaitingToReconnect(
      ZarnTundraService* service,
      std::shared_ptr<const ZarnReconnectStatus> status) {}
};

// Owns the tunnel engine and every platform adapter it runs on (HTTP fetcher,
// timers, notifications, OAuth, VPN service), makes a new engine at each
// start, offers the engine's operations as plain methods and passes the
// engine's events on to its delegate (held weakly).
//
// All operations but collectTelemetry come from one serial queue, the one the
// timers run on; collectTelemetry may come from any thread at any time.
class ZarnTundraService final
    : public ZarnTundraNotificationDelegate,
      public std::enable_shared_from_this<ZarnTundraService> {
 public:
  // initWithOAuthManager:virtualNetworkInterfaceManager:zarnUDPSessionManager:
  // timerQueue: the two provider interfaces are held weakly, the OAuth
  // manager strongly. No engine exists yet.
  static std::shared_ptr<ZarnTundraService> Create(
      std::shared_ptr<ZarnOAuthManaging> oauth_manager,
      std::weak_ptr<ZarnVirtualNetworkInterfaceManaging>
          virtual_network_interface_manager,
      std::weak_ptr<ZarnUDPSessionManaging> udp_session_manager,
      std::shared_ptr<platform::Queue> timer_queue);
  // Destroys the engine first (an engine that was not stopped stops itself),
  // then what it was built on.
  ~ZarnTundraService() override;

  ZarnTundraService(const ZarnTundraService&) = delete;
  ZarnTundraService& operator=(const ZarnTundraService&) = delete;

  void setDelegate(std::weak_ptr<ZarnTundraServiceDelegate> delegate);

  // Replaces the engine by a new one on the same adapters and starts it with
  // a copy of `config`.
  void startWithConfiguration(const privacy::tundra::TundraConfig& config);
  // Stops the engine with an OK status; returns once its thread has ended.
  void stop();

  // The engine's operations; without an engine they do nothing (OK).
  absl::Status setNetwork(const privacy::tundra::NetworkInfo& network);
  absl::Status setNoNetworkAvailable();
  void setIPGeoLevel(privacy::zarn::IpGeoLevel level);
  // False and ignored without an engine.
  bool isSafeDisconnectEnabled();
  void setSafeDisconnectEnabled(bool enabled);

  // Records the engine fills; empty without an engine.
  privacy::tundra::TundraDebugInfo debugInfo();
  privacy::tundra::TundraTelemetry collectTelemetry();

  privacy::tundra::ZarnTundraNotification* tundraNotification() const {
    return notification_.get();
  }

  // ZarnTundraNotificationDelegate: each event goes to the counterpart
  // method of the delegate, synchronously.
  void tundraNotificationDidConnect(
      Notification* notification,
      std::shared_ptr<const ZarnConnectionStatus> status) override;
  void tundraNotificationConnecting(Notification* notification) override;
  void tundraNotificationDidConnectControlPlane(
      Notification* notification) override;
  void tundraNotificationDidUpdateStatus(
      Notification* notification,
      std::shared_ptr<const ZarnConnectionStatus> status) override;
  void tundraNotificationDidDisconnect(
      Notification* notification,
      std::shared_ptr<const ZarnDisconnectionStatus> status) override;
  void tundraNotificationDidFailWithError(
      Notification* notification, platform::ErrorPtr error,
      std::shared_ptr<const ZarnNetworkInfo> network_info) override;
  void tundraNotificationDidPermanentlyFailWithError(
      Notification* notification, platform::ErrorPtr error) override;
  void tundraNotificationDidCrash(Notification* notification) override;
  void tundraNotificationWaitingToReconnect(
      Notification* notification,
      std::shared_ptr<const ZarnReconnectStatus> status) override;

 private:
  ZarnTundraService() = default;

  // The engine for an operation on the serial queue (which alone replaces
  // it); null before the first start.
  privacy::tundra::Tundra* engine();
  std::shared_ptr<ZarnTundraServiceDelegate> delegate();

  privacy::tundra::ZarnHttpFetcher http_fetcher_;
  std::unique_ptr<privacy::tundra::ZarnTimer> zarn_timer_;
  std::unique_ptr<privacy::tundra::ZarnTundraNotification> notification_;
  std::unique_ptr<privacy::tundra::ZarnOAuth> oauth_;
  std::unique_ptr<privacy::tundra::TimerManager> timer_manager_;
  // Guarded so that collectTelemetry, which comes from another thread, never
  // sees an engine that is being replaced.
  absl::Mutex engine_mutex_;
  std::unique_ptr<privacy::tundra::Tundra> tundra_
      ABSL_GUARDED_BY(engine_mutex_);
  std::unique_ptr<privacy::tundra::ZarnVPNService> vpn_service_;

  absl::Mutex delegate_mutex_;
  std::weak_ptr<ZarnTundraServiceDelegate> delegate_
      ABSL_GUARDED_BY(delegate_mutex_);
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRASERVICE_H_
