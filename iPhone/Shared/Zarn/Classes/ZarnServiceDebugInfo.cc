/*
 * Turns the engine's debug records and configuration into dictionaries by walking each record and
 * emitting one key per field, using the field's own name. ZarnTundraDebugInfoToNSDictionary is the
 * entry point: it calls the per-record converters for each sub-record it has, and the session
 * converter in turn calls the network and datapath converters, which call the packet-pipe
 * converter. Text values pass through SetText, which drops the key when the bytes are not valid
 * UTF-8. Duration lists pass through SecondsOf. Enums become fixed names, and an unmatched value
 * either maps to a catch-all name or leaves its key out, depending on the converter.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnServiceDebugInfo.h"

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "google/protobuf/duration.pb.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTelemetry.h"
#include "privacy/net/tundra/utils/utf8.h"

namespace {

using ::platform::Value;

// Writes `text` under `key` only when it is valid UTF-8. Otherwise the key is left out entirely
// rather than stored empty, so callers and tests can test for the key's absence.
void SetText(Value::Dictionary& dict, absl::string_view key,
             const std::string& text) {
  if (privacy::tundra::utils::IsValidUtf8(text))
    dict.emplace(std::string(key), Value(text));
}

// Converts each duration to a number of seconds, keeping the order. For example, 0 s plus
// 250000000 ns becomes 0.25. An empty repeated field yields an empty array, not a missing key.
Value::Array SecondsOf(
    const google::protobuf::RepeatedPtrField<google::protobuf::Duration>&
        durations) {
  Value::Array seconds;
  for (const auto& duration : durations) {
    seconds.emplace_back(ZarnTelemetry::convertDurationToNSNumber(duration));
  }
  return seconds;
}

// Shared by the auth and egress converters, whose records have the same state, status and latency
// fields. "latency" is always emitted, because SecondsOf returns an array even when there are no
// samples.
template <typename Record>
Value::Dictionary StateStatusLatency(const Record& debug_info) {
  Value::Dictionary dict;
  if (debug_info.has_state()) SetText(dict, "state", debug_info.state());
  if (debug_info.has_status()) SetText(dict, "status", debug_info.status());
  dict.emplace("latency", SecondsOf(debug_info.latency()));
  return dict;
}

// Returns null for any value outside the four known protocols, so the caller omits
// "datapath_protocol" instead of inventing a name.
const char* DatapathProtocolName(int protocol) {
  switch (protocol) {
    case privacy::tundra::TundraConfig::DEFAULT:
      return "Default";
    case privacy::tundra::TundraConfig::IPSEC:
      return "IPSec";
    case privacy::tundra::TundraConfig::BRIDGE:
      return "Bridge";
    case privacy::tundra::TundraConfig::IKE:
      return "IKE";
    default:
      return nullptr;
  }
}

}  // namespace

// Each sub-record is converted only when present. A default record therefore gives an empty
// dictionary, and "cancelled" appears even when it is false, as long as it was set.
Value::Dictionary ZarnTundraDebugInfoToNSDictionary(
    const privacy::tundra::TundraDebugInfo& debug_info) {
  Value::Dictionary dict;
  if (debug_info.has_config()) {
    dict.emplace("tundra_config",
                 ZarnTundraConfigToNSDictionary(debug_info.config()));
  }
  if (debug_info.has_cancelled()) {
    dict.emplace("cancelled", debug_info.cancelled());
  }
  if (debug_info.has_reconnector()) {
    dict.emplace("reconnector", ZarnReconnectorDebugInfoToNSDictionary(
                                    debug_info.reconnector()));
  }
  if (debug_info.has_auth()) {
    dict.emplace("auth", ZarnAuthDebugInfoToNSDictionary(debug_info.auth()));
  }
  if (debug_info.has_egress()) {
    dict.emplace("egress",
                 ZarnEgressDebugInfoToNSDictionary(debug_info.egress()));
  }
  if (debug_info.has_session()) {
    dict.emplace("session",
                 ZarnSessionDebugInfoToNSDictionary(debug_info.session()));
  }
  return dict;
}

// Unlike the debug-record converters, this emits every listed field whether or not it was set, so
// absent fields show their record defaults. The API key field is never read here, which keeps the
// credential out of the log and the host dictionary.
Value::Dictionary ZarnTundraConfigToNSDictionary(
    const privacy::tundra::TundraConfig& config) {
  Value::Dictionary dict;
  SetText(dict, "ulmet_url", config.ulmet_url());
  SetText(dict, "ulmet_public_signing_key_url",
          config.ulmet_public_signing_key_url());
  SetText(dict, "halvane_url", config.halvane_url());
  SetText(dict, "initial_data_url", config.initial_data_url());
  SetText(dict, "service_type", config.service_type());
  SetText(dict, "forvik_controller_address",
          config.forvik_controller_address());
  SetText(dict, "forvik_hostname_override", config.forvik_hostname_override());
  // The sub-dictionary is always added, but it may be empty, because the reconnector converter
  // only emits fields that were set.
  dict.emplace("reconnector_config", ZarnReconnectorConfigToNSDictionary(
                                         config.reconnector_config()));
  Value::Array suffixes;
  for (const std::string& suffix : config.forvik_hostname_suffix()) {
    // Suffixes are filtered one by one, so a single invalid suffix drops only itself. The key
    // stays, holding just the valid suffixes (possibly none).
    if (privacy::tundra::utils::IsValidUtf8(suffix)) suffixes.push_back(suffix);
  }
  dict.emplace("forvik_hostname_suffix", std::move(suffixes));
  dict.emplace("cipher_suite_key_length", config.cipher_suite_key_length());
  dict.emplace("rekey_duration", ZarnTelemetry::convertDurationToNSNumber(
                                     config.rekey_duration()));
  dict.emplace("enable_blind_signing", config.enable_blind_signing());
  dict.emplace("safe_disconnect_enabled", config.safe_disconnect_enabled());
  dict.emplace("public_metadata_enabled", config.public_metadata_enabled());
  dict.emplace("ipv6_enabled", config.ipv6_enabled());
  dict.emplace("use_objc_datapath", config.use_objc_datapath());
  // The level is stored as its numeric enum value, not as a name.
  dict.emplace("ip_geo_level", static_cast<int>(config.ip_geo_level()));
  // The key appears only when DatapathProtocolName knows the value.
  if (const char* name = DatapathProtocolName(config.datapath_protocol())) {
    dict.emplace("datapath_protocol", name);
  }
  return dict;
}

Value::Dictionary ZarnReconnectorConfigToNSDictionary(
    const privacy::tundra::ReconnectorConfig& config) {
  Value::Dictionary dict;
  // Each deadline appears only if it was explicitly set, so a value of 0 that was set still shows.
  // The values are passed through in milliseconds without conversion.
  if (config.has_initial_time_to_reconnect_msec()) {
    dict.emplace("initial_time_to_reconnect_msec",
                 config.initial_time_to_reconnect_msec());
  }
  if (config.has_session_connection_deadline_msec()) {
    dict.emplace("session_connection_deadline_msec",
                 config.session_connection_deadline_msec());
  }
  if (config.has_datapath_watchdog_timer_msec()) {
    dict.emplace("datapath_watchdog_timer_msec",
                 config.datapath_watchdog_timer_msec());
  }
  return dict;
}

Value::Dictionary ZarnReconnectorDebugInfoToNSDictionary(
    const privacy::tundra::ReconnectorDebugInfo& debug_info) {
  Value::Dictionary dict;
  if (debug_info.has_state()) SetText(dict, "state", debug_info.state());
  if (debug_info.has_session_restart_counter()) {
    dict.emplace("session_restart_counter",
                 debug_info.session_restart_counter());
  }
  if (debug_info.has_successive_control_plane_failures()) {
    dict.emplace("successive_control_plane_failures",
                 debug_info.successive_control_plane_failures());
  }
  if (debug_info.has_successive_data_plane_failures()) {
    dict.emplace("successive_data_plane_failures",
                 debug_info.successive_data_plane_failures());
  }
  return dict;
}

Value::Dictionary ZarnAuthDebugInfoToNSDictionary(
    const privacy::tundra::AuthDebugInfo& debug_info) {
  // Delegates to StateStatusLatency, so an empty auth record still yields {"latency": []}.
  return StateStatusLatency(debug_info);
}

Value::Dictionary ZarnEgressDebugInfoToNSDictionary(
    const privacy::tundra::EgressDebugInfo& debug_info) {
  return StateStatusLatency(debug_info);
}

Value::Dictionary ZarnSessionDebugInfoToNSDictionary(
    const privacy::tundra::SessionDebugInfo& debug_info) {
  Value::Dictionary dict;
  // Each field is gated on presence. The network sub-records reuse ZarnNetworkInfoToNSDictionary,
  // so an active or previous network that is present but empty gives an empty dictionary.
  if (debug_info.has_state()) SetText(dict, "state", debug_info.state());
  if (debug_info.has_status()) SetText(dict, "status", debug_info.status());
  if (debug_info.has_active_tun_fd()) {
    dict.emplace("active_tun_fd", debug_info.active_tun_fd());
  }
  if (debug_info.has_previous_tun_fd()) {
    dict.emplace("previous_tun_fd", debug_info.previous_tun_fd());
  }
  if (debug_info.has_active_network()) {
    dict.emplace("active_network",
                 ZarnNetworkInfoToNSDictionary(debug_info.active_network()));
  }
  if (debug_info.has_previous_network()) {
    dict.emplace("previous_network",
                 ZarnNetworkInfoToNSDictionary(debug_info.previous_network()));
  }
  if (debug_info.has_successful_rekeys()) {
    dict.emplace("successful_rekeys", debug_info.successful_rekeys());
  }
  if (debug_info.has_network_switches()) {
    dict.emplace("network_switches", debug_info.network_switches());
  }
  // The datapath converter exports only counters and the two packet pipes. Other datapath fields,
  // such as health-check results, are never read.
  if (debug_info.has_datapath()) {
    dict.emplace("datapath",
                 ZarnDatapathDebugInfoToNSDictionary(debug_info.datapath()));
  }
  return dict;
}

Value::Dictionary ZarnDatapathDebugInfoToNSDictionary(
    const privacy::tundra::DatapathDebugInfo& debug_info) {
  Value::Dictionary dict;
  if (debug_info.has_uplink_packets_read()) {
    dict.emplace("uplink_packets_read", debug_info.uplink_packets_read());
  }
  if (debug_info.has_downlink_packets_read()) {
    dict.emplace("downlink_packets_read", debug_info.downlink_packets_read());
  }
  if (debug_info.has_uplink_packets_dropped()) {
    dict.emplace("uplink_packets_dropped", debug_info.uplink_packets_dropped());
  }
  if (debug_info.has_downlink_packets_dropped()) {
    dict.emplace("downlink_packets_dropped",
                 debug_info.downlink_packets_dropped());
  }
  if (debug_info.has_decryption_errors()) {
    dict.emplace("decryption_errors", debug_info.decryption_errors());
  }
  if (debug_info.has_tunnel_write_errors()) {
    dict.emplace("tunnel_write_errors", debug_info.tunnel_write_errors());
  }
  if (debug_info.has_network_pipe()) {
    dict.emplace("network_pipe", ZarnPacketPipeDebugInfoToNSDictionary(
                                     debug_info.network_pipe()));
  }
  if (debug_info.has_device_pipe()) {
    dict.emplace("device_pipe", ZarnPacketPipeDebugInfoToNSDictionary(
                                    debug_info.device_pipe()));
  }
  return dict;
}

Value::Dictionary ZarnPacketPipeDebugInfoToNSDictionary(
    const privacy::tundra::PacketPipeDebugInfo& debug_info) {
  Value::Dictionary dict;
  if (debug_info.has_writes_started()) {
    dict.emplace("writes_started", debug_info.writes_started());
  }
  if (debug_info.has_writes_completed()) {
    dict.emplace("writes_completed", debug_info.writes_completed());
  }
  if (debug_info.has_write_errors()) {
    dict.emplace("write_errors", debug_info.write_errors());
  }
  return dict;
}

Value::Dictionary ZarnNetworkInfoToNSDictionary(
    const privacy::tundra::NetworkInfo& network_info) {
  Value::Dictionary dict;
  if (network_info.has_network_type()) {
    // Every type other than WIFI and CELLULAR maps to "UNKNOWN", Ethernet included. Unlike the
    // address family below, a present network type therefore always produces a key.
    switch (network_info.network_type()) {
      case privacy::tundra::WIFI:
        dict.emplace("network_type", "WIFI");
        break;
      case privacy::tundra::CELLULAR:
        dict.emplace("network_type", "CELLULAR");
        break;
      default:
        dict.emplace("network_type", "UNKNOWN");
        break;
    }
  }
  if (network_info.has_address_family()) {
    // A family value outside the three known ones leaves "address_family" out.
    switch (network_info.address_family()) {
      case privacy::tundra::NetworkInfo::V4:
        dict.emplace("address_family", "V4");
        break;
      case privacy::tundra::NetworkInfo::V6:
        dict.emplace("address_family", "V6");
        break;
      case privacy::tundra::NetworkInfo::V4V6:
        dict.emplace("address_family", "V4V6");
        break;
      default:
        break;
    }
  }
  if (network_info.has_is_metered()) {
    dict.emplace("is_metered", network_info.is_metered());
  }
  if (network_info.has_mtu()) dict.emplace("mtu", network_info.mtu());
  if (network_info.has_network_id()) {
    dict.emplace("network_id", network_info.network_id());
  }
  return dict;
}
