// Enumerations: the listed numbers, closed enumerations that divert unknown
// numbers to the unknown fields, open ones that keep them, and records that
// keep what they do not know.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "anonymous_tokens/proto/anonymous_tokens.pb.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "logs/proto/logs_annotations/logs_annotations.pb.h"
#include "logs/proto/logs_annotations/rewrite_annotations.pb.h"
#include "privacy/net/attestation/proto/attestation.pb.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "privacy/net/common/proto/get_initial_data.pb.h"
#include "privacy/net/common/proto/key_services.pb.h"
#include "privacy/net/common/proto/public_metadata.pb.h"
#include "privacy/net/common/proto/update_path_info.pb.h"
#include "privacy/net/common/proto/zarn_options.pb.h"
#include "privacy/net/common/proto/zarn_status.pb.h"
#include "privacy/net/halvane/rpc/halvane.pb.h"
#include "privacy/net/tundra/proto/connection_status.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/network_type.pb.h"
#include "privacy/net/tundra/proto/records_test_bytes.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "storage/datapol/annotations/proto/retention_annotations.pb.h"
#include "storage/datapol/annotations/proto/semantic_annotations.pb.h"

namespace privacy::tundra {
namespace {

namespace at = ::private_membership::anonymous_tokens;
using ::google::protobuf::EnumDescriptor;
using ::google::protobuf::FieldDescriptor;
using ::google::protobuf::Message;
using ::google::protobuf::UnknownField;
using ::google::protobuf::UnknownFieldSet;
using records_test::Bytes;
using records_test::Hex;

using NumberedNames = std::vector<std::pair<std::string, int>>;

// Walks values by descriptor index, which is declaration order rather than numeric order;
// RetentionTag, for example, comes back 0, 1, 10, 20 and so on up to 1000.
NumberedNames ValuesInDeclarationOrder(const EnumDescriptor* descriptor) {
  NumberedNames values;
  for (int i = 0; i < descriptor->value_count(); ++i) {
    values.emplace_back(descriptor->value(i)->name(),
                        descriptor->value(i)->number());
  }
  return values;
}

// The expected list is compared whole, so any added, removed, renamed, renumbered or reordered
// value fails.
struct EnumCase {
  const EnumDescriptor* descriptor;
  NumberedNames values;
};

TEST(RecordEnumsTest, EnumerationsListTheirValuesInOrder) {
  // Several enumerations skip numbers or lack a zero. AddressFamily starts at V4 = 1, and
  // RetentionTag jumps from 1 to 10 and ends at 1000.
  const EnumCase cases[] = {
      {TundraConfig_DatapathProtocol_descriptor(),
       {{"DEFAULT", 0}, {"IPSEC", 1}, {"BRIDGE", 2}, {"IKE", 3}}},
      {NetworkType_descriptor(),
       {{"UNKNOWN_TYPE", 0}, {"WIFI", 1}, {"CELLULAR", 2}, {"ETHERNET", 3}}},
      {NetworkInfo_AddressFamily_descriptor(),
       {{"V4", 1}, {"V6", 2}, {"V4V6", 3}}},
      {TunFdData_IpRange_IpFamily_descriptor(),
       {{"UNKNOWN", 0}, {"IPV4", 1}, {"IPV6", 2}}},
      {ConnectionStatus_Security_descriptor(),
       {{"UNKNOWN_SECURITY", 0}, {"SECURE", 1}, {"INSECURE", 2}}},
      {ConnectionStatus_ConnectionQuality_descriptor(),
       {{"UNKNOWN_QUALITY", 0},
        {"EXCELLENT", 1},
        {"GOOD", 2},
        {"FAIR", 3},
        {"POOR", 4},
        {"NO_SIGNAL", 5}}},
      {zarn::ZarnStatusDetails_DetailedErrorCode_descriptor(),
       {{"ERROR_CODE_UNKNOWN", 0},
        {"DISALLOWED_COUNTRY", 1},
        {"LIBRARY_NOT_FOUND", 2},
        {"IPC_FAILURE", 3}}},
      // The two location scales are numbered the other way round from each
      // other.
      {zarn::IpGeoLevel_descriptor(),
       {{"IP_GEO_LEVEL_UNSPECIFIED", 0}, {"CITY", 1}, {"COUNTRY", 2}}},
      {zarn::GetInitialDataRequest_LocationGranularity_descriptor(),
       {{"UNKNOWN", 0}, {"COUNTRY", 1}, {"CITY_GEOS", 2}}},
      {zarn::KeyType_descriptor(),
       {{"UNKNOWN_KEY_TYPE", 0},
        {"ULMET_KEY_TYPE", 1},
        {"AT_PUBLIC_METADATA_KEY_TYPE", 2}}},
      {zarn::PublicMetadata_DebugMode_descriptor(),
       {{"UNSPECIFIED_DEBUG_MODE", 0}, {"DEBUG_ALL", 1}}},
      {zarn::ZarnDataplaneRequest_DataplaneProtocol_descriptor(),
       {{"UNSPECIFIED_DATAPLANE_PROTOCOL", 0},
        {"IPSEC", 1},
        {"BRIDGE", 2},
        {"IKE", 3}}},
      {zarn::ZarnDataplaneRequest_CryptoSuite_descriptor(),
       {{"UNSPECIFIED_CRYPTO_SUITE", 0}, {"AES128_GCM", 1}, {"AES256_GCM", 2}}},
      {zarn::VerdictBreakdown_Verdict_descriptor(),
       {{"VERDICT_UNKNOWN", 0}, {"VERDICT_PASS", 1}, {"VERDICT_FAIL", 2}}},
      {at::HashType_descriptor(),
       {{"AT_HASH_TYPE_UNDEFINED", 0},
        {"AT_TEST_HASH_TYPE", 1},
        {"AT_HASH_TYPE_SHA256", 2},
        {"AT_HASH_TYPE_SHA384", 3}}},
      {at::MaskGenFunction_descriptor(),
       {{"AT_MGF_UNDEFINED", 0},
        {"AT_TEST_MGF", 1},
        {"AT_MGF_SHA256", 2},
        {"AT_MGF_SHA384", 3}}},
      {at::MessageMaskType_descriptor(),
       {{"AT_MESSAGE_MASK_TYPE_UNDEFINED", 0},
        {"AT_MESSAGE_MASK_XOR", 1},
        {"AT_MESSAGE_MASK_CONCAT", 2}}},
      {datapol::RetentionTag_descriptor(),
       {{"RT_DEFAULT", 0},
        {"RT_OBSOLETE", 1},
        {"RT_WEEK", 10},
        {"RT_MONTH", 20},
        {"RT_5_WEEKS", 21},
        {"RT_QUARTER", 30},
        {"RT_HALF_A_YEAR", 40},
        {"RT_YEAR", 50},
        {"RT_16_MONTHS", 58},
        {"RT_YEAR_AND_A_HALF", 60},
        {"RT_2_YEARS", 70},
        {"RT_3_YEARS", 80},
        {"RT_ARCHIVAL", 1000}}},
      {datapol::DataFormat_descriptor(),
       {{"DF_NONE", 0},
        {"DF_HTTPHEADER", 1},
        {"DF_COOKIE", 2},
        {"DF_URL", 3},
        {"DF_CGI_ARGS", 4},
        {"DF_HOST_ORDER", 5},
        {"DF_BYTE_SWAPPED", 6},
        {"DF_LOGGING_ELEMENT_TYPE_ID", 7}}},
      {rewrite_annotations::RolloutState_descriptor(),
       {{"ROLLOUT_STATE_UNKNOWN", 0},
        {"ROLLOUT_DISABLED_KEEP_OVERRIDES", 1},
        {"ROLLOUT_ENABLED_KEEP_OVERRIDES", 2},
        {"ROLLOUT_ENABLED_REMOVE_OVERRIDES", 3},
        {"ROLLOUT_DISABLED_REMOVE_OVERRIDES", 4}}},
      {rewrite_annotations::TimeUnit_descriptor(),
       {{"NONE", 0},
        {"NANOSECONDS", 1},
        {"MICROSECONDS", 2},
        {"MILLISECONDS", 3},
        {"SECONDS", 4},
        {"MINUTES", 5},
        {"HOURS", 6},
        {"DAYS", 7},
        {"VANTOR_TIMESTAMP", 8},
        {"STRING", 9},
        {"VANTOR_INTERVAL", 10}}},
  };
  for (const EnumCase& c : cases) {
    // The full name in the failure message shows which enumeration differed.
    EXPECT_EQ(ValuesInDeclarationOrder(c.descriptor), c.values)
        << c.descriptor->full_name();
  }
}

TEST(RecordEnumsTest, UseCaseNumbersAndNameParsing) {
  const EnumDescriptor* use_case = at::AnonymousTokensUseCase_descriptor();
  // Nine values with every number from 0 to 8 valid and 9 invalid, so the numbers have no gaps.
  ASSERT_EQ(use_case->value_count(), 9);
  // Declared after the test values although numbered among them.
  EXPECT_EQ(use_case->value(6)->name(), "ZARN_NETWORK");
  EXPECT_EQ(use_case->value(6)->number(), 3);
  for (int number = 0; number <= 8; ++number) {
    EXPECT_TRUE(at::AnonymousTokensUseCase_IsValid(number)) << number;
  }
  EXPECT_FALSE(at::AnonymousTokensUseCase_IsValid(9));

  at::AnonymousTokensUseCase parsed;
  // Name parsing is exact and case-sensitive, so the lowercase spelling fails.
  ASSERT_TRUE(at::AnonymousTokensUseCase_Parse("ZARN_NETWORK", &parsed));
  EXPECT_EQ(parsed, at::ZARN_NETWORK);
  EXPECT_FALSE(at::AnonymousTokensUseCase_Parse("zarn_network", &parsed));
}

TEST(RecordEnumsTest, DataplaneProtocolNamesAreTheJsonText) {
  EXPECT_EQ(zarn::ZarnDataplaneRequest_DataplaneProtocol_Name(
                zarn::ZarnDataplaneRequest::IKE),
            "IKE");
  // An unlisted number such as 4 gives an empty name rather than an error.
  EXPECT_EQ(zarn::ZarnDataplaneRequest_DataplaneProtocol_Name(
                static_cast<zarn::ZarnDataplaneRequest_DataplaneProtocol>(4)),
            "");
  EXPECT_EQ(zarn::ZarnDataplaneRequest_CryptoSuite_Name(
                zarn::ZarnDataplaneRequest::AES256_GCM),
            "AES256_GCM");
}

// The values this system sets are fixed; the rest make the enumeration whole.
TEST(RecordEnumsTest, SemanticTypeHasAllValuesWithTheFixedOnes) {
  const EnumDescriptor* type = datapol::SemanticType_descriptor();
  // 94 values, running from 0 up to 9905.
  EXPECT_EQ(type->value_count(), 94);
  EXPECT_EQ(type->value(0)->number(), 0);
  EXPECT_EQ(type->value(type->value_count() - 1)->number(), 9905);
  // These numbers must stay fixed. A lookup by name fails the test if one of these values is
  // renamed, and a different number fails it if one is renumbered.
  const std::pair<const char*, int> fixed[] = {
      {"ST_NOT_SPECIFIED", 0},         {"ST_NOT_REQUIRED", 999},
      {"ST_NETWORK_ENDPOINT", 1300},   {"ST_IP_ADDRESS", 1301},
      {"ST_LOCATION", 1700},           {"ST_SECURITY_MATERIAL", 2600},
      {"ST_ACCOUNT_CREDENTIAL", 2602}, {"ST_DEBUG_INFO", 9901},
  };
  for (const auto& [name, number] : fixed) {
    const auto* value = type->FindValueByName(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(value->number(), number) << name;
  }
  for (int i = 0; i < type->value_count(); ++i) {
    const int number = type->value(i)->number();
    // Integer division by 100 gives the group: 1301 falls in group 13 and 9901 in group 99.
    // Allowed are 0, 999, groups 10 through 26 except 22, and group 99.
    const int hundred = number / 100;
    // Only the listed groups exist.
    EXPECT_TRUE(number == 0 || number == 999 ||
                (hundred >= 10 && hundred <= 26 && hundred != 22) ||
                hundred == 99)
        << number;
  }
}

TEST(RecordEnumsTest, IdentifierTypeHasAllValuesWithTheNamedOnes) {
  const EnumDescriptor* type = logs_proto::IdentifierType_descriptor();
  // 45 values in all; the list below names 37 of them with their numbers.
  EXPECT_EQ(type->value_count(), 45);
  const std::pair<const char*, int> named[] = {
      {"LOGSID_NONE", 0},
      {"LOGSID_IP_ADDRESS", 1},
      {"LOGSID_IP_ADDRESS_INTERNAL", 2},
      {"LOGSID_USER_AGENT", 3},
      {"LOGSID_SENSITIVE_TIMESTAMP", 4},
      {"LOGSID_SENSITIVE_LOCATION", 5},
      {"LOGSID_COARSE_LOCATION", 6},
      {"LOGSID_OTHER_VERSION_ID", 7},
      {"LOGSID_REFERER", 8},
      {"LOGSID_OTHER_LOCATION", 9},
      {"LOGSID_OTHER_PSEUDONYMOUS_ID", 10},
      {"LOGSID_PREF", 11},
      {"LOGSID_CUSTOM_SESSION_ID", 14},
      {"LOGSID_APPROXIMATE_LOCATION", 15},
      {"LOGSID_THIRD_PARTY_PARAMETERS", 16},
      {"LOGSID_OTHER_PERSONAL_ID", 20},
      {"LOGSID_EMAIL", 22},
      {"LOGSID_USERNAME", 23},
      {"LOGSID_PHONE_NUMBER", 24},
      {"LOGSID_OTHER_AUTHENTICATED_ID", 30},
      {"LOGSID_OTHER_UNAUTHENTICATED_ID", 31},
      {"LOGSID_PARTNER_OR_CUSTOMER_ID", 32},
      {"LOGSID_FOCUS_GROUP_ID", 34},
      {"LOGSID_PUBLISHER_ID", 35},
      {"LOGSID_OTHER_MOBILE_DEVICE_ID", 50},
      {"LOGSID_HARDWARE_ID", 52},
      {"LOGSID_MSISDN_ID", 53},
      {"LOGSID_BUILD_SERIAL_ID", 54},
      {"LOGSID_UDID_ID", 55},
      {"LOGSID_OTHER_IDENTIFYING_USER_INFO", 100},
      {"LOGSID_USER_INPUT", 200},
      {"LOGSID_DEMOGRAPHIC_INFO", 201},
      {"LOGSID_GENERIC_KEY", 202},
      {"LOGSID_GENERIC_VALUE", 203},
      {"LOGSID_COOKIE", 204},
      {"LOGSID_URL", 205},
      {"LOGSID_HTTPHEADER", 206},
  };
  for (const auto& [name, number] : named) {
    const auto* value = type->FindValueByName(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(value->number(), number) << name;
  }
  // These eight numbers must exist, but their names are not fixed; with the 37 above they account
  // for all 45 values.
  for (int number : {12, 13, 21, 33, 51, 56, 57, 207}) {
    EXPECT_NE(type->FindValueByNumber(number), nullptr) << number;
  }
}

// A closed enumeration does not store a number it does not list: the field
// stays absent (reading its default) and the number is kept among the unknown
// fields, to be written out again.
struct ClosedCase {
  // Becomes the test-name suffix, so it must be unique and a valid identifier.
  std::string name;
  // Default instance of the record type; New() makes an empty record of that type.
  const Message* prototype;
  std::string field;
  // Spaced hex text of an encoded record whose enumeration field carries a number the enum does
  // not list.
  std::string hex;
  // What the getter returns while the field is absent: the field's declared default or, without
  // one, the first listed value.
  int reads;
};

class ClosedEnumTest : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedEnumTest, UnlistedNumberGoesToUnknownFields) {
  const ClosedCase& c = GetParam();
  std::unique_ptr<Message> record(c.prototype->New());
  // Parsing must succeed even though the number is unlisted.
  ASSERT_TRUE(record->ParseFromString(Bytes(c.hex)));

  const FieldDescriptor* field =
      record->GetDescriptor()->FindFieldByName(c.field);
  ASSERT_NE(field, nullptr);
  const auto* reflection = record->GetReflection();
  // A repeated field gets no element for the unlisted number, so its size stays 0. A singular one
  // stays absent, and its getter returns `reads`.
  if (field->is_repeated()) {
    EXPECT_EQ(reflection->FieldSize(*record, field), 0);
  } else {
    EXPECT_FALSE(reflection->HasField(*record, field));
    EXPECT_EQ(reflection->GetEnumValue(*record, field), c.reads);
  }
  const UnknownFieldSet& unknown = reflection->GetUnknownFields(*record);
  // Exactly one unknown entry, a varint under the field's own number, holds the diverted value.
  ASSERT_EQ(unknown.field_count(), 1);
  EXPECT_EQ(unknown.field(0).number(), field->number());
  EXPECT_EQ(unknown.field(0).type(), UnknownField::TYPE_VARINT);
  // Comparing as hex shows that serializing writes the unknown varint back byte for byte, and a
  // failure prints a readable difference.
  EXPECT_EQ(Hex(record->SerializeAsString()), Hex(Bytes(c.hex)));
}

INSTANTIATE_TEST_SUITE_P(
    Records, ClosedEnumTest,
    ::testing::Values(
        ClosedCase{"DatapathProtocol7", &TundraConfig::default_instance(),
                   "datapath_protocol", "78 07", TundraConfig::IPSEC},
        ClosedCase{"AddressFamily0", &NetworkInfo::default_instance(),
                   "address_family", "20 00", NetworkInfo::V4V6},
        ClosedCase{"IpFamily5", &TunFdData::IpRange::default_instance(),
                   "ip_family", "08 05", TunFdData::IpRange::UNKNOWN},
        ClosedCase{"Security3", &ConnectionStatus::default_instance(),
                   "security", "18 03", ConnectionStatus::UNKNOWN_SECURITY},
        ClosedCase{"SemanticType12345",
                   &datapol::FieldDetails::default_instance(), "semantic_type",
                   "08 B9 60", 0},
        // protoc 3.21 treats an open (proto3) enumeration used by a proto2
        // record as closed.
        ClosedCase{"OpenNetworkTypeInProto2Record",
                   &NetworkInfo::default_instance(), "network_type", "10 09",
                   UNKNOWN_TYPE},
        ClosedCase{"OpenIpGeoLevelInProto2Record",
                   &TundraConfig::default_instance(), "ip_geo_level",
                   "88 02 07", zarn::COUNTRY}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) {
      // The case name becomes the generated test name.
      return info.param.name;
    });

// An open enumeration keeps any number as it came, though its validity test
// rejects it.
struct OpenCase {
  std::string name;
  const Message* prototype;
  std::string field;
  std::string hex;
  // The unlisted number expected both from the getter and in the re-encoded bytes.
  int value;
};

class OpenEnumTest : public ::testing::TestWithParam<OpenCase> {};

// An open enumeration stores the number in the field itself: the getter returns it, the enum has
// no value for it, no unknown fields appear, and writing reproduces the input.
TEST_P(OpenEnumTest, UnlistedNumberIsKept) {
  const OpenCase& c = GetParam();
  std::unique_ptr<Message> record(c.prototype->New());
  ASSERT_TRUE(record->ParseFromString(Bytes(c.hex)));
  const FieldDescriptor* field =
      record->GetDescriptor()->FindFieldByName(c.field);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(record->GetReflection()->GetEnumValue(*record, field), c.value);
  // A null lookup confirms the number is truly unlisted, so the case tests retention rather than a
  // normal value.
  EXPECT_EQ(field->enum_type()->FindValueByNumber(c.value), nullptr);
  EXPECT_TRUE(record->GetReflection()->GetUnknownFields(*record).empty());
  EXPECT_EQ(Hex(record->SerializeAsString()), Hex(Bytes(c.hex)));
}

INSTANTIATE_TEST_SUITE_P(
    Records, OpenEnumTest,
    ::testing::Values(
        OpenCase{"DetailedErrorCode7",
                 &zarn::ZarnStatusDetails::default_instance(),
                 "detailed_error_code", "08 07", 7},
        OpenCase{"DebugMode5", &zarn::PublicMetadata::default_instance(),
                 "debug_mode", "20 05", 5},
        // Refused later by the digest mapping, not by the parser.
        OpenCase{"SigHashType7",
                 &at::RSABlindSignaturePublicKey::default_instance(),
                 "sig_hash_type", "20 07", 7}),
    [](const ::testing::TestParamInfo<OpenCase>& info) {
      // The case name becomes the generated test name.
      return info.param.name;
    });

TEST(RecordEnumsTest, ValidityTestsRejectUnlistedNumbers) {
  // The parser kept 7 and 5 above, yet IsValid still rejects them. AddressFamily accepts 3 (V4V6)
  // but not 0, since it declares no zero.
  EXPECT_FALSE(zarn::ZarnStatusDetails_DetailedErrorCode_IsValid(7));
  EXPECT_FALSE(zarn::PublicMetadata_DebugMode_IsValid(5));
  EXPECT_FALSE(NetworkInfo_AddressFamily_IsValid(0));
  EXPECT_TRUE(NetworkInfo_AddressFamily_IsValid(3));
  EXPECT_FALSE(TundraConfig_DatapathProtocol_IsValid(4));
}

TEST(RecordEnumsTest, MergeKeepsACodeThatTheSourceLeavesAtZero) {
  zarn::ZarnStatusDetails details;
  details.set_detailed_error_code(zarn::ZarnStatusDetails::DISALLOWED_COUNTRY);
  // The empty source leaves the code unset, so merging does not overwrite DISALLOWED_COUNTRY with
  // zero.
  details.MergeFrom(zarn::ZarnStatusDetails());
  EXPECT_EQ(details.detailed_error_code(),
            zarn::ZarnStatusDetails::DISALLOWED_COUNTRY);
}

// Records keep what they do not know and write it out again, including numbers
// they reserve.
struct UnknownCase {
  std::string name;
  const Message* prototype;
  // Spaced hex text of an encoded record containing at least one field that parses into the
  // unknown set.
  std::string hex;
};

class UnknownFieldsTest : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownFieldsTest, KeptAndWrittenBack) {
  const UnknownCase& c = GetParam();
  std::unique_ptr<Message> record(c.prototype->New());
  ASSERT_TRUE(record->ParseFromString(Bytes(c.hex)));
  // A non-empty unknown set shows the bytes were not matched to a declared field.
  EXPECT_FALSE(record->GetReflection()->GetUnknownFields(*record).empty());
  // Writing reproduces the input exactly, so nothing unknown is lost or reordered.
  EXPECT_EQ(Hex(record->SerializeAsString()), Hex(Bytes(c.hex)));
}

INSTANTIATE_TEST_SUITE_P(
    Records, UnknownFieldsTest,
    ::testing::Values(
        UnknownCase{"AuthAndSignReservedField3",
                    &zarn::AuthAndSignRequest::default_instance(), "1A 01 7A"},
        UnknownCase{"NonceRequestContent",
                    &zarn::NonceRequest::default_instance(), "08 01"},
        UnknownCase{"PathInfoResponseContent",
                    &zarn::UpdatePathInfoResponse::default_instance(),
                    "0A 02 6F 6B 10 2A"},
        UnknownCase{"ConfigUnusedNumber5", &TundraConfig::default_instance(),
                    "28 01"}),
    [](const ::testing::TestParamInfo<UnknownCase>& info) {
      // The case name becomes the generated test name.
      return info.param.name;
    });

}  // namespace
}  // namespace privacy::tundra
