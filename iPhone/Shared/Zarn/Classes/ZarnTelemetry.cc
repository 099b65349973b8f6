/*
 * Builds a telemetry snapshot from the tundra telemetry record plus caller-supplied uptimes and
 * disconnection data. Each latency list of protobuf durations is converted to seconds as doubles,
 * and everything is rendered in one description string.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTelemetry.h"

#include <utility>

#include "absl/strings/str_join.h"
#include "google/protobuf/repeated_field.h"
#include "platform/foundation/format.h"
#include "platform/foundation/value.h"

namespace {

std::vector<double> Seconds(
    const google::protobuf::RepeatedPtrField<google::protobuf::Duration>&
        durations) {
  std::vector<double> seconds;
  seconds.reserve(durations.size());
  // Durations are converted in order, so positions match the record's list.
  for (const google::protobuf::Duration& duration : durations) {
    seconds.push_back(ZarnTelemetry::convertDurationToNSNumber(duration));
  }
  return seconds;
}

// The numbers as the platform's number objects describe themselves, joined
// with ",".
std::string Joined(const std::vector<double>& numbers) {
  // Each number is rendered by a platform number object, so the text follows that object's own
  // formatting rather than absl's.
  return absl::StrJoin(numbers, ",", [](std::string* out, double number) {
    out->append(platform::Value(number).description());
  });
}

}  // namespace

// Latencies are converted once here; rekey and network-switch counts are copied unchanged.
ZarnTelemetry::ZarnTelemetry(
    const privacy::tundra::TundraTelemetry& tundra_telemetry,
    double service_uptime, double connection_uptime, double network_uptime,
    std::vector<double> disconnection_durations, int64_t disconnection_count)
    : service_uptime_(service_uptime),
      connection_uptime_(connection_uptime),
      network_uptime_(network_uptime),
      disconnection_durations_(std::move(disconnection_durations)),
      disconnection_count_(disconnection_count),
      auth_latency_(Seconds(tundra_telemetry.auth_latency())),
      oauth_latency_(Seconds(tundra_telemetry.oauth_latency())),
      ulmet_latency_(Seconds(tundra_telemetry.ulmet_latency())),
      egress_latency_(Seconds(tundra_telemetry.egress_latency())),
      successful_rekeys_(tundra_telemetry.successful_rekeys()),
      network_switches_(tundra_telemetry.network_switches()) {}

double ZarnTelemetry::convertDurationToNSNumber(
    const google::protobuf::Duration& duration) {
  // Seconds plus nanoseconds divided by 1e9: 2 s and 500000000 ns give 2.5.
  return static_cast<double>(duration.seconds()) +
         static_cast<double>(duration.nanos()) / 1e9;
}

std::string ZarnTelemetry::description() const {
  // Latency lists and disconnection durations appear as comma-joined text; the counts and uptimes
  // are formatted directly.
  return platform::StringWithFormat(
      "<%@: %p; authLatency:%@ oauthLatency:%@ ulmetLatency:%@ "
      "egressLatency:%@ networkSwitches:%d successfulRekeys:%d "
      "serviceUptime:%lf connectionUptime:%lf networkUptime:%lf "
      "disconnectionDurations:%@ disconnectionCount:%ld>",
      class_name(), this, Joined(auth_latency_), Joined(oauth_latency_),
      Joined(ulmet_latency_), Joined(egress_latency_), network_switches_,
      successful_rekeys_, service_uptime_, connection_uptime_, network_uptime_,
      Joined(disconnection_durations_), disconnection_count_);
}
