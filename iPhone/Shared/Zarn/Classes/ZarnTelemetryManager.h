#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNTELEMETRYMANAGER_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNTELEMETRYMANAGER_H_

#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "iPhone/Shared/Zarn/Classes/ZarnClock.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTelemetry.h"
#include "iPhone/Shared/Zarn/Classes/ZarnUptimeTracker.h"
#include "platform/foundation/object.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"

// Measures, from the VPN service's events, how long the service ran, how long
// the tunnel was connected, how long a network was available, and how often
// and for how long the tunnel was down while a network was there; each
// collection hands these out with the engine's counters and starts afresh.
// Thread-safe: events come from several queues and threads.
class ZarnTelemetryManager final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "ZarnTelemetryManager";

  // initWithClock: every tracker runs on `clock`.
  explicit ZarnTelemetryManager(std::shared_ptr<const ZarnClock> clock);

  void notifyStarted();
  // Leaves the connection and network trackers running.
  void notifyStopped();
  void notifyConnected();
  // A second disconnection without a connection in between counts once.
  void notifyDisconnected();
  void notifyNetworkAvailable();
  void notifyNetworkUnavailable();

  // collect: the snapshot since the previous collection; resets the counter.
  std::shared_ptr<const ZarnTelemetry> collect(
      const privacy::tundra::TundraTelemetry& tundra_telemetry);

  absl::string_view class_name() const override { return kClassName; }

 private:
  absl::Mutex mutex_;
  // Locked after mutex_ (manager, duration tracker, uptime tracker).
  ZarnUptimeTracker service_tracker_;
  ZarnUptimeTracker connection_tracker_;
  ZarnUptimeTracker network_tracker_;
  ZarnUptimeDurationTracker disconnection_duration_tracker_;
  int64_t disconnection_count_ ABSL_GUARDED_BY(mutex_) = 0;
  bool running_ ABSL_GUARDED_BY(mutex_) = false;
  bool connected_ ABSL_GUARDED_BY(mutex_) = false;
  bool disconnected_ ABSL_GUARDED_BY(mutex_) = false;
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNTELEMETRYMANAGER_H_
