/*
 * Checks the encoded body against complete golden strings. The fixture owns a real SessionCrypto,
 * and the expected text is built from the same key material, downlink SPI and verification key
 * that the encoder reads, so the goldens hold for any generated keys. Expected members are in
 * sorted key order, which is how the nlohmann::json objects it produces keep their keys. Each test
 * starts from FirstRequestParams and changes only the fields it covers.
 */
#include "privacy/net/tundra/add_egress_request.h"

#include <map>
#include <memory>
#include <string>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/crypto/session_crypto.h"

namespace privacy::tundra {
namespace {

using ::privacy::zarn::ZarnDataplaneRequest;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

class AddEgressRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp stops the test before its body runs, so no test uses a null crypto_.
    absl::StatusOr<std::unique_ptr<crypto::SessionCrypto>> created =
        crypto::SessionCrypto::Create(TundraConfig());
    ASSERT_TRUE(created.ok()) << created.status();
    crypto_ = *std::move(created);
    absl::StatusOr<std::string> verification_key =
        crypto_->GetRekeyVerificationKey();
    // Requiring an exportable key here means every golden can include rekey_verification_key.
    ASSERT_TRUE(verification_key.ok());
    verification_key_ = absl::Base64Escape(*verification_key);
  }

  // A first request, with no rekey and no public metadata. unblinded_token is set anyway so the
  // goldens show it is not sent in that form.
  AddEgressRequest::ZarnDataplaneRequestParams FirstRequestParams() {
    AddEgressRequest::ZarnDataplaneRequestParams params;
    params.crypto = crypto_.get();
    params.control_plane_sockaddr = "192.0.2.1:1849";
    params.suite = ZarnDataplaneRequest::AES256_GCM;
    params.dataplane_protocol = ZarnDataplaneRequest::IPSEC;
    params.blind_message = "blind:abc";
    params.unblinded_token = "ignored without public metadata";
    params.unblinded_token_signature = "U0lH";
    params.apn_type = "zarn";
    params.region_token_and_signature = "RT";
    return params;
  }

  // The "zarn" member's key material, in member order, up to the downlink SPI.
  std::string KeyMaterialMembers() {
    const crypto::SessionCrypto::KeyMaterial key_material =
        crypto_->GetMyKeyMaterial();
    // In sorted order these five members follow apn_type and come before the optional members; the
    // caller supplies the comma that follows downlink_spi.
    return absl::StrCat(R"("client_nonce":")",
                        absl::Base64Escape(key_material.nonce),
                        R"(","client_public_value":")",
                        absl::Base64Escape(key_material.public_value),
                        R"(","control_plane_sock_addr":"192.0.2.1:1849",)",
                        R"("dataplane_protocol":"IPSEC","downlink_spi":)",
                        crypto_->downlink_spi());
  }

  std::unique_ptr<crypto::SessionCrypto> crypto_;
  std::string verification_key_;
};

// Copies the protobuf map into a std::map so the matchers see an ordinary container.
std::map<std::string, std::string> Headers(const HttpRequest& request) {
  return {request.headers().begin(), request.headers().end()};
}

// With no API key and no public metadata: no headers, no proto body and no URL, since the encoder
// sets none of them.
TEST_F(AddEgressRequestTest, FirstRequestGoldenText) {
  HttpRequest request = AddEgressRequest(std::nullopt, false)
                            .EncodeToProtoForZarn(FirstRequestParams());
  EXPECT_EQ(request.json_body(),
            absl::StrCat(R"({"region_token_and_signature":"RT",)",
                         R"("unblinded_token":"blind:abc",)",
                         R"("unblinded_token_signature":"U0lH",)",
                         R"("zarn":{"apn_type":"zarn",)", KeyMaterialMembers(),
                         R"(,"rekey_verification_key":")", verification_key_,
                         R"(","suite":"AES256_GCM"}})"));
  EXPECT_FALSE(request.has_proto_body());
  EXPECT_FALSE(request.has_url());
  EXPECT_THAT(Headers(request), IsEmpty());
}

