// One-of groups hold at most one member, and required fields make a record
// uninitialised.

#include "gtest/gtest.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "logs/proto/logs_annotations/rewrite_annotations.pb.h"
#include "privacy/net/attestation/proto/attestation.pb.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "privacy/net/common/proto/zarn_options.pb.h"
#include "privacy/net/halvane/rpc/halvane.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

// The attestation members of these groups are deprecated but still part of the
// schema; exercising them here is deliberate.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace privacy::tundra {
namespace {

// Members of a one-of share one slot: setting any member discards the one held before.
TEST(RecordOneofTest, TransformParamsHoldOneMember) {
  TransformParams params;
  params.mutable_bridge()->set_uplink_key("bridge-up");
  // Setting a second field on the member already held reuses it. The case stays kBridge and both
  // keys are kept.
  params.mutable_bridge()->set_downlink_key("bridge-down");
  EXPECT_EQ(params.params_case(), TransformParams::kBridge);

  // mutable_ipsec() switches the case and destroys the bridge member along with both of its keys.
  params.mutable_ipsec()->set_downlink_spi(7);
  EXPECT_EQ(params.params_case(), TransformParams::kIpsec);
  EXPECT_FALSE(params.has_bridge());
  // Reading a member that is not held returns its default instance, so its strings are empty
  // rather than the old values.
  EXPECT_EQ(params.bridge().uplink_key(), "");

  TransformParams parsed;
  // Only the held member is serialised, so the parsed copy sees ipsec alone.
  ASSERT_TRUE(parsed.ParseFromString(params.SerializeAsString()));
  EXPECT_EQ(parsed.params_case(), TransformParams::kIpsec);
  EXPECT_EQ(parsed.ipsec().downlink_spi(), 7u);

  // Clearing the group leaves no member. Every member accessor then returns defaults, and a record
  // with nothing else set serialises to nothing.
  params.clear_params();
  EXPECT_EQ(params.params_case(), TransformParams::PARAMS_NOT_SET);
  EXPECT_EQ(params.ipsec().downlink_spi(), 0u);
  EXPECT_EQ(params.secure().receiver_index(), 0u);
  EXPECT_EQ(params.SerializeAsString(), "");
}

TEST(RecordOneofTest, SetAllocatedReplacesTheHeldMember) {
  TransformParams params;
  params.mutable_ipsec()->set_uplink_key("old");
  // set_allocated_ takes ownership of this raw pointer, so the test never deletes it. The
  // previously held ipsec member is freed.
  auto* bridge = new BridgeTransformParams;
  bridge->set_cipher_suite_key_length(128);
  params.set_allocated_bridge(bridge);
  EXPECT_EQ(params.params_case(), TransformParams::kBridge);
  // The record holds the very object passed in. It is not copied.
  EXPECT_EQ(&params.bridge(), bridge);
  EXPECT_EQ(params.ipsec().uplink_key(), "");
}

TEST(RecordOneofTest, AddressRangeHoldsOneFamily) {
  zarn::IpRange range;
  // String members switch the case just as message members do: the later IPv6 set drops the IPv4
  // value.
  range.set_ipv4_range("10.0.0.1/32");
  range.set_ipv6_range("fd00::1/128");
  EXPECT_EQ(range.ip_case(), zarn::IpRange::kIpv6Range);
  EXPECT_FALSE(range.has_ipv4_range());
  EXPECT_EQ(range.ipv4_range(), "");
  EXPECT_EQ(range.ipv6_range(), "fd00::1/128");
}

TEST(RecordOneofTest, AuthAndSignAttestationMembersReplaceEachOther) {
  zarn::AuthAndSignRequest request;
  request.mutable_mobrix_attestation_data()->set_attestation_token("token");
  request.mutable_ios_attestation_data()->set_attestation_token("proof");
  EXPECT_EQ(request.attestation_data_case(),
            zarn::AuthAndSignRequest::kIosAttestationData);
  // field(1) is the group's second declared member. Its number must be 7, so reordering or
  // renumbering members inside the group fails here.
  EXPECT_EQ(request.GetDescriptor()
                ->FindOneofByName("attestation_data")
                ->field(1)
                ->number(),
            7);
  EXPECT_FALSE(request.has_mobrix_attestation_data());

  // The separate attestation field is not part of the group.
  request.mutable_attestation();
  EXPECT_EQ(request.attestation_data_case(),
            zarn::AuthAndSignRequest::kIosAttestationData);
  // Only the group is cleared. The separate attestation field stays present.
  request.clear_attestation_data();
  EXPECT_EQ(request.attestation_data_case(),
            zarn::AuthAndSignRequest::ATTESTATION_DATA_NOT_SET);
  EXPECT_TRUE(request.has_attestation());
}

TEST(RecordOneofTest, ValidateDeviceAttestationMembersReplaceEachOther) {
  zarn::ValidateDeviceRequest request;
  request.mutable_mobrix_attestation_data()->add_hardware_backed_certs("cert");
  // An empty member still takes the slot, discarding the certificate held in the other member.
  request.mutable_ios_attestation_data();
  EXPECT_EQ(request.attestation_data_case(),
            zarn::ValidateDeviceRequest::kIosAttestationData);
  EXPECT_FALSE(request.has_mobrix_attestation_data());
}

TEST(RecordOneofTest, AddEgressResponseHoldsOneDataplane) {
  zarn::AddEgressResponse response;
  response.mutable_ike()->set_server_address("192.0.2.1");
  response.mutable_zarn_dataplane()->set_uplink_spi(9);
  EXPECT_EQ(response.dataplane_case(), zarn::AddEgressResponse::kZarnDataplane);
  EXPECT_FALSE(response.has_ike());

  zarn::AddEgressResponse replacing;
  replacing.mutable_ike();
  // When merging, a source member that is set replaces a different member held by the destination,
  // even if that source member is empty.
  response.MergeFrom(replacing);
  EXPECT_EQ(response.dataplane_case(), zarn::AddEgressResponse::kIke);
}

TEST(RecordOneofTest, DataplaneResponseKeepsListOrder) {
  zarn::ZarnDataplaneResponse response;
  // Each list entry is its own IpRange with its own one-of. Entries do not interfere with each
  // other, and list order survives the round trip.
  response.add_user_private_ip()->set_ipv4_range("10.2.0.2/32");
  response.add_user_private_ip()->set_ipv6_range("fd00::2/64");
  for (const char* address :
       {"192.0.2.1:2153", "[2001:db8::1]:2153", "192.0.2.2:2153"}) {
    response.add_egress_point_sock_addr(address);
  }
  response.set_uplink_spi(0);

  zarn::ZarnDataplaneResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(response.SerializeAsString()));
  ASSERT_EQ(parsed.user_private_ip_size(), 2);
  EXPECT_EQ(parsed.user_private_ip(0).ipv4_range(), "10.2.0.2/32");
  EXPECT_EQ(parsed.user_private_ip(1).ipv6_range(), "fd00::2/64");
  ASSERT_EQ(parsed.egress_point_sock_addr_size(), 3);
  EXPECT_EQ(parsed.egress_point_sock_addr(1), "[2001:db8::1]:2153");
  EXPECT_EQ(parsed.egress_point_sock_addr(2), "192.0.2.2:2153");
  // Expiry was never set, so the parsed sub-record stays absent.
  EXPECT_FALSE(parsed.has_expiry());
}

