// Every record's wire form that peers and stored files rely on: each case
// serialises to exactly the given bytes and parses back to an equal record.

#include <functional>
#include <memory>
#include <string>

#include "anonymous_tokens/proto/anonymous_tokens.pb.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/message.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "privacy/net/attestation/proto/attestation.pb.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "privacy/net/common/proto/get_initial_data.pb.h"
#include "privacy/net/common/proto/public_metadata.pb.h"
#include "privacy/net/common/proto/update_path_info.pb.h"
#include "privacy/net/common/proto/zarn_options.pb.h"
#include "privacy/net/common/proto/zarn_status.pb.h"
#include "privacy/net/halvane/rpc/halvane.pb.h"
#include "privacy/net/tundra/proto/connection_status.pb.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/records_test_bytes.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"
#include "storage/datapol/annotations/proto/semantic_annotations.pb.h"

namespace privacy::tundra {
namespace {

namespace at = ::private_membership::anonymous_tokens;
using ::google::protobuf::Message;
using ::google::protobuf::util::MessageDifferencer;
using records_test::Bytes;
using records_test::Hex;

// One table row. `make` builds a fresh record each time the test runs, `hex` is handed to Bytes to
// get the octets the record must serialise to, and `name` becomes the instance's test name.
struct GoldenCase {
  std::string name;
  // A factory, not a stored record, so the table holds no messages. Every run of the test body
  // builds and owns its own record.
  std::function<std::unique_ptr<Message>()> make;
  std::string hex;
};

// Factory for a record with no field set. The rows that use it expect an empty wire form.
template <typename T>
std::unique_ptr<Message> Default() {
  return std::make_unique<T>();
}

// T has to be named explicitly, because a lambda cannot deduce std::function's parameter. The fill
// callback is copied into the returned factory so it outlives this call. The unique_ptr<T>
// converts to unique_ptr<Message> on return.
template <typename T>
std::function<std::unique_ptr<Message>()> Made(std::function<void(T&)> fill) {
  return [fill] {
    auto record = std::make_unique<T>();
    fill(*record);
    return record;
  };
}

// Rows are independent test instances. An empty hex string means the record must serialise to zero
// bytes and parse from zero bytes back to an equal record.
const GoldenCase kCases[] = {
    // Records that hold nothing write nothing, whatever their declared
    // defaults.
    {"DefaultTundraConfig", Default<TundraConfig>, ""},
    {"DefaultNetworkInfo", Default<NetworkInfo>, ""},
    {"DefaultTunFdData", Default<TunFdData>, ""},
    {"ConnectedStatusIsEmpty", Default<ConnectionStatus>, ""},
    {"DefaultPublicMetadata", Default<zarn::PublicMetadata>, ""},
    {"DefaultZarnStatusDetails", Default<zarn::ZarnStatusDetails>, ""},
    {"SetIpGeoLevelWithoutLevel", Default<zarn::SetIpGeoLevelRequest>, ""},
    {"DefaultGetInitialDataRequest", Default<zarn::GetInitialDataRequest>, ""},
    {"NonceRequest", Default<zarn::NonceRequest>, ""},
    {"DefaultZarnDataplaneRequest", Default<zarn::ZarnDataplaneRequest>, ""},

    // proto2: a field set to its default is present and written.
    {"KeyLengthSetToItsDefault",
     Made<TundraConfig>([](auto& r) { r.set_cipher_suite_key_length(256); }),
     "40 80 02"},
    {"TunnelNotMetered",
     Made<TunFdData>([](auto& r) { r.set_is_metered(false); }), "30 00"},
    {"ZeroRekeysCounted",
     Made<TundraTelemetry>([](auto& r) { r.set_successful_rekeys(0); }),
     "18 00"},
    {"EthernetNetwork",
     Made<NetworkInfo>([](auto& r) { r.set_network_type(ETHERNET); }), "10 03"},
    // Declared first, numbered last: the wire follows the numbers.
    {"DebugInfoConfigAfterCancelled", Made<TundraDebugInfo>([](auto& r) {
       // Asking for the mutable sub-record with nothing set in it still marks it present, so it is
       // written as a zero-length entry. It is set before `cancelled` here, yet number order
       // decides where it lands.
       r.mutable_config();
       r.set_cancelled(false);
     }),
     "20 00 4A 00"},

    {"AuthAndSignServiceType",
     Made<zarn::AuthAndSignRequest>([](auto& r) { r.set_service_type("x"); }),
     "12 01 78"},
    {"AuthAndSignKeyTypeAndVersion",
     Made<zarn::AuthAndSignRequest>([](auto& r) {
       // Serialisation writes fields in field-number order, not setter-call order, so swapping
       // these two calls must not change the expected bytes.
       r.set_key_version(1);
       r.set_key_type(zarn::AT_PUBLIC_METADATA_KEY_TYPE);
     }),
     "50 02 60 01"},
    {"InitialDataValidationVersion",
     Made<zarn::GetInitialDataRequest>(
         [](auto& r) { r.set_validation_version(1); }),
     "20 01"},
    {"PublicMetadataEmptyExitLocation",
     Made<zarn::PublicMetadata>([](auto& r) { r.mutable_exit_location(); }),
     "0A 00"},
    {"PublicMetadataDebugAll", Made<zarn::PublicMetadata>([](auto& r) {
       r.set_debug_mode(zarn::PublicMetadata::DEBUG_ALL);
     }),
     "20 01"},
    {"PublicMetadataInfoVersionOnly",
     Made<zarn::PublicMetadataInfo>(
         [](auto& r) { r.set_validation_version(1); }),
     "10 01"},
    {"DataplaneIpsecAes256", Made<zarn::ZarnDataplaneRequest>([](auto& r) {
       r.set_dataplane_protocol(zarn::ZarnDataplaneRequest::IPSEC);
       r.set_suite(zarn::ZarnDataplaneRequest::AES256_GCM);
     }),
     "40 01 48 02"},
    {"PathInfoSessionAndDownlinkMtu",
     Made<zarn::UpdatePathInfoRequest>([](auto& r) {
       // Downlink MTU is set before the session id. As above, the call order plays no part in the
       // bytes.
       r.set_downlink_mtu(1280);
       r.set_session_id(5);
     }),
     "08 05 50 80 0A"},
    // The deprecated field is still carried on the wire.
    {"PathInfoDeprecatedMtu", Made<zarn::UpdatePathInfoRequest>([](auto& r) {
       // Reflection reaches the deprecated field by its schema name instead of through a generated
       // accessor. SetInt32 needs the field to be declared int32, or reflection refuses the call.
       r.GetReflection()->SetInt32(
           &r, r.GetDescriptor()->FindFieldByName("mtu"), 1500);
     }),
     "18 DC 0B"},
    {"PathInfoNegativeUplinkMtu",
     Made<zarn::UpdatePathInfoRequest>([](auto& r) { r.set_uplink_mtu(-1); }),
     "48 FF FF FF FF FF FF FF FF FF 01"},
    {"StatusDisallowedCountry", Made<zarn::ZarnStatusDetails>([](auto& r) {
       r.set_detailed_error_code(zarn::ZarnStatusDetails::DISALLOWED_COUNTRY);
     }),
     "08 01"},
    // proto3 optional: a set zero is written.
    {"IpGeoLevelSetUnspecified", Made<zarn::SetIpGeoLevelRequest>([](auto& r) {
       // The zero enum value still produces bytes because the field has explicit presence. Compare
       // SetIpGeoLevelWithoutLevel, where the same record with the field unset writes nothing.
       r.set_level(zarn::IP_GEO_LEVEL_UNSPECIFIED);
     }),
     "08 00"},
    {"IpGeoLevelCountry", Made<zarn::SetIpGeoLevelRequest>([](auto& r) {
       r.set_level(zarn::COUNTRY);
     }),
     "08 02"},
    {"AttestationNonce", Made<zarn::PrepareAttestationData>([](auto& r) {
       // The nonce is a bytes field, so it takes raw octets from Bytes rather than text.
       r.set_attestation_nonce(Bytes("01 02"));
     }),
     "12 02 01 02"},
    {"AttestationPresentEmptyAny",
     Made<zarn::AttestationData>([](auto& r) { r.mutable_attestation_data(); }),
     "0A 00"},
    {"VerdictAllPass", Made<zarn::VerdictBreakdown>([](auto& r) {
       // All three verdicts are set, and each becomes its own tagged entry.
       r.set_integrity_verdict(zarn::VerdictBreakdown::VERDICT_PASS);
       r.set_nonce_verdict(zarn::VerdictBreakdown::VERDICT_PASS);
       r.set_device_properties_verdict(zarn::VerdictBreakdown::VERDICT_PASS);
     }),
     "08 01 10 01 18 01"},

    // Not packed: one tag per element.
    {"FieldDetailsIpAddressAndLocation",
     Made<datapol::FieldDetails>([](auto& r) {
       // add_ appends in call order. MessageDifferencer compares repeated fields in order by
       // default, so the parsed list must keep the same sequence.
       r.add_semantic_type(datapol::ST_IP_ADDRESS);
       r.add_semantic_type(datapol::ST_LOCATION);
     }),
     "08 95 0A 08 A4 0D"},
    {"QualifierLateDeclaredFields", Made<datapol::Qualifier>([](auto& r) {
       r.set_auto_tombstone(true);
       r.set_is_access_target(true);
     }),
     "60 01 70 01"},

    {"SigningKeyVersionAndMetadataSupport",
     Made<at::RSABlindSignaturePublicKey>([](auto& r) {
       r.set_public_metadata_support(true);
       r.set_key_version(1);
     }),
     "08 01 60 01"},
    {"SigningKeyPresentZeroExpiration",
     Made<at::RSABlindSignaturePublicKey>(
         [](auto& r) { r.mutable_expiration_time(); }),
     "1A 00"},
    {"PlaintextWithPublicMetadata",
     Made<at::PlaintextMessageWithPublicMetadata>([](auto& r) {
       r.set_plaintext_message("abc");
       r.set_public_metadata(Bytes("00 00 00 00 00 00 00 01"));
     }),
     "0A 03 61 62 63 12 08 00 00 00 00 00 00 00 01"},
    {"BlindedTokenWritesTokenBeforeMetadata",
     Made<at::AnonymousTokensSignRequest::BlindedToken>([](auto& r) {
       // The metadata is set first, but this message declares its field 4 before field 3 (see
       // FieldsKeepTheirDeclarationOrder), and the wire still follows field numbers.
       r.set_public_metadata("m");
       r.set_serialized_token("t");
     }),
     "1A 01 74 22 01 6D"},
};

// Value-parameterised fixture with no state of its own. Each row of kCases arrives through
// GetParam().
class GoldenBytesTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenBytesTest, SerialisesToTheBytesAndParsesBack) {
  const GoldenCase& golden = GetParam();
  // Built fresh for this instance, so no row's record is shared with another.
  const std::unique_ptr<Message> record = golden.make();
  const std::string expected = Bytes(golden.hex);

