#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNSERVICE_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNSERVICE_H_

// The bridge between the extension and the engine. The VPN service object
// (ZarnService below) drives the engine through the engine service wrapper
// (ZarnTundraService.h), with the conversion of the start options
// (ZarnTundraConfig.h), the engine's timer, OAuth, HTTP and notification
// adapters (ZarnTimer.h, ZarnOAuth.h, ZarnHttpFetcher.h,
// ZarnTundraNotification.h), the network path monitor (ZarnNWPathMonitor.h)
// and the uptime telemetry (ZarnTelemetryManager.h). The log function,
// status-error bridge and key-value observing helper (ZarnLog.h,
// ZarnStatusBridge.h, ZarnKVO.h) are a leaf library of their own, which the
// platform data path uses too.

#include <atomic>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Zarn/Classes/ZarnClock.h"
#include "iPhone/Shared/Zarn/Classes/ZarnNWPathMonitor.h"
#include "iPhone/Shared/Zarn/Classes/ZarnOAuthManaging.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTelemetry.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTelemetryManager.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTundraService.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTundraStatus.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnProviderManaging.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "privacy/net/common/proto/zarn_options.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"

class ZarnService;

// What the VPN service object tells the extension host, always on the main
// queue, with the service first. Every method is optional; the names join the
// keywords of the platform's selectors (ZarnService:didStopWithError: becomes
// ZarnServiceDidStopWithError).
class ZarnServiceDelegate {
 public:
  virtual ~ZarnServiceDelegate() = default;

  virtual void ZarnServiceDidStart(ZarnService* service) {}
  virtual void ZarnServiceConnecting(ZarnService* service) {}
  // `error` is null for a plain stop.
  virtual void ZarnServiceDidStopWithError(ZarnService* service,
                                           platform::ErrorPtr error) {}
  virtual void ZarnServiceDidConnectWithStatus(
      ZarnService* service,
      std::shared_ptr<const ZarnConnectionStatus> status) {}
  virtual void ZarnServiceDidUpdateStatus(
      ZarnService* service,
      std::shared_ptr<const ZarnConnectionStatus> status) {}
  virtual void ZarnServiceDidDisconnect(
      ZarnService* service,
      std::shared_ptr<const ZarnDisconnectionStatus> status) {}
  virtual void ZarnServiceWaitingToReconnect(
      ZarnService* service, std::shared_ptr<const ZarnReconnectStatus> status) {
  }
};

