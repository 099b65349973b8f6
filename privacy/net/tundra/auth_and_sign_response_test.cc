/*
 * Checks the decoders of the authentication's answers by feeding them canned HTTP replies. Helpers
 * wrap a JSON text or a serialized wire message into an HttpResponse with status 200. Each test
 * decodes the reply through FromProto, DecodeFromProto or a body decoder, then compares the kept
 * fields, decode_status() and the exact InvalidArgument texts. Failure tables drive each rule case
 * by case: the host-name suffix rule, the refusal of controller names holding bytes other than
 * letters, digits, '-', '.' and '_', the error lines logged for binary bodies, and the public-key
 * and initial-data decoders.
 */
#include "privacy/net/tundra/auth_and_sign_response.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "testing/engine/log_lines.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::HasLogLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every reply gets code 200, and the text is stored unparsed, so broken JSON such as "{" reaches
// the decoder's own parser and its error message.
HttpResponse JsonReply(const std::string& body) {
  HttpResponse response;
  response.mutable_status()->set_code(200);
  response.set_json_body(body);
  return response;
}

// Serializes the wire message into proto_body, which DecodeFromProto reads before, and instead of,
// any JSON body.
HttpResponse ProtoReply(const privacy::zarn::AuthAndSignResponse& wire) {
  HttpResponse response;
  response.mutable_status()->set_code(200);
  response.set_proto_body(wire.SerializeAsString());
  return response;
}

// Copies each suffix into the repeated forvik_hostname_suffix field in order. An empty vector
// gives an empty list, which the enforced rule refuses for every non-empty host name.
TundraConfig ConfigWithSuffixes(std::vector<std::string> suffixes) {
  TundraConfig config;
  for (std::string& suffix : suffixes)
    config.add_forvik_hostname_suffix(suffix);
  return config;
}

// The unknown "other" member is ignored and both signatures stay in answer order. The host name
// passes because ".example.com" ends "fc.example.com".
TEST(AuthAndSignResponseTest, DecodesAFullJsonAnswer) {
  absl::StatusOr<AuthAndSignResponse> decoded = AuthAndSignResponse::FromProto(
      JsonReply(R"({"blinded_token_signature":["c2ln","c2lnMg=="],)"
                R"("region_token_and_signature":"rt","apn_type":"bridge",)"
                R"("forvik_controller_hostname":"fc.example.com","other":1})"),
      ConfigWithSuffixes({".example.com"}), true);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_THAT(decoded->blinded_token_signatures(),
              ElementsAre("c2ln", "c2lnMg=="));
  EXPECT_EQ(decoded->region_token_and_signature(), "rt");
  EXPECT_EQ(decoded->apn_type(), "bridge");
  EXPECT_EQ(decoded->forvik_controller_hostname(), "fc.example.com");
  EXPECT_TRUE(decoded->decode_status().ok());
}

// Until a decode runs, a default-built answer reports the InternalError it starts with, so "never
// decoded" can be told apart from "decoded OK".
TEST(AuthAndSignResponseTest, AFreshAnswerIsNotInitialized) {
  AuthAndSignResponse fresh;
  EXPECT_EQ(fresh.decode_status(), absl::InternalError("Not initialized"));
  EXPECT_THAT(fresh.blinded_token_signatures(), IsEmpty());
}