// The signature bytes 01 02 FF make the bits 000000 010000 001011 111111, which encode as "AQL/".
// 4294967295 is the largest uint32 and must print as an unsigned number. dynamic_mtu_enabled
// appears only because it is true.
TEST_F(AddEgressRequestTest, RekeyGoldenTextWithDynamicMtuAndApiKey) {
  AddEgressRequest::ZarnDataplaneRequestParams params = FirstRequestParams();
  params.is_rekey = true;
  params.signature = std::string("\x01\x02\xFF", 3);
  params.uplink_spi = 4294967295u;
  params.dynamic_mtu_enabled = true;
  params.suite = ZarnDataplaneRequest::AES128_GCM;
  HttpRequest request =
      AddEgressRequest("api-key", false).EncodeToProtoForZarn(params);
  EXPECT_EQ(request.json_body(),
            absl::StrCat(R"({"region_token_and_signature":"RT",)",
                         R"("unblinded_token":"blind:abc",)",
                         R"("unblinded_token_signature":"U0lH",)",
                         R"("zarn":{"apn_type":"zarn",)", KeyMaterialMembers(),
                         R"(,"dynamic_mtu_enabled":true,)",
                         R"("previous_uplink_spi":4294967295,)",
                         R"("rekey_signature":"AQL/",)",
                         R"("rekey_verification_key":")", verification_key_,
                         R"(","suite":"AES128_GCM"}})"));
  EXPECT_THAT(Headers(request),
              UnorderedElementsAre(Pair("X-Vntr-Api-Key", "api-key")));
}

// unblinded_token, not blind_message, fills the token member here. An empty city_geo_id is still
// sent as "", and FromUnixSeconds(1900000800) plus 5 ns splits into seconds 1900000800 and nanos
// 5. The signing key version and message mask sit at the body's top level, outside
// public_metadata.
TEST_F(AddEgressRequestTest, PublicMetadataGoldenText) {
  AddEgressRequest::ZarnDataplaneRequestParams params = FirstRequestParams();
  params.unblinded_token = "blind:pm";
  params.message_mask = "TUFTSw==";
  params.signing_key_version = 7;
  params.country = "US";
  params.city_geo_id = "";
  params.service_type = "svc";
  params.debug_mode = 1;
  params.expiration = absl::FromUnixSeconds(1900000800) + absl::Nanoseconds(5);
  HttpRequest request =
      AddEgressRequest(std::nullopt, true).EncodeToProtoForZarn(params);
  EXPECT_EQ(
      request.json_body(),
      absl::StrCat(R"({"message_mask":"TUFTSw==",)",
                   R"("public_metadata":{"debug_mode":1,)",
                   R"("exit_location":{"city_geo_id":"","country":"US"},)",
                   R"("expiration":{"nanos":5,"seconds":1900000800},)",
                   R"("service_type":"svc"},)",
                   R"("region_token_and_signature":"RT",)",
                   R"("signing_key_version":7,"unblinded_token":"blind:pm",)",
                   R"("unblinded_token_signature":"U0lH",)",
                   R"("zarn":{"apn_type":"zarn",)", KeyMaterialMembers(),
                   R"(,"rekey_verification_key":")", verification_key_,
                   R"(","suite":"AES256_GCM"}})"));
}

// Casts past the defined constants: per these expectations, 3 is named "IKE" for the protocol
// while 9 has no suite name and is sent as empty text.
TEST_F(AddEgressRequestTest, EnumValuesOutsideTheEnumAreEmptyText) {
  AddEgressRequest::ZarnDataplaneRequestParams params = FirstRequestParams();
  params.suite = static_cast<ZarnDataplaneRequest::CryptoSuite>(9);
  params.dataplane_protocol =
      static_cast<ZarnDataplaneRequest::DataplaneProtocol>(3);
  const std::string body = AddEgressRequest(std::nullopt, false)
                               .EncodeToProtoForZarn(params)
                               .json_body();
  EXPECT_THAT(body, testing::HasSubstr(R"("dataplane_protocol":"IKE")"));
  EXPECT_THAT(body, testing::HasSubstr(R"("suite":"")"));
}

}  // namespace
}  // namespace privacy::tundra
