/*
 * Joins the engine service, the network path monitor and telemetry into one object. Create builds
 * them and registers the service as a weak delegate of both the engine and the monitor. Engine
 * work such as start, stop, the IP geo level, network changes and debug info runs on a private
 * serial queue. Delegate notifications go to the main queue and look up the delegate through a
 * weak pointer when they are delivered. Queued tasks hold the service through shared_from_this, so
 * Create is the way to obtain one. A repeating timer on the engine queue logs debug info.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnService.h"

#include <cstdint>
#include <utility>

#include "absl/status/statusor.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "iPhone/Shared/Zarn/Classes/ZarnServiceDebugInfo.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTundraConfig.h"
#include "platform/system/memory_footprint.h"

namespace {

// Label of the serial queue that all engine calls go through.
constexpr char kTundraQueueLabel[] = "com.vantor.zarn.tundra";

// Whether one debug-info fetch has finished, for its watchdog.
struct FetchDone {
  // Guards done between the fetch task on the engine queue and the watchdog on the main queue.
  absl::Mutex mutex;
  bool done ABSL_GUARDED_BY(mutex) = false;
};

}  // namespace

std::shared_ptr<ZarnService> ZarnService::Create(
    const platform::Value::Dictionary& options,
    std::shared_ptr<ZarnOAuthManaging> oauth_manager,
    std::weak_ptr<ZarnVirtualNetworkInterfaceManaging>
        virtual_network_interface_manager,
    std::weak_ptr<ZarnUDPSessionManaging> udp_session_manager,
    std::shared_ptr<const ZarnClock> clock) {
  std::shared_ptr<ZarnService> service(new ZarnService());
  service->delegate_dispatch_queue_ = platform::Queue::Main();
  // Options are converted once; every later start uses this configuration.
  service->tundra_config_ = ZarnTundraConfigFromOptions(options);
  service->tundra_service_ = ZarnTundraService::Create(
      std::move(oauth_manager), std::move(virtual_network_interface_manager),
      std::move(udp_session_manager), service->tundra_dispatch_queue_);
  // The engine and the monitor hold the service only weakly, so they do not keep it alive.
  service->tundra_service_->setDelegate(
      std::weak_ptr<ZarnTundraServiceDelegate>(service));
  service->nw_path_monitor_ = std::make_shared<ZarnNWPathMonitor>(options);
  service->nw_path_monitor_->setDelegate(
      std::weak_ptr<ZarnNWPathMonitorDelegate>(service));
  // Without an injected clock, telemetry gets a fresh ZarnClock.
  service->telemetry_manager_ = std::make_unique<ZarnTelemetryManager>(
      clock != nullptr ? std::move(clock) : std::make_shared<ZarnClock>());
  return service;
}

// on_tundra_dispatch_queue_ is built from the queue, so it needs tundra_dispatch_queue_ declared
// before it, since members initialize in declaration order.
ZarnService::ZarnService()
    : tundra_dispatch_queue_(platform::SerialQueue::Create(kTundraQueueLabel)),
      on_tundra_dispatch_queue_(*tundra_dispatch_queue_) {}

ZarnService::~ZarnService() {
  absl::MutexLock lock(&timer_mutex_);
  if (tundra_debug_info_logging_timer_ != nullptr) {
    tundra_debug_info_logging_timer_->Cancel();
    tundra_debug_info_logging_timer_.reset();
  }
}

void ZarnService::setDelegate(std::weak_ptr<ZarnServiceDelegate> delegate) {
  absl::MutexLock lock(&delegate_mutex_);
  delegate_ = std::move(delegate);
}

// Returns null once the delegate has been released; callers then skip the call.
std::shared_ptr<ZarnServiceDelegate> ZarnService::CurrentDelegate() {
  absl::MutexLock lock(&delegate_mutex_);
  return delegate_.lock();
}

void ZarnService::NotifyDelegate(
    std::function<void(ZarnServiceDelegate&)> call) {
  // Runs on the main queue and looks the delegate up at delivery, so a delegate released in
  // between is skipped. The captured self keeps the service alive until then.
  delegate_dispatch_queue_->Async(
      [self = shared_from_this(), call = std::move(call)] {
        if (auto delegate = self->CurrentDelegate()) call(*delegate);
      });
}

void ZarnService::start() {
  // Set at once on the caller's thread, before the queued start has run.
  running_.store(true);
  tundra_dispatch_queue_->Async([self = shared_from_this()] {
    self->telemetry_manager_->notifyStarted();
    self->tundra_service_->startWithConfiguration(self->tundra_config_);
    ZarnLog("[%@] Tundra started.", self.get());
    // The monitor starts after the engine, so its network reports, which queue setNetwork on this
    // same queue, run after the start.
    self->nw_path_monitor_->startMonitor();
    self->NotifyDelegate([service = self.get()](ZarnServiceDelegate& delegate) {
      delegate.ZarnServiceDidStart(service);
    });
    // Queues a fetch behind this task and arms the repeating timer, which is created only once.
    self->logTundraDebugInfo();
    self->schedulePeriodicTundraDebugInfoLoggingIfNecessary();
  });
}

void ZarnService::stop() { stopWithError(nullptr); }

void ZarnService::stopWithError(platform::ErrorPtr error) {
  running_.store(false);
  tundra_dispatch_queue_->Async([self = shared_from_this(), error] {
    // Queued behind this task, so it reports the stopped engine.
    self->logTundraDebugInfo();
    ZarnLog("[%@] Stopping Tundra...", self.get());
    // The engine always stops cleanly; the error is only for the delegate.
    self->tundra_service_->stop();
    ZarnLog("[%@] Tundra stopped. Error: %@.", self.get(), error);
    self->nw_path_monitor_->stopMonitor();
    self->telemetry_manager_->notifyStopped();
    // The delegate hears of the stop on the main queue, after the engine and the monitor have
    // stopped.
    self->delegate_dispatch_queue_->Async([self, error] {
      ZarnLog("[%@] Notifying delegate that Zarn stopped with error: %@",
              self.get(), error);
      if (auto delegate = self->CurrentDelegate()) {
        delegate->ZarnServiceDidStopWithError(self.get(), error);
      }
    });
  });
}

void ZarnService::setIPGeoLevel(privacy::zarn::IpGeoLevel level) {
  tundra_dispatch_queue_->Async([self = shared_from_this(), level] {
    ZarnLog("Setting IP geo level to %d", level);
    self->tundra_service_->setIPGeoLevel(level);
  });
}

// Runs on the caller's thread, not on the engine queue.
std::shared_ptr<const ZarnTelemetry> ZarnService::collectTelemetry() {
  ZarnLog("Collecting telemetry from Tundra.");
  return telemetry_manager_->collect(tundra_service_->collectTelemetry());
}

platform::Value::Dictionary ZarnService::DebugDictionary() {
  const privacy::tundra::TundraDebugInfo debug_info =
      tundra_service_->debugInfo();
  const absl::StatusOr<uint64_t> footprint = platform::TaskPhysicalFootprint();
  platform::Value::Dictionary dictionary =
      ZarnTundraDebugInfoToNSDictionary(debug_info);
  // A failed read or a footprint of 0 gives "Unknown"; for example, 1048576 is stored as that
  // number.
  if (footprint.ok() && *footprint >= 1) {
    dictionary.insert_or_assign("memory_usage_in_bytes", *footprint);
  } else {
    dictionary.insert_or_assign("memory_usage_in_bytes", "Unknown");
  }
  return dictionary;
}

platform::Value::Dictionary ZarnService::debugInfo() {
  platform::Value::Dictionary dictionary;
  // Sync blocks the caller until the engine queue has built the dictionary.
  tundra_dispatch_queue_->Sync([&] {
    on_tundra_dispatch_queue_.AssertOnQueue();
    dictionary = DebugDictionary();
  });
  return dictionary;
}

void ZarnService::logTundraDebugInfo() {
  auto fetch = std::make_shared<FetchDone>();
  // The fetch runs on the engine queue. It shares FetchDone with the watchdog, which lives until
  // both closures are gone.
  tundra_dispatch_queue_->Async([self = shared_from_this(), fetch] {
    ZarnLog("[%@] Fetching Tundra debug info...", self.get());
    self->on_tundra_dispatch_queue_.AssertOnQueue();
    const platform::Value dictionary(self->DebugDictionary());
    ZarnLog("[%@] Tundra debug info: %@.", self.get(), dictionary);
    absl::MutexLock lock(&fetch->mutex);
    fetch->done = true;
  });
  // The watchdog only logs when the fetch is not done after kDebugInfoFetchTimeout, for example
  // while the engine queue is busy; it does not cancel anything.
  delegate_dispatch_queue_->After(kDebugInfoFetchTimeout, [fetch] {
    absl::MutexLock lock(&fetch->mutex);
    if (!fetch->done) ZarnLog("Fetching debug info timed out.");
  });
}

void ZarnService::schedulePeriodicTundraDebugInfoLoggingIfNecessary() {
  // The mutex guards the timer pointer against a cancel from stopPeriodicTundraDebugInfoLogging or
  // the destructor.
  absl::MutexLock lock(&timer_mutex_);
  if (tundra_debug_info_logging_timer_ != nullptr) {
    ZarnLog("[%@] Not starting Tundra debug timer, because it's already set.",
            this);
    return;
  }
  ZarnLog("[%@] Starting Tundra debug timer for every %lf seconds.", this,
          absl::ToDoubleSeconds(kDebugInfoLoggingInterval));
  std::shared_ptr<platform::TimerSource> timer =
      platform::TimerSource::Create(tundra_dispatch_queue_);
  if (timer == nullptr) {
    ZarnLog("[%@] Unable to create Tundra debug info timer.", this);
    return;
  }
  // The timer fires first after one interval and then every interval, within the given leeway.
  timer->SetTimer(kDebugInfoLoggingInterval, kDebugInfoLoggingInterval,
                  kDebugInfoLoggingLeeway);
  // A weak capture, so the timer does not keep the service alive. The handler runs on the engine
  // queue and queues another fetch.
  timer->SetEventHandler([weak_self = weak_from_this()] {
    if (auto self = weak_self.lock()) {
      ZarnLog("[%p] Tundra debug timer expired.", self.get());
      self->logTundraDebugInfo();
    }
  });
  timer->Resume();
  tundra_debug_info_logging_timer_ = std::move(timer);
}

void ZarnService::CancelDebugInfoTimer() {
  absl::MutexLock lock(&timer_mutex_);
  if (tundra_debug_info_logging_timer_ != nullptr) {
    tundra_debug_info_logging_timer_->Cancel();
    tundra_debug_info_logging_timer_.reset();
  }
}

void ZarnService::stopPeriodicTundraDebugInfoLogging() {
  ZarnLog("Invalidating Tundra debug timer.");
  CancelDebugInfoTimer();
  tundra_dispatch_queue_->Async([self = shared_from_this()] {
    // A start still running on the queue (the engine it started may fail
    // before it is done) schedules the timer after the cancel above; this
    // task comes after that start.
    self->CancelDebugInfoTimer();
    self->logTundraDebugInfo();
  });
}

void ZarnService::tundraServiceDidConnect(
    ZarnTundraService*, std::shared_ptr<const ZarnConnectionStatus> status) {
  ZarnLog("[%@] Tundra connected. Status: %@.", this, status);
  telemetry_manager_->notifyConnected();
  // `this` stays valid inside the call, because NotifyDelegate's task holds a shared reference to
  // the service.
  NotifyDelegate([this, status](ZarnServiceDelegate& delegate) {
    delegate.ZarnServiceDidConnectWithStatus(this, status);
  });
}

void ZarnService::tundraServiceConnecting(ZarnTundraService*) {
  ZarnLog("[%@] Tundra connecting: trying to start a new session", this);
  NotifyDelegate([this](ZarnServiceDelegate& delegate) {
    delegate.ZarnServiceConnecting(this);
  });
}

// Only logs; the delegate is not told.
void ZarnService::tundraServiceDidConnectControlPlane(ZarnTundraService*) {
  ZarnLog("[%@] Tundra control plane connected.", this);
}

void ZarnService::tundraServiceDidUpdateStatus(
    ZarnTundraService*, std::shared_ptr<const ZarnConnectionStatus> status) {
  ZarnLog("[%@] Tundra status updated. Status: %@.", this, status);
  NotifyDelegate([this, status](ZarnServiceDelegate& delegate) {
    delegate.ZarnServiceDidUpdateStatus(this, status);
  });
}

void ZarnService::tundraServiceDidDisconnect(
    ZarnTundraService*, std::shared_ptr<const ZarnDisconnectionStatus> status) {
  ZarnLog("[%@] Tundra disconnected with status: %@", this, status);
  telemetry_manager_->notifyDisconnected();
  NotifyDelegate([this, status](ZarnServiceDelegate& delegate) {
    delegate.ZarnServiceDidDisconnect(this, status);
  });
}

void ZarnService::tundraServiceDidFailWithError(
    ZarnTundraService*, platform::ErrorPtr error,
    std::shared_ptr<const ZarnNetworkInfo> network_info) {
  // Only logs. A failure that is not permanent stops nothing.
  ZarnLog("[%@] Tundra network failed. Error: %@. NetworkInfo: %@.", this,
          error, network_info);
}

void ZarnService::tundraServiceDidPermanentlyFailWithError(
    ZarnTundraService*, platform::ErrorPtr error) {
  ZarnLog("[%@] Tundra permanently failed. Error: %@.", this, error);
  // Never stop the engine from its own thread: Stop joins it.
  delegate_dispatch_queue_->Async([self = shared_from_this(), error] {
    // Both calls queue engine-queue tasks in this order: the stop first, then the final timer
    // cancel and debug fetch.
    self->stopWithError(error);
    self->stopPeriodicTundraDebugInfoLogging();
  });
}

void ZarnService::tundraServiceDidCrash(ZarnTundraService*) {
  ZarnLog("[%@] Tundra has crashed.", this);
}

void ZarnService::tundraServiceWaitingToReconnect(
    ZarnTundraService*, std::shared_ptr<const ZarnReconnectStatus> status) {
  ZarnLog("[%@] Tundra waiting to reconnect: %@.", this, status);
  NotifyDelegate([this, status](ZarnServiceDelegate& delegate) {
    delegate.ZarnServiceWaitingToReconnect(this, status);
  });
}

void ZarnService::NWPathMonitorDidDetectNetwork(
    ZarnNWPathMonitor*, privacy::tundra::NetworkInfo network) {
  ZarnLog("[%@] Path monitor did detect network.", this);
  // Telemetry is told on the calling thread; the engine update is queued, and its result is
  // ignored.
  telemetry_manager_->notifyNetworkAvailable();
  tundra_dispatch_queue_->Async(
      [self = shared_from_this(), network = std::move(network)] {
        // The engine reports what it makes of the network itself.
        self->tundra_service_->setNetwork(network).IgnoreError();
      });
}

void ZarnService::NWPathMonitorDidDetectNoNetwork(ZarnNWPathMonitor*) {
  ZarnLog("[%@] Path monitor did detect no network.", this);
  // Same order as for a detected network: telemetry first, then the engine update on its queue.
  telemetry_manager_->notifyNetworkUnavailable();
  tundra_dispatch_queue_->Async([self = shared_from_this()] {
    self->tundra_service_->setNoNetworkAvailable().IgnoreError();
  });
}