// Each body must fail with its exact message through both entry points, and the member
// decode_status() must equal the status returned.
TEST(AuthAndSignResponseTest, JsonDecodeFailures) {
  struct Case {
    const char* body;
    const char* message;
  };
  // "" counts as a missing body, while "[1]" and "5" parse but are not objects. apn_type must
  // match "zarn" or "bridge" exactly, so "" and "ZARN" both fail. A jwt member is refused even
  // next to valid signatures. The region message spells "region_token_and_sig".
  const Case cases[] = {
      {"", "missing json body"},
      {"{", "Error parsing json body"},
      {"[1]", "JSON body is not of type JSON object"},
      {"5", "JSON body is not of type JSON object"},
      {R"({"jwt":"x","blinded_token_signature":["a"]})",
       "jwt response is not supported"},
      {R"({"blinded_token_signature":"a"})",
       "blinded_token_signature is not an array"},
      {R"({"blinded_token_signature":["a",1]})",
       "blinded_token_signature value is not a string"},
      {R"({"region_token_and_signature":5})",
       "region_token_and_sig is not a string"},
      {R"({"apn_type":null})", "apn_type is not a string"},
      {R"({"apn_type":""})", "unexpected apn_type"},
      {R"({"apn_type":"ZARN"})", "unexpected apn_type"},
      {R"({"forvik_controller_hostname":["a"]})",
       "forvik_controller_hostname is not a string"},
      {R"({"forvik_controller_hostname":"evil.test"})",
       "forvik_controller_hostname doesn't have allowed suffix: evil.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    AuthAndSignResponse response;
    absl::Status status = response.DecodeFromProto(
        JsonReply(c.body), ConfigWithSuffixes({".example.com"}), true);
    EXPECT_EQ(status, absl::InvalidArgumentError(c.message));
    EXPECT_EQ(response.decode_status(), status);
    // A fresh decode through FromProto must give back the same status as the member decoder on a
    // separate object.
    EXPECT_EQ(AuthAndSignResponse::FromProto(
                  JsonReply(c.body), ConfigWithSuffixes({".example.com"}), true)
                  .status(),
              status);
  }
}

// Decodes twice into one object with a default config and no enforcement. The second, empty object
// keeps "r" and "zarn" from the first, which shows that only members that are present overwrite
// fields.
TEST(AuthAndSignResponseTest, AbsentJsonMembersLeaveFieldsAlone) {
  AuthAndSignResponse response;
  const TundraConfig config;
  ASSERT_TRUE(response
                  .DecodeJsonBody(nlohmann::json::parse(
                                      R"({"region_token_and_signature":"r",)"
                                      R"("apn_type":"zarn"})"),
                                  config, false)
                  .ok());
  ASSERT_TRUE(
      response.DecodeJsonBody(nlohmann::json::object(), config, false).ok());
  EXPECT_EQ(response.region_token_and_signature(), "r");
  EXPECT_EQ(response.apn_type(), "zarn");
}

// Both bodies are set. The JSON {"jwt":...} alone would fail with "jwt response is not supported",
// so success shows the binary body was taken and the JSON never read.
TEST(AuthAndSignResponseTest, DecodesTheBinaryBodyFirst) {
  privacy::zarn::AuthAndSignResponse wire;
  wire.add_blinded_token_signature("s1");
  wire.set_region_token_and_signature("rt");
  wire.set_forvik_controller_hostname("fc.example.com");
  HttpResponse reply = ProtoReply(wire);
  reply.set_json_body(R"({"jwt":"ignored"})");

  absl::StatusOr<AuthAndSignResponse> decoded = AuthAndSignResponse::FromProto(
      reply, ConfigWithSuffixes({".example.com"}), true);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_THAT(decoded->blinded_token_signatures(), ElementsAre("s1"));
  EXPECT_EQ(decoded->region_token_and_signature(), "rt");
  // The binary form may leave the type out.
  EXPECT_EQ(decoded->apn_type(), "");
  EXPECT_EQ(decoded->forvik_controller_hostname(), "fc.example.com");
}

// A binary-body failure comes back as the decoder's InvalidArgument and is also logged at error
// level behind the prefix "Unable to parse proto body: INVALID_ARGUMENT: ".
TEST(AuthAndSignResponseTest, BinaryDecodeFailuresAreLogged) {
  privacy::zarn::AuthAndSignResponse bad_type;
  bad_type.set_apn_type("other");
  privacy::zarn::AuthAndSignResponse bad_host;
  bad_host.set_forvik_controller_hostname("evil.test");
  HttpResponse unparsable;
  // Bytes that fail to parse as the wire message, so decoding stops before any field check.
  unparsable.set_proto_body("\xFF\xFF");
  struct Case {
    HttpResponse reply;
    const char* message;
  };
  // The suffix list is empty and enforced, so bad_host's name is refused. bad_type carries no host
  // name and fails on its apn_type alone.
  const Case cases[] = {
      {unparsable, "Cannot parse response proto"},
      {ProtoReply(bad_type), "unexpected apn_type"},
      {ProtoReply(bad_host),
       "forvik_controller_hostname doesn't have allowed suffix: evil.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    vt_testing::ScopedLogCapture logs;
    EXPECT_EQ(
        AuthAndSignResponse::FromProto(c.reply, ConfigWithSuffixes({}), true)
            .status(),
        absl::InvalidArgumentError(c.message));
    EXPECT_TRUE(HasLogLine(
        logs, absl::LogSeverity::kError,
        absl::StrCat("Unable to parse proto body: INVALID_ARGUMENT: ",
                     c.message)));
  }
}

// Worked cases: "long.example.com" is longer than "example.com", so it cannot end it.
// "badexample.com" is accepted by "example.com" because matching is a plain byte-wise ending, not
// tied to a label boundary. "x.A.COM" is refused by ".a.com" because case matters. The empty
// suffix accepts any name.
TEST(SetForvikHostnameTest, SuffixRule) {
  struct Case {
    const char* name;
    std::vector<std::string> suffixes;
    bool enforce;
    const char* hostname;
    bool accepted;
  };
  const Case cases[] = {
      {"second suffix matches", {".a.com", ".b.com"}, true, "x.b.com", true},
      {"no suffix matches", {".a.com", ".b.com"}, true, "x.c.com", false},
      {"empty list refuses", {}, true, "x.a.com", false},
      {"empty suffix accepts", {".a.com", ""}, true, "anything", true},
      {"suffix longer than host",
       {"long.example.com"},
       true,
       "example.com",
       false},
      {"whole name equals suffix", {"a.com"}, true, "a.com", true},
      {"plain byte-wise ending", {"example.com"}, true, "badexample.com", true},
      {"case matters", {".a.com"}, true, "x.A.COM", false},
      {"not enforced", {}, false, "x.c.com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthAndSignResponse response;
    absl::Status status = response.SetForvikHostname(
        c.hostname, ConfigWithSuffixes(c.suffixes), c.enforce);
    if (c.accepted) {
      EXPECT_TRUE(status.ok()) << status;
      EXPECT_EQ(response.forvik_controller_hostname(), c.hostname);
    } else {
      // A refused name leaves the field empty, and the message ends with the host name exactly as
      // given.
      EXPECT_EQ(status,
                absl::InvalidArgumentError(absl::StrCat(
                    "forvik_controller_hostname doesn't have allowed suffix: ",
                    c.hostname)));
      EXPECT_EQ(response.forvik_controller_hostname(), "");
    }
  }
}

// The controller's name is checked whole before the suffix rule, in both
// forms of the answer and whether or not the rule is enforced: the resolver
// would stop at a NUL and look up what the rule refuses when written plainly.
TEST(AuthAndSignResponseTest, RefusesHostileControllerNames) {
  using std::string_literals::operator""s;
  const std::string kCharset =
      "(host name holds a byte other than a letter, digit, '-', '.' or '_')";
  struct Case {
    std::string hostname;
    std::string message;
  };
  // The first name carries an embedded NUL through the s literal, and the expected message shows
  // it escaped as \000. Every name ends with the configured suffix, so each refusal comes from the
  // byte check and not from the suffix rule.
  const Case cases[] = {
      {"127.0.0.1\0.vantor.invalid"s,
       "forvik_controller_hostname value is refused: "
       "127.0.0.1\\000.vantor.invalid (host name contains a NUL byte)"},
      {"127.0.0.1:80.vantor.invalid",
       "forvik_controller_hostname value is refused: "
       "127.0.0.1:80.vantor.invalid " +
           kCharset},
      {"[::1].vantor.invalid",
       "forvik_controller_hostname value is refused: [::1].vantor.invalid " +
           kCharset},
      {"fc .vantor.invalid",
       "forvik_controller_hostname value is refused: fc .vantor.invalid " +
           kCharset},
  };
  const TundraConfig config = ConfigWithSuffixes({".vantor.invalid"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const absl::Status refused = absl::InvalidArgumentError(c.message);
    nlohmann::json body = {{"forvik_controller_hostname", c.hostname}};
    // The refusal must hold with the suffix rule off as well, so the byte check does not depend on
    // `enforce`.
    for (bool enforce : {true, false}) {
      EXPECT_EQ(AuthAndSignResponse::FromProto(JsonReply(body.dump()), config,
                                               enforce)
                    .status(),
                refused);
    }
    // The same names through the binary form must meet the same refusal text.
    privacy::zarn::AuthAndSignResponse wire;
    wire.set_forvik_controller_hostname(c.hostname);
    EXPECT_EQ(
        AuthAndSignResponse::FromProto(ProtoReply(wire), config, true).status(),
        refused);
  }
  // The plain names still pass.
  absl::StatusOr<AuthAndSignResponse> plain = AuthAndSignResponse::FromProto(
      JsonReply(R"({"forvik_controller_hostname":"fc-1.vantor.invalid"})"),
      config, true);
  ASSERT_TRUE(plain.ok()) << plain.status();
  EXPECT_EQ(plain->forvik_controller_hostname(), "fc-1.vantor.invalid");
}

// An empty name succeeds even under enforcement with no suffixes, and leaves the earlier
// "kept.a.com" in place.
TEST(SetForvikHostnameTest, EmptyHostnameIsAcceptedAndNotKept) {
  AuthAndSignResponse response;
  ASSERT_TRUE(
      response.SetForvikHostname("kept.a.com", ConfigWithSuffixes({}), false)
          .ok());
  EXPECT_TRUE(
      response.SetForvikHostname("", ConfigWithSuffixes({}), true).ok());
  EXPECT_EQ(response.forvik_controller_hostname(), "kept.a.com");
}

// The extra member "x" is ignored. Without attestation_nonce, the optional stays empty rather than
// holding an empty string.
TEST(PublicKeyResponseTest, DecodesPemAndNonce) {
  PublicKeyResponse with_nonce;
  ASSERT_TRUE(with_nonce
                  .DecodeFromProto(JsonReply(
                      R"({"pem":"PEM","attestation_nonce":"n","x":[]})"))
                  .ok());
  EXPECT_EQ(with_nonce.pem(), "PEM");
  EXPECT_EQ(with_nonce.attestation_nonce(), "n");
  EXPECT_TRUE(with_nonce.decode_status().ok());

  PublicKeyResponse without_nonce;
  ASSERT_TRUE(
      without_nonce.DecodeFromProto(JsonReply(R"({"pem":"PEM"})")).ok());
  EXPECT_EQ(without_nonce.attestation_nonce(), std::nullopt);
}

// Only failures before a JSON object is reached (a missing body, a parse error) are logged at
// error level. Member errors are returned without a log line.
TEST(PublicKeyResponseTest, DecodeFailures) {
  struct Case {
    const char* body;
    const char* message;
    bool logged;
  };
  const Case cases[] = {
      {"", "response missing json body", true},
      {"{\"pem\":", "Error parsing json body", true},
      {"[]", "JSON body is not a JSON object", false},
      {R"({"attestation_nonce":"n"})", "missing pem", false},
      {R"({"pem":5})", "pem is not a string", false},
      {R"({"pem":"P","attestation_nonce":5})", "nonce is not a string", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    vt_testing::ScopedLogCapture logs;
    PublicKeyResponse response;
    EXPECT_EQ(response.DecodeFromProto(JsonReply(c.body)),
              absl::InvalidArgumentError(c.message));
    EXPECT_EQ(response.decode_status(), absl::InvalidArgumentError(c.message));
    EXPECT_EQ(HasLogLine(logs, absl::LogSeverity::kError, c.message), c.logged);
  }
}

// A binary body alone counts as a missing JSON body, since PublicKeyResponse looks only at
// json_body.
TEST(PublicKeyResponseTest, NeverReadsABinaryBody) {
  HttpResponse reply;
  reply.set_proto_body("pem");
  PublicKeyResponse response;
  EXPECT_EQ(response.DecodeFromProto(reply),
            absl::InvalidArgumentError("response missing json body"));
}

TEST(DecodeGetInitialDataResponseTest, AcceptsOnlyABinaryBody) {
  privacy::zarn::GetInitialDataResponse wire;
  wire.mutable_at_public_metadata_public_key()->set_key_version(3);
  HttpResponse good;
  good.set_proto_body(wire.SerializeAsString());
  absl::StatusOr<privacy::zarn::GetInitialDataResponse> decoded =
      DecodeGetInitialDataResponse(good);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_EQ(decoded->at_public_metadata_public_key().key_version(), 3);

  // `both` keeps the good proto_body, so its refusal shows the JSON-body check comes before the
  // binary body is read. An HttpResponse with no body at all reports a missing proto_body.
  HttpResponse both = good;
  both.set_json_body("");
  HttpResponse unparsable;
  unparsable.set_proto_body("\x0A\x05");
  struct Case {
    HttpResponse reply;
    const char* message;
  };
  const Case cases[] = {
      {both, "Unable to process HttpResponse.json_body()"},
      {JsonReply("{}"), "Unable to process HttpResponse.json_body()"},
      {HttpResponse(), "HttpResponse is missing proto_body"},
      {unparsable, "Error parsing proto_body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(DecodeGetInitialDataResponse(c.reply).status(),
              absl::InvalidArgumentError(c.message));
  }
}

}  // namespace
}  // namespace privacy::tundra
