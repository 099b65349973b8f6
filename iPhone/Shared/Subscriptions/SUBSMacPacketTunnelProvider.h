#ifndef IPHONE_SHARED_SUBSCRIPTIONS_SUBSMACPACKETTUNNELPROVIDER_H_
#define IPHONE_SHARED_SUBSCRIPTIONS_SUBSMACPACKETTUNNELPROVIDER_H_

// The extension host, which main.cc starts as `tunnelex`: the principal
// packet-tunnel provider declared here, on the base that carries its lifecycle
// (SUBSZarnPacketTunnelProvider.h). Beside it: the listener object of the
// channel to the containing app (IPCPacketTunnelProvider.h) with what it
// exports (SUBSZarnIPCProtocols.h) and the records it exchanges with the app
// (proto/); the engine log sink (ZarnLogSink.h); the product's folders and
// files, machine folders below the system root (AppGroupContainer.h); the
// session record and its events (SUBSZarnSessionManager.h); the hourly usage
// telemetry with the enabled-days file (SUBSZarnTelemetry.h); the event sender
// (SUBSZarnEmberlogLogger.h); the crash-report collector
// (SUBSZarnCrashReporter.h); the rotating file logger (SUBSFileLogger.h); the
// shared-container manager (SUBSZarnSharedContainerManager.h); and the
// provider's default collaborators (SUBSZarnDefaultProviderCollaborators,
// SUBSZarnDefaultCollaborators.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "iPhone/Shared/Subscriptions/SUBSZarnPacketTunnelProvider.h"
#include "iPhone/Shared/Subscriptions/ZarnLogSink.h"

// The error a start ends with when the listener for the app cannot start:
// domain ZarnErrorDomain, code 14 (unavailable), detail IPC failure (3).
platform::ErrorPtr SUBSMacPacketTunnelProviderListenError(
    const platform::ErrorPtr& listenerError);

// The extension's principal provider: registers the engine log sink for its
// lifetime, accepts one start, waits for the containing app to connect before
// it makes the VPN service, and stops, sleeps and reacts to the app going away.
class SUBSMacPacketTunnelProvider final
    : public SUBSZarnPacketTunnelProvider,
      public SUBSZarnIPCPacketTunnelProviderDelegate {
 public:
  static constexpr absl::string_view kRefusedStartMessage =
      "To turn on your VPN, go to the VPN by Vantor Lumora app";
  static constexpr absl::string_view kCrashAlertMessage =
      "VPN stopped unexpectably, please file a bug at ";

  static std::shared_ptr<SUBSMacPacketTunnelProvider> Create(
      std::shared_ptr<platform::PacketTunnelFlow> packetFlow,
      SUBSZarnProviderCollaborators collaborators);
  ~SUBSMacPacketTunnelProvider() override;

  std::shared_ptr<SUBSZarnVPNService> zarnService() const override
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(onTunnelProviderQueue_);
  std::shared_ptr<SUBSZarnTelemetryLogging> telemetry() const override
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(onTunnelProviderQueue_);
  std::string description() const override;
  ZarnLogSinkWrapper& logSink() { return logSink_; }
  bool crashAlertEnabled() const { return crashAlertEnabled_.load(); }
  int64_t startGuard() const { return atomicInteger_.load(); }
  // Whether a stop was asked for, read on the provider queue.
  bool zarnStopped();

  void startTunnelWithOptions(
      std::optional<platform::Value::Dictionary> options,
      StartCompletion completionHandler) override;
  void stopTunnelWithReason(platform::ProviderStopReason reason,
                            Completion completionHandler) override;
  void sleepWithCompletionHandler(Completion completionHandler) override;
  void wake() override;

  // SUBSZarnIPCPacketTunnelProviderDelegate (XPC queue).
  void appDidDisconnectedFrom(IPCPacketTunnelProvider* provider) override;

 private:
  SUBSMacPacketTunnelProvider(
      std::shared_ptr<platform::PacketTunnelFlow> packetFlow,
      SUBSZarnProviderCollaborators collaborators);
  // On the provider queue, once the app's first connection is admitted.
  void RunStartSteps(const platform::Value::Dictionary& options,
                     StartCompletion completion)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(onTunnelProviderQueue_);
  // On the provider queue, when the listener could not start: the start
  // request ends with the error.
  void FailStart(platform::ErrorPtr listenerError, StartCompletion completion)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(onTunnelProviderQueue_);

  std::atomic<bool> crashAlertEnabled_{false};
  std::atomic<int64_t> atomicInteger_{0};
  ZarnLogSinkWrapper logSink_;
  // Only touched on the provider queue.
  // A stop was asked for by the system: unlike zarnStopped_, the start steps
  // never clear it.
  bool stopRequested_ ABSL_GUARDED_BY(onTunnelProviderQueue_) = false;
  std::shared_ptr<SUBSZarnVPNService> zarnService_
      ABSL_GUARDED_BY(onTunnelProviderQueue_);
  std::shared_ptr<SUBSZarnTelemetryLogging> telemetry_
      ABSL_GUARDED_BY(onTunnelProviderQueue_);
};

#endif  // IPHONE_SHARED_SUBSCRIPTIONS_SUBSMACPACKETTUNNELPROVIDER_H_
