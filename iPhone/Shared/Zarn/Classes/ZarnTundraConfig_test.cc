/*
 * Checks ZarnTundraConfigFromOptions against a table of option dictionaries. Each row holds the
 * options and a function that edits the record an empty dictionary gives (Baseline) into the
 * record those options should give. The loop builds both records and compares them as whole
 * messages, so the row fails on any difference in value or in which fields are set. A second test
 * reads the empty-dictionary record one field at a time, to tell fields that are present from
 * fields that only read their record defaults.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTundraConfig.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"

namespace {

using ::platform::Value;
using ::privacy::tundra::TundraConfig;

// What an empty dictionary gives: the built-in endpoints, service type and
// host suffix, the IPsec data path, and nothing else present.
TundraConfig Baseline() {
  // Every field set here must be one the function writes for an empty dictionary. A field added
  // here but not written by the function, or written there but missing here, makes every row of
  // the table fail.
  TundraConfig config;
  config.set_ulmet_url(std::string(kZarnDefaultUlmetURL));
  config.set_ulmet_public_signing_key_url(
      std::string(kZarnDefaultUlmetPublicSigningKeyURL));
  config.set_service_type("vl");
  config.set_halvane_url(std::string(kZarnDefaultHalvaneURL));
  config.set_initial_data_url(std::string(kZarnDefaultInitialDataURL));
  config.add_forvik_hostname_suffix(
      std::string(kZarnDefaultForvikHostnameSuffix));
  config.set_datapath_protocol(TundraConfig::IPSEC);
  return config;
}

// Writes both parts of the duration, as the function does for the rekey and health-check
// durations.
void SetDuration(google::protobuf::Duration* duration, int64_t seconds,
                 int32_t nanos) {
  duration->set_seconds(seconds);
  duration->set_nanos(nanos);
}

// One row of the table: the name SCOPED_TRACE shows when the row fails, the options passed in, and
// the edit applied to the baseline.
struct Case {
  std::string name;
  Value::Dictionary options;
  // How the expected record differs from the baseline.
  std::function<void(TundraConfig&)> expect;
};

TEST(ZarnTundraConfigTest, OptionsTable) {
  // NaN and the infinities fail the isfinite check in TruncateToInteger before any conversion, so
  // their rows expect the plain baseline. Out-of-range rows also give the baseline: 1e12 s of
  // rekey is past 2^31 whole seconds, 1e10 key bits is past 2^31, and 1e30 s of health check is
  // past 2^63.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // For the key-length rows, an integer value keeps its low 32 bits. So 0x100000000 + 256 gives
  // 256, and -1 keeps its bits as 0xFFFFFFFF once cast to the unsigned field. A real is truncated
  // first, so 192.9 gives 192.
  const std::vector<Case> cases = {
      {"empty dictionary", {}, [](TundraConfig&) {}},
      {"service URLs and type",
       {{"ulmetURL", "https://a.test/auth"},
        {"ulmetPublicSigningKeyURL", "https://a.test/publickey"},
        {"ulmetServiceType", "xy"},
        {"halvaneURL", "https://e.test/addegress"},
        {"initialDataURL", "https://i.test/v1/getInitialData"}},
       [](TundraConfig& c) {
         // Each present text replaces the built-in value of its field.
         c.set_ulmet_url("https://a.test/auth");
         c.set_ulmet_public_signing_key_url("https://a.test/publickey");
         c.set_service_type("xy");
         c.set_halvane_url("https://e.test/addegress");
         c.set_initial_data_url("https://i.test/v1/getInitialData");
       }},
      {"present empty strings stay empty",
       {{"ulmetURL", ""}, {"ulmetServiceType", ""}, {"initialDataURL", ""}},
       [](TundraConfig& c) {
         // A present key copies its text even when the text is empty. The built-in value fills
         // only an absent key, so these three fields end up empty and not at their defaults.
         c.set_ulmet_url("");
         c.set_service_type("");
         c.set_initial_data_url("");
       }},
      {"strings without a built-in value",
       {{"forvikControllerAddress", "10.0.0.1:1849"},
        {"forvikHostnameOverride", "h.test"},
        {"apiKey", "key"}},
       [](TundraConfig& c) {
         // These keys have no built-in value, so the fields are unset when the keys are absent and
         // hold the given text when they are present.
         c.set_forvik_controller_address("10.0.0.1:1849");
         c.set_forvik_hostname_override("h.test");
         c.set_api_key("key");
       }},
      {"two host suffixes in order",
       {{"forvikHostnameSuffix", Value::Array{".b.test", ".a.test"}}},
       [](TundraConfig& c) {
         // The baseline already holds the built-in suffix, so the edit clears it first. The array
         // replaces it, and its order is kept.
         c.clear_forvik_hostname_suffix();
         c.add_forvik_hostname_suffix(".b.test");
         c.add_forvik_hostname_suffix(".a.test");
       }},
      {"empty suffix array gives the built-in suffix",
       {{"forvikHostnameSuffix", Value::Array{}}},
       [](TundraConfig&) {}},
      {"key length",
       {{"bridgeKeyLength", 128}},
       [](TundraConfig& c) { c.set_cipher_suite_key_length(128); }},
      {"negative key length keeps its bits",
       {{"bridgeKeyLength", -1}},
       [](TundraConfig& c) { c.set_cipher_suite_key_length(0xFFFFFFFFu); }},
      {"key length keeps the low 32 bits of an integer",
       {{"bridgeKeyLength", int64_t{0x100000000} + 256}},
       [](TundraConfig& c) { c.set_cipher_suite_key_length(256); }},
      {"key length truncates a real",
       {{"bridgeKeyLength", 192.9}},
       [](TundraConfig& c) { c.set_cipher_suite_key_length(192); }},
      {"rekey 1.5 s",
       {{"rekeyDuration", 1.5}},
       [](TundraConfig& c) {
         // 1.5 splits into 1 whole second and (1.5 - 1) * 1e9 = 500000000 nanoseconds.
         SetDuration(c.mutable_rekey_duration(), 1, 500000000);
       }},
      {"rekey 0.25 s",
       {{"rekeyDuration", 0.25}},
       [](TundraConfig& c) {
         // A whole part of 0 is kept here because the nanoseconds, 250000000, are above zero. Only
         // a value of 0 s with no positive nanoseconds counts as absent.
         SetDuration(c.mutable_rekey_duration(), 0, 250000000);
       }},
      {"rekey nanoseconds are truncated",
       {{"rekeyDuration", 2.3}},
       [](TundraConfig& c) {
         // In binary floating point, 2.3 - 2 is a little below 0.3. Times 1e9 it is just under
         // 300000000, and the cast truncates it to 299999999.
         SetDuration(c.mutable_rekey_duration(), 2, 299999999);
       }},
      {"rekey from an integer",
       {{"rekeyDuration", 3600}},
       [](TundraConfig& c) {
         // An integer value is read through DoubleValue, giving 3600 s and 0 ns.
         SetDuration(c.mutable_rekey_duration(), 3600, 0);
       }},
      {"reconnect 0.25 s",
       {{"reconnectorInitialTimeToReconnect", 0.25}},
       [](TundraConfig& c) {
         // 0.25 s times 1000 gives 250 ms.
         c.mutable_reconnector_config()->set_initial_time_to_reconnect_msec(
             250);
       }},
      {"deadline alone keeps the other reconnector defaults",
       {{"reconnectorSessionConnectionDeadline", 1.9999}},
       [](TundraConfig& c) {
         // 1.9999 s is 1999.9 ms, truncated to 1999. Only this field of the reconnector record is
         // set, so the initial reconnect time stays unset in the expected record too.
         c.mutable_reconnector_config()->set_session_connection_deadline_msec(
             1999);
       }},

      {"health check 90.7 s",
       {{"periodicHealthCheckDuration", 90.7}},
       [](TundraConfig& c) {
         // A real is truncated to whole seconds with zero nanoseconds, unlike the rekey duration,
         // so 90.7 gives 90 s.
         SetDuration(c.mutable_periodic_health_check_duration(), 90, 0);
       }},
      {"health check from an integer",
       {{"periodicHealthCheckDuration", 45}},
       [](TundraConfig& c) {
         // An integer value is read through IntegerValue, with no trip through a double.
         SetDuration(c.mutable_periodic_health_check_duration(), 45, 0);
       }},
      {"Booleans turned around",
       {{"blindSigningEnabled", false},
        {"periodicHealthCheckEnabled", true},
        {"IPv6Enabled", false},
        {"useObjCDatapath", false},
        {"uplinkParallelismEnabled", false},
        {"publicMetadataEnabled", true},
        {"debugModeAllowed", true}},
       [](TundraConfig& c) {
         // Booleans pass FindNumber, so each key sets its field through BoolValue.
         c.set_enable_blind_signing(false);
         c.set_periodic_health_check_enabled(true);
         c.set_ipv6_enabled(false);
         c.set_use_objc_datapath(false);
         c.set_ios_uplink_parallelism_enabled(false);
         c.set_public_metadata_enabled(true);
         c.set_debug_mode_allowed(true);
       }},
      {"Booleans equal to the defaults are still present",
       {{"blindSigningEnabled", 2}, {"debugModeAllowed", 0}},
       [](TundraConfig& c) {
         // A nonzero number reads as true, so 2 gives true and 0 gives false. MessageDifferencer's
         // full comparison tells a field set to its default apart from an unset field, so this row
         // checks that the setters really run.
         c.set_enable_blind_signing(true);
         c.set_debug_mode_allowed(false);
       }},
      {"geo level CITY",
       {{"IPGeoLevel", "CITY"}},
       [](TundraConfig& c) { c.set_ip_geo_level(privacy::zarn::CITY); }},
      {"geo level COUNTRY",
       {{"IPGeoLevel", "COUNTRY"}},
       [](TundraConfig& c) { c.set_ip_geo_level(privacy::zarn::COUNTRY); }},
      {"geo level compares case",
       {{"IPGeoLevel", "city"}},
       [](TundraConfig& c) {
         // Text other than the exact "CITY" or "COUNTRY" still sets the field, to
         // IP_GEO_LEVEL_UNSPECIFIED. The field is then present, and it differs from the unset
         // baseline, which reads as COUNTRY.
         c.set_ip_geo_level(privacy::zarn::IP_GEO_LEVEL_UNSPECIFIED);
       }},
      {"key names are case-sensitive and unknown keys ignored",
       {{"ipv6Enabled", false},
        {"ipGeoLevel", "CITY"},
        {"ULMETURL", "https://x.test"},
        {"datapathProtocol", 2},
        {"respectAllNetworkSwitches", true}},
       [](TundraConfig&) {}},
      // Values of another kind than the app sends count as absent.
      {"wrong kinds",
       {{"ulmetURL", 5},
        {"apiKey", Value::Array{"k"}},
        {"forvikHostnameSuffix", ".x.test"},
        {"IPGeoLevel", 1},
        {"rekeyDuration", "1.5"},
        {"blindSigningEnabled", "NO"},
        {"IPv6Enabled", Value::Dictionary{}},
        {"bridgeKeyLength", Value::FromData("\x01")},
        {"periodicHealthCheckDuration", absl::UnixEpoch()}},
       [](TundraConfig&) {}},
      {"suffix array elements of another kind are skipped",
       {{"forvikHostnameSuffix", Value::Array{7, ".a.test", true}}},
       [](TundraConfig& c) {
         // Elements that are not text are skipped and not counted. The one text element is enough
         // to replace the built-in suffix. An array with no text at all leaves the built-in
         // suffix, as the next row shows.
         c.clear_forvik_hostname_suffix();
         c.add_forvik_hostname_suffix(".a.test");
       }},
      {"suffix array without texts gives the built-in suffix",
       {{"forvikHostnameSuffix", Value::Array{7}}},
       [](TundraConfig&) {}},
      // Numbers their integer fields cannot hold count as absent.
      {"numbers out of range",
       {{"rekeyDuration", 1e12},
        {"bridgeKeyLength", 1e10},
        {"reconnectorInitialTimeToReconnect", 3e6},
        {"reconnectorSessionConnectionDeadline", -3e6},
        {"periodicHealthCheckDuration", 1e30}},
       [](TundraConfig&) {}},
      {"numbers that are not finite",
       {{"rekeyDuration", kNaN},
        {"bridgeKeyLength", kInf},
        {"reconnectorInitialTimeToReconnect", -kInf},
        {"reconnectorSessionConnectionDeadline", kNaN},
        {"periodicHealthCheckDuration", kNaN}},
       [](TundraConfig&) {}},
      // Durations of zero or less make no sense: the defaults hold.
      {"durations of zero",
       {{"rekeyDuration", 0.0},
        {"reconnectorInitialTimeToReconnect", 0},
        {"reconnectorSessionConnectionDeadline", 0.0},
        {"periodicHealthCheckDuration", 0}},
       [](TundraConfig&) {}},
      {"durations below zero",
       {{"rekeyDuration", -1.5},
        {"reconnectorInitialTimeToReconnect", -1},
        {"reconnectorSessionConnectionDeadline", -0.5},
        {"periodicHealthCheckDuration", -90}},
       [](TundraConfig&) {}},
      {"durations that truncate to zero",
       {{"rekeyDuration", 1e-10},
        {"reconnectorInitialTimeToReconnect", 0.0009},
        {"reconnectorSessionConnectionDeadline", -0.0009},
        {"periodicHealthCheckDuration", 0.9}},
       [](TundraConfig&) {}},
      {"largest reconnect time that fits",
       {{"reconnectorSessionConnectionDeadline", 2147483.6475}},
       [](TundraConfig& c) {
         // 2147483.6475 s is 2147483647.5 ms, truncated to 2147483647, the largest int32, so it is
         // kept. By contrast, 3e6 s gives 3e9 ms, past that bound, so it counts as absent. 0.0009
         // s gives 0.9 ms, which truncates to 0 and also counts as absent.
         c.mutable_reconnector_config()->set_session_connection_deadline_msec(
             2147483647);
       }},
  };
  // Each row starts from a fresh baseline, so no edit carries over to a later row. SCOPED_TRACE
  // names the row in any failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TundraConfig expected = Baseline();
    c.expect(expected);
    const TundraConfig actual = ZarnTundraConfigFromOptions(c.options);
    // Both records are printed on failure, so the differing field can be seen.
    EXPECT_TRUE(
        google::protobuf::util::MessageDifferencer::Equals(actual, expected))
        << "actual:   " << actual.ShortDebugString()
        << "\nexpected: " << expected.ShortDebugString();
  }
}

// Fields the function leaves unset report has_ as false yet still read their record defaults.
// Examples are 1000 and 2000 ms in the reconnector record, a key length of 256, and COUNTRY.
TEST(ZarnTundraConfigTest, EmptyDictionaryReadsAsRecordDefaults) {
  const TundraConfig config = ZarnTundraConfigFromOptions({});
  EXPECT_EQ(config.ulmet_url(), "https://staging.auth.vantor.invalid/auth");
  // Exactly one suffix, the built-in one.
  EXPECT_EQ(config.forvik_hostname_suffix_size(), 1);
  EXPECT_TRUE(config.has_datapath_protocol());
  EXPECT_EQ(config.datapath_protocol(), TundraConfig::IPSEC);
  EXPECT_FALSE(config.has_reconnector_config());
  EXPECT_EQ(config.reconnector_config().initial_time_to_reconnect_msec(), 1000);
  EXPECT_EQ(config.reconnector_config().datapath_watchdog_timer_msec(), 2000);
  EXPECT_FALSE(config.has_cipher_suite_key_length());
  EXPECT_EQ(config.cipher_suite_key_length(), 256u);
  EXPECT_FALSE(config.has_ip_geo_level());
  EXPECT_EQ(config.ip_geo_level(), privacy::zarn::COUNTRY);
  EXPECT_FALSE(config.has_api_key());
}

}  // namespace