TEST(RecordOneofTest, IpGeoLevelPresenceIsExplicit) {
  zarn::SetIpGeoLevelRequest request;
  EXPECT_FALSE(request.has_level());
  // Setting the zero value still counts as present, because presence is tracked separately from
  // the value.
  request.set_level(zarn::IP_GEO_LEVEL_UNSPECIFIED);
  EXPECT_TRUE(request.has_level());
  zarn::SetIpGeoLevelRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(request.SerializeAsString()));
  EXPECT_TRUE(parsed.has_level());
  parsed.clear_level();
  EXPECT_FALSE(parsed.has_level());
  // Presence rides on a synthetic group that reflection does not count as a
  // real one.
  EXPECT_EQ(parsed.GetDescriptor()->real_oneof_decl_count(), 0);
  // Reflection reports the field as presence-tracked even though the file is proto3.
  EXPECT_TRUE(parsed.GetDescriptor()->FindFieldByName("level")->has_presence());
}

TEST(RecordOneofTest, RewriteOptionsHoldOneAnnotation) {
  rewrite_annotations::RewriteFieldOptions options;
  // A bool member takes the slot as well, so the later regex member replaces it.
  options.set_clear_field(true);
  options.mutable_set_regex_to_value()->set_regex("[0-9]+");
  EXPECT_EQ(options.annotation_oneof_case(),
            rewrite_annotations::RewriteFieldOptions::kSetRegexToValue);
  // The enum member then replaces the regex member.
  options.set_rewrite_time(rewrite_annotations::VANTOR_TIMESTAMP);
  EXPECT_EQ(options.annotation_oneof_case(),
            rewrite_annotations::RewriteFieldOptions::kRewriteTime);
  EXPECT_FALSE(options.has_set_regex_to_value());

  rewrite_annotations::ArrValidationFieldOption validation;
  validation.set_save_to_metadata(true);
  // Both members hold true, but only the later-set one stays held.
  validation.set_save_to_metadata_reorder_repeated(true);
  EXPECT_EQ(validation.arr_annotation_oneof_case(),
            rewrite_annotations::ArrValidationFieldOption::
                kSaveToMetadataReorderRepeated);
}

TEST(RecordRequiredTest, LogDetailsNeedBothTypeNames) {
  logs_proto::MessageDetails details;
  // The required fields live inside the repeated entries. With no entries, nothing is missing.
  EXPECT_TRUE(details.IsInitialized());
  auto* entry = details.add_may_appear_in();
  entry->set_source_type("client");
  // The entry has its source type but lacks log_type. It is uninitialised, and so is the record
  // that holds it.
  EXPECT_FALSE(entry->IsInitialized());
  EXPECT_FALSE(details.IsInitialized());

  // SerializePartialAsString skips the required-field check, so the incomplete record can still be
  // written.
  const std::string partial = details.SerializePartialAsString();
  logs_proto::MessageDetails parsed;
  // ParseFromString reads the bytes but then fails on the missing required field.
  // ParsePartialFromString accepts the same bytes and keeps what was there.
  EXPECT_FALSE(parsed.ParseFromString(partial));
  ASSERT_TRUE(parsed.ParsePartialFromString(partial));
  EXPECT_EQ(parsed.may_appear_in(0).source_type(), "client");
  EXPECT_FALSE(parsed.may_appear_in(0).has_log_type());

  entry->set_log_type("session");
  EXPECT_TRUE(details.IsInitialized());
  // ParseFromString clears `parsed` before reading, so the earlier partial contents do not carry
  // over.
  EXPECT_TRUE(parsed.ParseFromString(details.SerializeAsString()));
}

}  // namespace
}  // namespace privacy::tundra
