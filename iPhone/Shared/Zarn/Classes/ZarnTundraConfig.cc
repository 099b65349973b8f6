#include "iPhone/Shared/Zarn/Classes/ZarnTundraConfig.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "google/protobuf/duration.pb.h"
#include "privacy/net/common/proto/zarn_options.pb.h"

namespace {

using ::platform::Value;
using ::privacy::tundra::TundraConfig;

const Value* Find(const Value::Dictionary& options, absl::string_view key) {
  auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

const std::string* FindString(const Value::Dictionary& options,
                              absl::string_view key) {
  const Value* value = Find(options, key);
  return value != nullptr ? value->string_value() : nullptr;
}

const Value* FindNumber(const Value::Dictionary& options,
                        absl::string_view key) {
  const Value* value = Find(options, key);
  return value != nullptr && value->is_number() ? value : nullptr;
}

// `value` truncated toward zero, when the result fits an Integer; converting
// a double outside the target's range would be undefined.
template <typename Integer>
std::optional<Integer> TruncateToInteger(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  // Both bounds are exact powers of two as doubles: -2^(n-1) and 2^(n-1).
  constexpr double kLow =
      static_cast<double>(std::numeric_limits<Integer>::min());
  constexpr double kHighExclusive = -kLow;
  if (whole < kLow || whole >= kHighExclusive) return std::nullopt;
  return static_cast<Integer>(whole);
}

// A 32-bit number as the platform's numbers give it: an integer's low 32
// bits, a real truncated (when it fits).
std::optional<int32_t> Int32Of(const Value& number) {
  if (number.kind() == Value::Kind::kReal) {
    return TruncateToInteger<int32_t>(number.DoubleValue());
  }
  return number.Int32Value();
}

void SetString(const Value::Dictionary& options, absl::string_view key,
               absl::string_view fallback,
               std::string* (TundraConfig::*field)(), TundraConfig& config) {
  if (const std::string* text = FindString(options, key)) {
    *(config.*field)() = *text;
  } else if (!fallback.empty()) {
    *(config.*field)() = std::string(fallback);
  }
}

void SetBool(const Value::Dictionary& options, absl::string_view key,
             void (TundraConfig::*setter)(bool), TundraConfig& config) {
  if (const Value* value = FindNumber(options, key)) {
    (config.*setter)(value->BoolValue());
  }
}

// Seconds with fraction as milliseconds, truncated to 32 bits. A duration of
// zero or less makes no sense for these settings (a reconnect with no pause, a
// deadline that has already passed, or a negative value that would wrap to
// weeks), so it counts as absent and the default holds.
std::optional<uint32_t> MillisecondsOf(const Value& seconds) {
  std::optional<int32_t> ms =
      TruncateToInteger<int32_t>(seconds.DoubleValue() * 1000);
  if (!ms.has_value() || *ms <= 0) return std::nullopt;
  return static_cast<uint32_t>(*ms);
}

void SetHostnameSuffixes(const Value::Dictionary& options,
                         TundraConfig& config) {
  int added = 0;
  if (const Value* value = Find(options, "forvikHostnameSuffix")) {
    if (const Value::Array* array = value->array()) {
      for (const Value& element : *array) {
        if (const std::string* suffix = element.string_value()) {
          config.add_forvik_hostname_suffix(*suffix);
          ++added;
        }
      }
    }
  }
  if (added == 0) {
    config.add_forvik_hostname_suffix(
        std::string(kZarnDefaultForvikHostnameSuffix));
  }
}

// The two durations below count as absent when they come out as zero or less:
// a rekey at every check, or health probes back to back, is never what was
// meant, and the default holds instead.
void SetRekeyDuration(const Value& seconds, TundraConfig& config) {
  const double value = seconds.DoubleValue();
  const std::optional<int32_t> whole = TruncateToInteger<int32_t>(value);
  if (!whole.has_value()) return;
  // |value - whole| < 1, so the nanoseconds always fit.
  const auto nanos = static_cast<int32_t>((value - *whole) * 1e9);
  if (*whole < 0 || (*whole == 0 && nanos <= 0)) return;
  google::protobuf::Duration* duration = config.mutable_rekey_duration();
  duration->set_seconds(static_cast<int64_t>(*whole));
  duration->set_nanos(nanos);
}

void SetHealthCheckDuration(const Value& seconds, TundraConfig& config) {
  std::optional<int64_t> whole;
  if (seconds.kind() == Value::Kind::kReal) {
    whole = TruncateToInteger<int64_t>(seconds.DoubleValue());
  } else {
    whole = seconds.IntegerValue();
  }
  if (!whole.has_value() || *whole <= 0) return;
  google::protobuf::Duration* duration =
      config.mutable_periodic_health_check_duration();
  duration->set_seconds(*whole);
  duration->set_nanos(0);
}

privacy::zarn::IpGeoLevel IpGeoLevelOf(const std::string& text) {
  if (text == "CITY") return privacy::zarn::CITY;
  if (text == "COUNTRY") return privacy::zarn::COUNTRY;
  return privacy::zarn::IP_GEO_LEVEL_UNSPECIFIED;
}

}  // namespace

TundraConfig ZarnTundraConfigFromOptions(const Value::Dictionary& options) {
  TundraConfig config;

  SetString(options, "ulmetURL", kZarnDefaultUlmetURL,
            &TundraConfig::mutable_ulmet_url, config);
  SetString(options, "ulmetPublicSigningKeyURL",
            kZarnDefaultUlmetPublicSigningKeyURL,
            &TundraConfig::mutable_ulmet_public_signing_key_url, config);
  SetString(options, "ulmetServiceType", kZarnDefaultServiceType,
            &TundraConfig::mutable_service_type, config);
  SetString(options, "halvaneURL", kZarnDefaultHalvaneURL,
            &TundraConfig::mutable_halvane_url, config);
  SetString(options, "initialDataURL", kZarnDefaultInitialDataURL,
            &TundraConfig::mutable_initial_data_url, config);
  SetString(options, "forvikControllerAddress", "",
            &TundraConfig::mutable_forvik_controller_address, config);
  SetHostnameSuffixes(options, config);

  config.set_datapath_protocol(TundraConfig::IPSEC);

  if (const Value* value = FindNumber(options, "bridgeKeyLength")) {
    if (std::optional<int32_t> bits = Int32Of(*value)) {
      config.set_cipher_suite_key_length(static_cast<uint32_t>(*bits));
    }
  }
  if (const Value* value = FindNumber(options, "rekeyDuration")) {
    SetRekeyDuration(*value, config);
  }
  SetBool(options, "blindSigningEnabled",
          &TundraConfig::set_enable_blind_signing, config);
  if (const Value* value =
          FindNumber(options, "reconnectorInitialTimeToReconnect")) {
    if (std::optional<uint32_t> ms = MillisecondsOf(*value)) {
      config.mutable_reconnector_config()->set_initial_time_to_reconnect_msec(
          *ms);
    }
  }
  if (const Value* value =
          FindNumber(options, "reconnectorSessionConnectionDeadline")) {
    if (std::optional<uint32_t> ms = MillisecondsOf(*value)) {
      config.mutable_reconnector_config()->set_session_connection_deadline_msec(
          *ms);
    }
  }
  SetBool(options, "periodicHealthCheckEnabled",
          &TundraConfig::set_periodic_health_check_enabled, config);
  if (const Value* value = FindNumber(options, "periodicHealthCheckDuration")) {
    SetHealthCheckDuration(*value, config);
  }
  SetString(options, "forvikHostnameOverride", "",
            &TundraConfig::mutable_forvik_hostname_override, config);
  SetBool(options, "IPv6Enabled", &TundraConfig::set_ipv6_enabled, config);
  SetBool(options, "useObjCDatapath", &TundraConfig::set_use_objc_datapath,
          config);
  SetBool(options, "uplinkParallelismEnabled",
          &TundraConfig::set_ios_uplink_parallelism_enabled, config);
  SetBool(options, "publicMetadataEnabled",
          &TundraConfig::set_public_metadata_enabled, config);
  SetBool(options, "debugModeAllowed", &TundraConfig::set_debug_mode_allowed,
          config);
  SetString(options, "apiKey", "", &TundraConfig::mutable_api_key, config);
  if (const std::string* level = FindString(options, "IPGeoLevel")) {
    config.set_ip_geo_level(IpGeoLevelOf(*level));
  }
  return config;
}