  std::string wire;
  // SerializeToString returns false when proto2 required fields are unset. The ASSERT stops the
  // test before an unfilled wire is compared.
  ASSERT_TRUE(record->SerializeToString(&wire));
  EXPECT_EQ(Hex(wire), Hex(expected));

  // New() gives an empty instance of the record's own concrete type, owned here. That lets one
  // test body parse every record type in the table.
  std::unique_ptr<Message> parsed(record->New());
  // Parses the golden bytes rather than `wire`, so the parse direction is checked on its own even
  // if serialisation differed.
  ASSERT_TRUE(parsed->ParseFromString(expected));
  // Equals also compares presence. The proto2 rows that set a field to its default only pass if
  // parsing marks that field present again.
  EXPECT_TRUE(MessageDifferencer::Equals(*record, *parsed))
      << "parsed: " << parsed->ShortDebugString();
  // A wrong field number in a row would land in unknown fields and could still re-serialise to the
  // same bytes. Requiring no unknown fields catches that.
  EXPECT_TRUE(parsed->GetReflection()->GetUnknownFields(*parsed).empty());
  // Re-serialising the parsed record must reproduce the golden bytes exactly, which closes the
  // round trip.
  EXPECT_EQ(Hex(parsed->SerializeAsString()), Hex(expected));
}

// The name generator uses GoldenCase::name, so every row's name must be unique and made only of
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Records, GoldenBytesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                           return info.param.name;
                         });

