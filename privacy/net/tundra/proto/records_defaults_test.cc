// Declared defaults: absent fields read them, nothing of them is written, and
// Clear brings them back.

#include <vector>

#include "google/protobuf/message.h"
#include "gtest/gtest.h"
#include "logs/proto/logs_annotations/rewrite_annotations.pb.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "storage/datapol/annotations/proto/retention_annotations.pb.h"

namespace privacy::tundra {
namespace {

using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::Message;

// No field present and nothing to write.
void ExpectEmpty(const Message& record) {
  // ListFields reports only present fields. An empty list, together with zero encoded size and an
  // empty serialization, shows that defaults are read but never written.
  std::vector<const FieldDescriptor*> present;
  record.GetReflection()->ListFields(record, &present);
  EXPECT_TRUE(present.empty()) << record.ShortDebugString();
  EXPECT_EQ(record.ByteSizeLong(), 0u);
  EXPECT_EQ(record.SerializeAsString(), "");
}

// These defaults are declared in the schema rather than zero values: key length 256, health-check
// port 80, and reconnect times of 1000, 30000 and 2000 ms. Reading reconnector_config unset
// returns the default submessage, whose own declared defaults apply.
void ExpectConfigDefaults(const TundraConfig& config) {
  EXPECT_EQ(config.cipher_suite_key_length(), 256u);
  EXPECT_EQ(config.datapath_protocol(), TundraConfig::IPSEC);
  EXPECT_TRUE(config.enable_blind_signing());
  EXPECT_TRUE(config.ipv6_enabled());
  EXPECT_TRUE(config.use_objc_datapath());
  EXPECT_TRUE(config.ios_uplink_parallelism_enabled());
  EXPECT_FALSE(config.safe_disconnect_enabled());
  EXPECT_FALSE(config.public_metadata_enabled());
  EXPECT_EQ(config.ip_geo_level(), zarn::COUNTRY);
  EXPECT_EQ(config.periodic_health_check_port(), 80u);
  EXPECT_EQ(config.periodic_health_check_url(), "www.example.com");
  EXPECT_EQ(config.api_key(), "");
  // rekey_duration has no declared default, so only its absence is checked.
  EXPECT_FALSE(config.has_rekey_duration());
  EXPECT_EQ(config.reconnector_config().initial_time_to_reconnect_msec(),
            1000u);
  EXPECT_EQ(config.reconnector_config().session_connection_deadline_msec(),
            30000u);
  EXPECT_EQ(config.reconnector_config().datapath_watchdog_timer_msec(), 2000u);
}

TEST(RecordDefaultsTest, ConfigReadsDeclaredDefaultsWhileEmpty) {
  TundraConfig config;
  ExpectEmpty(config);
  ExpectConfigDefaults(config);
  // Reading the reconnector defaults above did not make the submessage present.
  EXPECT_FALSE(config.has_reconnector_config());
}

TEST(RecordDefaultsTest, ConfigClearRestoresDefaultsNotZeroes) {
  TundraConfig config;
  config.set_cipher_suite_key_length(128);
  config.set_datapath_protocol(TundraConfig::BRIDGE);
  config.set_enable_blind_signing(false);
  config.set_ipv6_enabled(false);
  config.set_use_objc_datapath(false);
  config.set_ios_uplink_parallelism_enabled(false);
  config.set_ip_geo_level(zarn::CITY);
  config.set_periodic_health_check_port(8080);
  config.set_periodic_health_check_url("probe.invalid");
  config.set_api_key("");
  config.add_forvik_hostname_suffix(".example");
  config.mutable_rekey_duration()->set_seconds(3600);
  config.mutable_reconnector_config()->set_initial_time_to_reconnect_msec(5);

  // Clear drops every set field, including the repeated suffixes and both submessages. Afterwards
  // the getters return the declared defaults again, not zeros and not the values set before.
  config.Clear();

  ExpectEmpty(config);
  ExpectConfigDefaults(config);
}

TEST(RecordDefaultsTest, EmptyApiKeyIsPresentAndWritten) {
  // The API-key header depends on presence, not on the text.
  TundraConfig config;
  config.set_api_key("");
  EXPECT_TRUE(config.has_api_key());
  TundraConfig parsed;
  // The round trip keeps presence: an explicitly set empty string is serialized, unlike an unset
  // field.
  ASSERT_TRUE(parsed.ParseFromString(config.SerializeAsString()));
  EXPECT_TRUE(parsed.has_api_key());
}

TEST(RecordDefaultsTest, MergeAppendsHostnameSuffixesInOrder) {
  TundraConfig first;
  first.add_forvik_hostname_suffix(".a.example");
  TundraConfig second;
  second.add_forvik_hostname_suffix(".b.example");
  second.add_forvik_hostname_suffix(".a.example");
  // Repeated fields concatenate on merge, with the source's entries after the target's and
  // duplicates kept, so ".a.example" appears twice.
  first.MergeFrom(second);
  EXPECT_EQ(first.forvik_hostname_suffix_size(), 3);
  EXPECT_EQ(first.forvik_hostname_suffix(0), ".a.example");
  EXPECT_EQ(first.forvik_hostname_suffix(1), ".b.example");
  EXPECT_EQ(first.forvik_hostname_suffix(2), ".a.example");
}

TEST(RecordDefaultsTest, NetworkAndTransformDefaults) {
  NetworkInfo network;
  ExpectEmpty(network);
  // The address family defaults to V4V6 and the network type to UNKNOWN_TYPE.
  EXPECT_EQ(network.address_family(), NetworkInfo::V4V6);
  EXPECT_EQ(network.network_type(), UNKNOWN_TYPE);

  IpSecTransformParams ipsec;
  ExpectEmpty(ipsec);
  // The family has no zero value: an absent one reads as the first declared.
  EXPECT_EQ(ipsec.destination_address_family(), NetworkInfo::V4);
  EXPECT_EQ(ipsec.keepalive_interval_seconds(), 20);

  BridgeTransformParams bridge;
  ExpectEmpty(bridge);
  EXPECT_EQ(bridge.cipher_suite_key_length(), 256u);
}

TEST(RecordDefaultsTest, TunnelClearRestoresMtuAndBufferSizes) {
  TunFdData tunnel;
  ExpectEmpty(tunnel);
  // Tunnel defaults are MTU 1280 and 4194304-byte (4 MiB) buffers.
  EXPECT_EQ(tunnel.mtu(), 1280);
  EXPECT_EQ(tunnel.send_buffer_size(), 4194304u);
  EXPECT_EQ(tunnel.receive_buffer_size(), 4194304u);

  tunnel.set_mtu(1395);
  tunnel.set_send_buffer_size(1);
  tunnel.set_receive_buffer_size(2);
  // Repeated submessages are set too, so the ExpectEmpty after Clear shows that no entry survives.
  tunnel.add_tunnel_ip_addresses()->set_ip_family(TunFdData::IpRange::IPV4);
  tunnel.add_tunnel_dns_addresses()->set_ip_range("192.0.2.53");
  tunnel.Clear();

  ExpectEmpty(tunnel);
  EXPECT_EQ(tunnel.mtu(), 1280);
  EXPECT_EQ(tunnel.send_buffer_size(), 4194304u);
  EXPECT_EQ(tunnel.receive_buffer_size(), 4194304u);
}

TEST(RecordDefaultsTest, HttpResponseHasNoStatusUntilAskedFor) {
  HttpResponse response;
  ExpectEmpty(response);
  // Reading status() yields the default instance without making it present; only mutable_status()
  // creates it, as the last lines show.
  EXPECT_EQ(response.status().code(), 0);
  EXPECT_EQ(response.status().message(), "");
  EXPECT_FALSE(response.has_status());
  EXPECT_FALSE(response.has_json_body());
  EXPECT_FALSE(response.has_proto_body());
  response.mutable_status();
  EXPECT_TRUE(response.has_status());
}

TEST(RecordDefaultsTest, HttpRequestBodyKindIsKnownByPresence) {
  HttpRequest request;
  // The body is empty, so after the round trip only presence tells which body kind was set.
  request.set_proto_body("");
  HttpRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(request.SerializeAsString()));
  EXPECT_TRUE(parsed.has_proto_body());
  EXPECT_FALSE(parsed.has_json_body());
}

TEST(RecordDefaultsTest, RetentionContextDefaultsToWildcard) {
  datapol::RetentionSpec retention;
  ExpectEmpty(retention);
  // The context default is "*", and Clear restores it while has_context turns false.
  EXPECT_EQ(retention.context(), "*");
  EXPECT_EQ(retention.desired_retention(), datapol::RT_DEFAULT);

  retention.set_context("billing");
  retention.Clear();
  EXPECT_EQ(retention.context(), "*");
  EXPECT_FALSE(retention.has_context());
}

TEST(RecordDefaultsTest, RewriteStateDefaultsToEnabledRemoveOverrides) {
  rewrite_annotations::RewriteFieldOptions options;
  ExpectEmpty(options);
  // The default is the declared ROLLOUT_ENABLED_REMOVE_OVERRIDES, not the zero value
  // ROLLOUT_STATE_UNKNOWN. With nothing set, no member of the oneof is selected.
  EXPECT_EQ(options.state(),
            rewrite_annotations::ROLLOUT_ENABLED_REMOVE_OVERRIDES);
  EXPECT_EQ(options.annotation_oneof_case(),
            rewrite_annotations::RewriteFieldOptions::ANNOTATION_ONEOF_NOT_SET);
}

}  // namespace
}  // namespace privacy::tundra
