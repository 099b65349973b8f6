/*
 * Checks the debug-record converters against hand-built records and dictionaries. One test builds
 * a full debug record and compares the nested result key by key. Another builds a configuration
 * from start options and verifies that the API key never appears. A third feeds invalid UTF-8 and
 * confirms those keys are dropped. The last covers the network enums, including a value that
 * arrives only over the wire.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnServiceDebugInfo.h"

#include <string>

#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTundraConfig.h"

namespace {

using ::platform::Value;
using ::privacy::tundra::NetworkInfo;

// Builds a Duration from whole seconds plus nanoseconds, so the latency sample below can be a
// fraction of a second.
void SetDuration(google::protobuf::Duration* duration, int64_t seconds,
                 int32_t nanos) {
  duration->set_seconds(seconds);
  duration->set_nanos(nanos);
}

// Every present sub-record and field should show up under its own name, and nothing that was not
// set should appear.
TEST(ZarnServiceDebugInfoTest, WholeRecord) {
  privacy::tundra::TundraDebugInfo info;
  info.set_cancelled(false);
  auto* reconnector = info.mutable_reconnector();
  reconnector->set_state("Connected");
  reconnector->set_session_restart_counter(3);
  // A counter explicitly set to 0 still counts as present, so it appears in the expected
  // dictionary with value 0.
  reconnector->set_successive_control_plane_failures(0);
  auto* auth = info.mutable_auth();
  auth->set_state("Authenticated");
  SetDuration(auth->add_latency(), 0, 250000000);
  info.mutable_egress();  // present but empty: latency still appears
  auto* session = info.mutable_session();
  session->set_state("Connected");
  session->set_status("OK");
  session->set_active_tun_fd(7);
  auto* active = session->mutable_active_network();
  active->set_network_type(privacy::tundra::WIFI);
  active->set_address_family(NetworkInfo::V4);
  active->set_is_metered(false);
  active->set_mtu(1500);
  active->set_network_id(99);
  // The previous network is Ethernet, which the converter reports as "UNKNOWN".
  session->mutable_previous_network()->set_network_type(
      privacy::tundra::ETHERNET);
  session->set_successful_rekeys(2);
  session->set_network_switches(1);
  auto* datapath = session->mutable_datapath();
  datapath->set_uplink_packets_read(10);
  datapath->set_downlink_packets_read(11);
  datapath->set_uplink_packets_dropped(1);
  datapath->set_decryption_errors(0);
  datapath->set_tunnel_write_errors(4);
  datapath->mutable_network_pipe()->set_writes_started(5);
  datapath->mutable_network_pipe()->set_write_errors(0);
  // This health-check result has no counterpart in the expected dictionary, because the datapath
  // converter does not export health checks.
  datapath->add_health_check_results()->set_health_check_successful(true);

  const Value::Dictionary expected = {
      {"cancelled", false},
      {"reconnector",
       Value::Dictionary{{"state", "Connected"},
                         {"session_restart_counter", 3},
                         {"successive_control_plane_failures", 0}}},
      {"auth", Value::Dictionary{{"state", "Authenticated"},
                                 {"latency", Value::Array{0.25}}}},
      {"egress", Value::Dictionary{{"latency", Value::Array{}}}},
      {"session",
       Value::Dictionary{
           {"state", "Connected"},
           {"status", "OK"},
           {"active_tun_fd", 7},
           {"active_network", Value::Dictionary{{"network_type", "WIFI"},
                                                {"address_family", "V4"},
                                                {"is_metered", false},
                                                {"mtu", 1500},
                                                {"network_id", 99}}},
           {"previous_network", Value::Dictionary{{"network_type", "UNKNOWN"}}},
           {"successful_rekeys", 2},
           {"network_switches", 1},
           {"datapath",
            Value::Dictionary{
                {"uplink_packets_read", 10},
                {"downlink_packets_read", 11},
                {"uplink_packets_dropped", 1},
                {"decryption_errors", 0},
                {"tunnel_write_errors", 4},
                {"network_pipe", Value::Dictionary{{"writes_started", 5},
                                                   {"write_errors", 0}}}}}}},
  };
  // The full output is streamed on failure, so a mismatch deep in the nested dictionary can be
  // read off directly.
  EXPECT_EQ(Value(ZarnTundraDebugInfoToNSDictionary(info)), Value(expected))
      << Value(ZarnTundraDebugInfoToNSDictionary(info)).description();
  // A record with no sub-records set converts to an empty dictionary.
  EXPECT_TRUE(ZarnTundraDebugInfoToNSDictionary({}).empty());
}

TEST(ZarnServiceDebugInfoTest, ConfigurationWithoutTheApiKey) {
  // The options pass through the real option conversion. The expectations show how it maps them: a
  // rekey of 1.5 stays 1.5 seconds, a deadline of 5 becomes 5000 msec, and "CITY" becomes level 1.
  privacy::tundra::TundraConfig config =
      ZarnTundraConfigFromOptions({{"apiKey", "secret-api-key"},
                                   {"rekeyDuration", 1.5},
                                   {"reconnectorSessionConnectionDeadline", 5},
                                   {"IPGeoLevel", "CITY"}});
  const Value::Dictionary expected = {
      {"ulmet_url", std::string(kZarnDefaultUlmetURL)},
      {"ulmet_public_signing_key_url",
       std::string(kZarnDefaultUlmetPublicSigningKeyURL)},
      {"halvane_url", std::string(kZarnDefaultHalvaneURL)},
      {"initial_data_url", std::string(kZarnDefaultInitialDataURL)},
      {"service_type", "vl"},
      {"forvik_controller_address", ""},
      {"forvik_hostname_override", ""},
      {"reconnector_config",
       Value::Dictionary{{"session_connection_deadline_msec", 5000}}},
      {"forvik_hostname_suffix",
       Value::Array{std::string(kZarnDefaultForvikHostnameSuffix)}},
      {"cipher_suite_key_length", 256},
      {"rekey_duration", 1.5},
      {"enable_blind_signing", true},
      {"safe_disconnect_enabled", false},
      {"public_metadata_enabled", false},
      {"ipv6_enabled", true},
      {"use_objc_datapath", true},
      {"ip_geo_level", 1},
      {"datapath_protocol", "IPSec"},
  };
  const Value::Dictionary actual = ZarnTundraConfigToNSDictionary(config);
  EXPECT_EQ(Value(actual), Value(expected)) << Value(actual).description();
  // The whole description text is searched, so the key's value cannot leak under any field name.
  EXPECT_EQ(Value(actual).description().find("secret-api-key"),
            std::string::npos);

  // A default record: the sub-record's fields are absent, so it is empty.
  const Value::Dictionary defaults =
      ZarnTundraConfigToNSDictionary(privacy::tundra::TundraConfig());
  EXPECT_EQ(*defaults.at("reconnector_config").dictionary(),
            Value::Dictionary{});
  // A default configuration still names a protocol, because the config converter emits every field
  // with its default.
  EXPECT_EQ(defaults.at("datapath_protocol"), Value("IPSec"));
  EXPECT_EQ(defaults.at("rekey_duration"), Value(0.0));
  EXPECT_EQ(defaults.count("api_key"), 0u);
}

TEST(ZarnServiceDebugInfoTest, TextsThatAreNotUtf8LeaveTheirKeyOut) {
  privacy::tundra::TundraConfig config;
  // Only the texts whose bytes fail UTF-8 validation should lose their keys. The valid multi-byte
  // URL must survive unchanged.
  config.set_ulmet_url("https://\xff.test");
  config.set_halvane_url("https://\xe2\x82\xac.test");  // U+20AC is fine
  config.add_forvik_hostname_suffix("\xc0\xaf");        // overlong "/"
  config.add_forvik_hostname_suffix(".ok.test");
  config.set_service_type("\xed\xa0\x80");  // a surrogate
  const Value::Dictionary dict = ZarnTundraConfigToNSDictionary(config);
  EXPECT_EQ(dict.count("ulmet_url"), 0u);
  EXPECT_EQ(dict.count("service_type"), 0u);
  EXPECT_EQ(dict.at("halvane_url"), Value("https://\xe2\x82\xac.test"));
  // The invalid suffix is dropped while the valid one remains in the array.
  EXPECT_EQ(dict.at("forvik_hostname_suffix"), Value(Value::Array{".ok.test"}));

  privacy::tundra::ReconnectorDebugInfo reconnector;
  reconnector.set_state("\x80");
  // The state is the record's only field, so once it is rejected the dictionary is empty.
  EXPECT_TRUE(ZarnReconnectorDebugInfoToNSDictionary(reconnector).empty());
}

TEST(ZarnServiceDebugInfoTest, NetworkDictionaries) {
  NetworkInfo ethernet;
  ethernet.set_network_type(privacy::tundra::ETHERNET);
  ethernet.set_address_family(NetworkInfo::V4V6);
  // Ethernet is not one of the named types, so it reports "UNKNOWN", while V4V6 keeps its name.
  EXPECT_EQ(Value(ZarnNetworkInfoToNSDictionary(ethernet)),
            Value(Value::Dictionary{{"network_type", "UNKNOWN"},
                                    {"address_family", "V4V6"}}));

  // A family outside 1 to 3 (here from the wire) leaves "address_family" out.
  NetworkInfo odd;
  const std::string wire = {0x20, 0x09};  // field 4, varint 9
  // Parsing accepts an address family the enum does not define, which the setter would not allow.
  // The converter then omits the key.
  ASSERT_TRUE(odd.ParseFromString(wire));
  EXPECT_TRUE(ZarnNetworkInfoToNSDictionary(odd).empty());
  // A default NetworkInfo has no present fields, so nothing is emitted.
  EXPECT_TRUE(ZarnNetworkInfoToNSDictionary(NetworkInfo()).empty());
}

}  // namespace