// The wire form of a header map follows no order unless deterministic output is
// asked for; then the names are sorted.
TEST(HttpRequestWireTest, DeterministicOutputSortsHeaderNames) {
  // The headers are inserted in reverse order on purpose, so that sorted output differs from
  // insertion order.
  HttpRequest request;
  (*request.mutable_headers())["b"] = "2";
  (*request.mutable_headers())["a"] = "1";

  std::string wire;
  {
    // The streams live in an inner scope. Destroying CodedOutputStream flushes its buffer into
    // `wire`, so the bytes are complete only after the closing brace.
    google::protobuf::io::StringOutputStream stream(&wire);
    google::protobuf::io::CodedOutputStream out(&stream);
    // The flag has to be set before serialising. Without it, map entries may come out in any order
    // and the comparison below would be unreliable.
    out.SetSerializationDeterministic(true);
    ASSERT_TRUE(request.SerializeToCodedStream(&out));
  }
  EXPECT_EQ(Hex(wire),
            Hex(Bytes("12 06 0A 01 61 12 01 31 12 06 0A 01 62 12 01 32")));

  HttpRequest parsed;
  // Parsing does not depend on entry order, so the headers are checked by key instead of by
  // position.
  ASSERT_TRUE(parsed.ParseFromString(wire));
  EXPECT_EQ(parsed.headers().at("a"), "1");
  EXPECT_EQ(parsed.headers().at("b"), "2");
}

// The service schema's text fields must hold UTF-8 on the wire; its byte fields
// and the engine's proto2 records take any octets.
TEST(RecordWireTest, ServiceTextFieldsRefuseInvalidUtf8) {
  zarn::AuthAndSignResponse response;
  // The whole parse fails, not just this field: ParseFromString returns false for the record.
  EXPECT_FALSE(response.ParseFromString(Bytes("3A 02 C3 28")));  // apn_type

  zarn::PrepareAttestationData nonce;
  // A bytes field skips the UTF-8 check, so the same two octets are accepted and kept as they are.
  ASSERT_TRUE(nonce.ParseFromString(Bytes("12 02 C3 28")));
  EXPECT_EQ(nonce.attestation_nonce(), Bytes("C3 28"));

  TundraConfig config;
  // This proto2 string field also takes the invalid sequence without complaint and hands it back
  // unchanged.
  ASSERT_TRUE(config.ParseFromString(Bytes("0A 02 C3 28")));  // ulmet_url
  EXPECT_EQ(config.ulmet_url(), Bytes("C3 28"));
}

}  // namespace
}  // namespace privacy::tundra
