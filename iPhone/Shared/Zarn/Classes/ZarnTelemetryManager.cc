/*
 * Turns the VPN service's lifecycle events into timings: each notify method takes mutex_, updates
 * the running_, connected_ and disconnected_ flags, and starts or stops some of four trackers that
 * read one shared clock. collect reads every tracker and the disconnection count under the same
 * lock and wraps them with the engine record in an immutable ZarnTelemetry. It then zeroes the
 * count, so each snapshot covers only the time since the previous collection.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTelemetryManager.h"

#include <utility>

#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"

// Members are built in declaration order, which matches this list, so the last tracker may take
// the pointer by move after the other three have copied it.
ZarnTelemetryManager::ZarnTelemetryManager(
    std::shared_ptr<const ZarnClock> clock)
    : service_tracker_(clock),
      connection_tracker_(clock),
      network_tracker_(clock),
      disconnection_duration_tracker_(std::move(clock)) {}

void ZarnTelemetryManager::notifyStarted() {
  absl::MutexLock lock(&mutex_);
  running_ = true;
  service_tracker_.start();
}

void ZarnTelemetryManager::notifyStopped() {
  absl::MutexLock lock(&mutex_);
  if (connected_) {
    connected_ = false;
    ZarnLog(
        "[%@] Zarn was marked as stopped, even though it's still connected. "
        "Marking disconnected.",
        this);
  }
  running_ = false;
  disconnection_duration_tracker_.stop();
  service_tracker_.stop();
}

void ZarnTelemetryManager::notifyConnected() {
  absl::MutexLock lock(&mutex_);
  if (!running_) {
    ZarnLog(
        "[%@] Zarn was marked as connected even though the service is not "
        "running.",
        this);
  }
  connected_ = true;
  connection_tracker_.start();
  // Reconnecting closes any open disconnection interval; clearing disconnected_ lets the next
  // notifyDisconnected count again.
  disconnection_duration_tracker_.stop();
  disconnected_ = false;
}

void ZarnTelemetryManager::notifyDisconnected() {
  absl::MutexLock lock(&mutex_);
  // Counts once per change from connected to disconnected: disconnecting at 2 and again at 4, then
  // connecting at 7, gives a count of 1 and one duration of 5.
  if (!disconnected_) {
    disconnected_ = true;
    ++disconnection_count_;
  }
  connected_ = false;
  connection_tracker_.stop();
  disconnection_duration_tracker_.start();
}

void ZarnTelemetryManager::notifyNetworkAvailable() {
  absl::MutexLock lock(&mutex_);
  if (!running_) {
    ZarnLog(
        "[%@] Zarn was marked as network available, but not marked as "
        "running.",
        this);
  }
  // Disconnection time resumes only if the tunnel is still down when the network returns.
  if (disconnected_) disconnection_duration_tracker_.start();
  network_tracker_.start();
}

void ZarnTelemetryManager::notifyNetworkUnavailable() {
  absl::MutexLock lock(&mutex_);
  if (!running_) {
    ZarnLog(
        "[%@] Zarn was marked as network unavailable, but not marked as "
        "running.",
        this);
  }
  // Network outages are left out of disconnection time: a disconnection at 2, network down at 3
  // and up at 6, and a reconnection at 8 give durations 1 and 2.
  disconnection_duration_tracker_.stop();
  network_tracker_.stop();
}

std::shared_ptr<const ZarnTelemetry> ZarnTelemetryManager::collect(
    const privacy::tundra::TundraTelemetry& tundra_telemetry) {
  absl::MutexLock lock(&mutex_);
  // Each collection returns the time gathered so far and restarts a running interval from now, so
  // trackers that were running go on counting.
  const double service_uptime = service_tracker_.collectDuration();
  const double connection_uptime = connection_tracker_.collectDuration();
  const double network_uptime = network_tracker_.collectDuration();
  auto telemetry = std::make_shared<const ZarnTelemetry>(
      tundra_telemetry, service_uptime, connection_uptime, network_uptime,
      disconnection_duration_tracker_.collectDurations(), disconnection_count_);
  // disconnected_ is left as it is, so a disconnection still open at collection is not counted
  // again in the next snapshot.
  disconnection_count_ = 0;
  return telemetry;
}
