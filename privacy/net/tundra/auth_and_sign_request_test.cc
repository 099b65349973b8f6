/*
 * Checks the encoded output of the three request builders: exact JSON text for the text bodies, a
 * parsed wire record for the binary ones, and the exact header set each time. The auth-and-sign
 * cases cover every combination of optional members and token placement that changes the output.
 * They also confirm that no builder fills in the URL.
 */
#include "privacy/net/tundra/auth_and_sign_request.h"

#include <map>
#include <optional>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"

namespace privacy::tundra {
namespace {

using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Copies the header map into an ordered std::map, so the matchers see a plain container whose
// order doesn't depend on the protobuf map.
std::map<std::string, std::string> Headers(const HttpRequest& request) {
  return {request.headers().begin(), request.headers().end()};
}

// An arbitrary non-empty payload; its only role is to be present and to be found again after
// parsing.
privacy::zarn::AttestationData SomeAttestation() {
  privacy::zarn::AttestationData data;
  data.mutable_attestation_data()->set_type_url("type.example/Proof");
  data.mutable_attestation_data()->set_value("proof");
  return data;
}

// The expected strings list members alphabetically because the nlohmann JSON object type keeps its
// keys sorted, so a golden string comparison is stable whatever order the builder sets them in.
TEST(AuthAndSignRequestTest, JsonBodyHasMembersInNameOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> blinded_token;
    std::optional<std::string> public_key_hash;
    bool header;
    const char* json;
  };
  // "token in header" drops oauth_token from the body and adds the header; "hash only" shows that
  // each optional member is emitted independently of the other.
  const Case cases[] = {
      {"all members", "B", "H", false,
       R"({"blinded_token":["B"],"oauth_token":"T","public_key_hash":"H",)"
       R"("service_type":"S"})"},
      {"token in header", "B", "H", true,
       R"({"blinded_token":["B"],"public_key_hash":"H","service_type":"S"})"},
      {"no blind signing", std::nullopt, std::nullopt, false,
       R"({"oauth_token":"T","service_type":"S"})"},
      {"hash only", std::nullopt, "H", false,
       R"({"oauth_token":"T","public_key_hash":"H","service_type":"S"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthAndSignRequest builder("T", "S", c.blinded_token, c.public_key_hash,
                               std::nullopt, c.header);
    HttpRequest request = builder.EncodeToProto();
    EXPECT_EQ(request.json_body(), c.json);
    EXPECT_FALSE(request.has_proto_body());
    EXPECT_FALSE(request.has_url());
    if (c.header) {
      EXPECT_THAT(Headers(request),
                  UnorderedElementsAre(Pair("Authorization", "Bearer T")));
    } else {
      EXPECT_THAT(Headers(request), IsEmpty());
    }
  }
}

TEST(AuthAndSignRequestTest, TextKeepsNonAsciiServiceTypeUnescaped) {
  AuthAndSignRequest builder("T", "s\xC3\xA9rvice", std::nullopt, std::nullopt,
                             std::nullopt, false);
  EXPECT_EQ(builder.EncodeToProto().json_body(),
            "{\"oauth_token\":\"T\",\"service_type\":\"s\xC3\xA9rvice\"}");
}

TEST(AuthAndSignRequestTest, AttestationMakesTheBodyBinary) {
  // Both placements of the OAuth token are run, since the header flag must still hold inside the
  // binary record.
  for (bool header : {false, true}) {
    SCOPED_TRACE(header);
    AuthAndSignRequest builder("T", "S", "B", "H", SomeAttestation(), header);
    HttpRequest request = builder.EncodeToProto();
    EXPECT_FALSE(request.has_json_body());
    ASSERT_TRUE(request.has_proto_body());

    privacy::zarn::AuthAndSignRequest wire;
    ASSERT_TRUE(wire.ParseFromString(request.proto_body()));
    // In header mode the record's oauth_token field is simply unset, which reads back as the empty
    // string.
    EXPECT_EQ(wire.oauth_token(), header ? "" : "T");
    EXPECT_EQ(wire.service_type(), "S");
    EXPECT_THAT(wire.blinded_token(), testing::ElementsAre("B"));
    EXPECT_EQ(wire.public_key_hash(), "H");
    EXPECT_EQ(wire.attestation().attestation_data().value(), "proof");
    // The builder never sets key_type, so it stays at the field's default of zero.
    EXPECT_EQ(wire.key_type(), 0);
    if (header) {
      EXPECT_THAT(Headers(request),
                  UnorderedElementsAre(Pair("Authorization", "Bearer T")));
    } else {
      EXPECT_THAT(Headers(request), IsEmpty());
    }
  }
}

TEST(PublicKeyRequestTest, GoldenBodiesAndApiKeyHeader) {
  // The minimal body: only get_public_key, with no request_nonce member and no headers.
  HttpRequest plain = PublicKeyRequest(false, std::nullopt).EncodeToProto();
  EXPECT_EQ(plain.json_body(), R"({"get_public_key":true})");
  EXPECT_FALSE(plain.has_proto_body());
  EXPECT_THAT(Headers(plain), IsEmpty());

  HttpRequest with_nonce = PublicKeyRequest(true, "key").EncodeToProto();
  EXPECT_EQ(with_nonce.json_body(),
            R"({"get_public_key":true,"request_nonce":true})");
  EXPECT_THAT(Headers(with_nonce),
              UnorderedElementsAre(Pair("X-Vntr-Api-Key", "key")));

  // A present but empty key is still sent.
  HttpRequest empty_key = PublicKeyRequest(false, "").EncodeToProto();
  EXPECT_THAT(Headers(empty_key),
              UnorderedElementsAre(Pair("X-Vntr-Api-Key", "")));
}

// The token is expected in the header even though this builder has no header flag.
TEST(InitialDataRequestTest, BinaryBodyWithBearerHeader) {
  HttpRequest request =
      InitialDataRequest(
          true, "svc", privacy::zarn::GetInitialDataRequest::CITY_GEOS, 1, "T")
          .EncodeToProto();
  EXPECT_FALSE(request.has_json_body());
  EXPECT_FALSE(request.has_url());
  privacy::zarn::GetInitialDataRequest wire;
  ASSERT_TRUE(wire.ParseFromString(request.proto_body()));
  EXPECT_TRUE(wire.use_attestation());
  EXPECT_EQ(wire.service_type(), "svc");
  EXPECT_EQ(wire.location_granularity(),
            privacy::zarn::GetInitialDataRequest::CITY_GEOS);
  EXPECT_EQ(wire.validation_version(), 1);
  EXPECT_THAT(Headers(request),
              UnorderedElementsAre(Pair("Authorization", "Bearer T")));
}

}  // namespace
}  // namespace privacy::tundra