// The VPN service as the extension host drives it: it turns the start options
// into the engine configuration, owns the engine service wrapper, the network
// path monitor and the uptime telemetry, runs every engine operation on its
// serial queue "com.vantor.zarn.tundra", and reports the service's life to
// its delegate (held weakly) on the main queue. Its debug information is
// logged at start, at stop and every 300 s.
//
// Must be owned by a std::shared_ptr (see Create). start, stop and
// setIPGeoLevel only post work; collectTelemetry runs on the caller's thread;
// debugInfo waits for the service queue and must not be called from it.
class ZarnService final : public platform::Object,
                          public ZarnTundraServiceDelegate,
                          public ZarnNWPathMonitorDelegate,
                          public std::enable_shared_from_this<ZarnService> {
 public:
  static constexpr absl::string_view kClassName = "ZarnService";
  // The period of the debug-info log and the time after which a debug-info
  // fetch that has not finished is reported.
  static constexpr absl::Duration kDebugInfoLoggingInterval =
      absl::Seconds(300);
  static constexpr absl::Duration kDebugInfoLoggingLeeway = absl::Seconds(10);
  static constexpr absl::Duration kDebugInfoFetchTimeout = absl::Seconds(30);

  // initWithOptions:OAuthManager:virtualNetworkInterfaceManager:
  // UDPSessionManager: starts nothing. The provider interfaces are held
  // weakly. The telemetry runs on `clock` (the wall clock when null).
  static std::shared_ptr<ZarnService> Create(
      const platform::Value::Dictionary& options,
      std::shared_ptr<ZarnOAuthManaging> oauth_manager,
      std::weak_ptr<ZarnVirtualNetworkInterfaceManaging>
          virtual_network_interface_manager,
      std::weak_ptr<ZarnUDPSessionManaging> udp_session_manager,
      std::shared_ptr<const ZarnClock> clock = nullptr);
  // Cancels the debug timer.
  ~ZarnService() override;

  ZarnService(const ZarnService&) = delete;
  ZarnService& operator=(const ZarnService&) = delete;

  void setDelegate(std::weak_ptr<ZarnServiceDelegate> delegate);

  // Starts a new engine with the configuration and follows the network
  // path; the delegate hears ZarnServiceDidStart.
  void start();
  // stopWithError with no error.
  void stop();
  // Stops the engine (with an OK status, whatever `error` is) and the path
  // monitor; the delegate hears ZarnServiceDidStopWithError with `error`.
  void stopWithError(platform::ErrorPtr error);
  // From start to the next stop.
  bool isRunning() const { return running_.load(); }

  void setIPGeoLevel(privacy::zarn::IpGeoLevel level);

  // The uptimes and the engine's counters since the previous collection.
  std::shared_ptr<const ZarnTelemetry> collectTelemetry();
  // The engine's debug information as a dictionary, with
  // "memory_usage_in_bytes" (a number, or "Unknown" when the footprint cannot
  // be had). Never contains the API key.
  platform::Value::Dictionary debugInfo();

  // Internal steps, public for tests.
  void schedulePeriodicTundraDebugInfoLoggingIfNecessary();
  void stopPeriodicTundraDebugInfoLogging();
  void logTundraDebugInfo();

  absl::string_view class_name() const override { return kClassName; }

  // ZarnTundraServiceDelegate, on the engine's notification thread.
  void tundraServiceDidConnect(
      ZarnTundraService* service,
      std::shared_ptr<const ZarnConnectionStatus> status) override;
  void tundraServiceConnecting(ZarnTundraService* service) override;
  void tundraServiceDidConnectControlPlane(ZarnTundraService* service) override;
  void tundraServiceDidUpdateStatus(
      ZarnTundraService* service,
      std::shared_ptr<const ZarnConnectionStatus> status) override;
  void tundraServiceDidDisconnect(
      ZarnTundraService* service,
      std::shared_ptr<const ZarnDisconnectionStatus> status) override;
  void tundraServiceDidFailWithError(
      ZarnTundraService* service, platform::ErrorPtr error,
      std::shared_ptr<const ZarnNetworkInfo> network_info) override;
  void tundraServiceDidPermanentlyFailWithError(
      ZarnTundraService* service, platform::ErrorPtr error) override;
  void tundraServiceDidCrash(ZarnTundraService* service) override;
  void tundraServiceWaitingToReconnect(
      ZarnTundraService* service,
      std::shared_ptr<const ZarnReconnectStatus> status) override;

  // ZarnNWPathMonitorDelegate, on the main queue.
  void NWPathMonitorDidDetectNetwork(
      ZarnNWPathMonitor* monitor,
      privacy::tundra::NetworkInfo network) override;
  void NWPathMonitorDidDetectNoNetwork(ZarnNWPathMonitor* monitor) override;

 private:
  ZarnService();

  // Builds the debug dictionary; on the service queue.
  platform::Value::Dictionary DebugDictionary()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(on_tundra_dispatch_queue_);
  // Cancels and drops the debug timer, if there is one.
  void CancelDebugInfoTimer();
  // The delegate, while it is still there.
  std::shared_ptr<ZarnServiceDelegate> CurrentDelegate();
  // Calls `call` with the delegate on the main queue, if the delegate is
  // still there then.
  void NotifyDelegate(std::function<void(ZarnServiceDelegate&)> call);

  privacy::tundra::TundraConfig tundra_config_;
  std::shared_ptr<ZarnTundraService> tundra_service_;
  std::shared_ptr<ZarnNWPathMonitor> nw_path_monitor_;
  std::atomic<bool> running_{false};
  const std::shared_ptr<platform::SerialQueue> tundra_dispatch_queue_;
  const platform::QueueChecker on_tundra_dispatch_queue_;
  std::shared_ptr<platform::MainQueue> delegate_dispatch_queue_;
  absl::Mutex timer_mutex_;
  std::shared_ptr<platform::TimerSource> tundra_debug_info_logging_timer_
      ABSL_GUARDED_BY(timer_mutex_);
  std::unique_ptr<ZarnTelemetryManager> telemetry_manager_;
  absl::Mutex delegate_mutex_;
  std::weak_ptr<ZarnServiceDelegate> delegate_ ABSL_GUARDED_BY(delegate_mutex_);
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNSERVICE_H_
