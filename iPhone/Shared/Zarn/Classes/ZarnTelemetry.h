#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNTELEMETRY_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNTELEMETRY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "google/protobuf/duration.pb.h"
#include "platform/foundation/object.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"

// One immutable telemetry snapshot of the VPN service: its uptimes and
// disconnections since the previous snapshot, with the engine's counters and
// latencies of the same period. Durations are in seconds.
class ZarnTelemetry final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "ZarnTelemetry";

  // initWithTundraTelemetry:serviceUptime:connectionUptime:networkUptime:
  // disconnectionDurations:disconnectionCount:
  ZarnTelemetry(const privacy::tundra::TundraTelemetry& tundra_telemetry,
                double service_uptime, double connection_uptime,
                double network_uptime,
                std::vector<double> disconnection_durations,
                int64_t disconnection_count);

  double zarnServiceUptime() const { return service_uptime_; }
  double zarnConnectionUptime() const { return connection_uptime_; }
  double networkUptime() const { return network_uptime_; }
  int64_t disconnectionCount() const { return disconnection_count_; }
  const std::vector<double>& disconnectionDurations() const {
    return disconnection_durations_;
  }
  const std::vector<double>& authLatency() const { return auth_latency_; }
  const std::vector<double>& oauthLatency() const { return oauth_latency_; }
  const std::vector<double>& ulmetLatency() const { return ulmet_latency_; }
  const std::vector<double>& egressLatency() const { return egress_latency_; }
  int64_t successfulRekeys() const { return successful_rekeys_; }
  int64_t networkSwitches() const { return network_switches_; }

  // A duration record as seconds (whole seconds plus nanoseconds).
  static double convertDurationToNSNumber(
      const google::protobuf::Duration& duration);

  absl::string_view class_name() const override { return kClassName; }
  // "<ZarnTelemetry: 0x...; authLatency:0.5,1.25 oauthLatency: ...
  // disconnectionCount:2>", lists joined with ",".
  std::string description() const override;

 private:
  const double service_uptime_;
  const double connection_uptime_;
  const double network_uptime_;
  const std::vector<double> disconnection_durations_;
  const int64_t disconnection_count_;
  const std::vector<double> auth_latency_;
  const std::vector<double> oauth_latency_;
  const std::vector<double> ulmet_latency_;
  const std::vector<double> egress_latency_;
  const int64_t successful_rekeys_;
  const int64_t network_switches_;
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNTELEMETRY_H_
