/*
 * Implements the fake control plane's request handlers. Each Answer* method first checks the API
 * key or OAuth token, then parses a JSON or protobuf body, and returns either a 200 response or an
 * HTTP error whose status message carries the reason. Auth-and-sign goes through Sign, which
 * RSA-blind-signs Base64 tokens. Without metadata it uses the process-wide generated key; with
 * metadata it uses the fixed strong test key bound to an eight-byte metadata fingerprint, and it
 * counts the tokens signed. Add-egress requests are logged and their unblinded token is verified
 * against the same keys. The decoded exchange fields then go to FakeEgress, whose answer is
 * rendered as JSON. The log, the counters and the egress state share one mutex, while the options
 * stay fixed after construction.
 */
#include "testing/control_plane/fake_control_plane.h"

#include <memory>
#include <utility>

#include "absl/log/check.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "anonymous_tokens/cpp/crypto/crypto_utils.h"
#include "anonymous_tokens/cpp/testing/rsa_blind_signer_for_testing.h"
#include "anonymous_tokens/cpp/testing/test_keys.h"
#include "openssl/bn.h"
#include "openssl/digest.h"
#include "openssl/sha.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "privacy/net/common/proto/get_initial_data.pb.h"
#include "privacy/net/common/proto/key_services.pb.h"
#include "privacy/net/tundra/crypto/rsa_fdh_blinder.h"
#include "privacy/net/tundra/fingerprint.h"
#include "privacy/net/tundra/utils/json_util.h"
#include "privacy/net/tundra/utils/time_util.h"

namespace privacy::tundra::fakes {
namespace {

namespace at = ::private_membership::anonymous_tokens;
using ::nlohmann::json;

// Header lookups use this exact key spelling, and the header is checked only when expected_api_key
// is set.
constexpr char kApiKeyHeader[] = "X-Vntr-Api-Key";
// This is the only key version advertised and accepted. Binary auth-and-sign with public metadata
// refuses any other version with 400, and add-egress verification refuses it with 403.
constexpr int kAnonymousTokensKeyVersion = 1;
// The advertised key (AnonymousTokensPublicKey) and VerifyPublicMetadataToken must use the same
// salt length, or client tokens will not verify.
constexpr int kAnonymousTokensSaltLength = 48;

// The key that signs tokens without public metadata: generated once per
// process, since generation is slow.
struct PlainSigningKey {
  at::RSAPrivateKey private_key;
  // The PEM form of the public half of private_key, served by AnswerPublicKey and hashed to check
  // public_key_hash.
  std::string pem;
};

// The key is built on the first call. Function-local static initialization runs once even under
// concurrent callers, and the heap object is never freed, so the returned reference stays valid
// for the whole process.
const PlainSigningKey& PlainKey() {
  static const PlainSigningKey* const key = [] {
    auto* generated = new PlainSigningKey;
    generated->private_key = at::GenerateRsaPrivateKeyForTesting(2048);
    // CHECK aborts the process instead of returning a status, because callers expect a usable
    // reference.
    CHECK(!generated->private_key.n().empty()) << "test key generation failed";
    generated->pem =
        at::PublicKeyPemForTesting(at::PublicKeyOf(generated->private_key));
    CHECK(!generated->pem.empty()) << "test key PEM failed";
    return generated;
  }();
  return *key;
}

// Sets only the status; the caller adds any body.
HttpResponse Respond(int code, absl::string_view message) {
  HttpResponse response;
  response.mutable_status()->set_code(code);
  response.mutable_status()->set_message(std::string(message));
  return response;
}

HttpResponse JsonResponse(const json& body) {
  HttpResponse response = Respond(200, "OK");
  response.set_json_body(utils::JsonToString(body));
  return response;
}

HttpResponse ProtoResponse(const google::protobuf::MessageLite& body) {
  HttpResponse response = Respond(200, "OK");
  response.set_proto_body(body.SerializeAsString());
  return response;
}

// An HTTP error: the body is dropped, as the platform fetcher does.
HttpResponse ErrorResponse(int code, absl::string_view reason) {
  HttpResponse response = Respond(code, reason);
  response.set_json_body("");
  return response;
}

// An absent member, a non-string member or a non-object parent all give an empty string, so
// callers treat a missing member like an empty one.
std::string StringMember(const json& object, const char* name) {
  absl::StatusOr<std::string> value = utils::JsonGetString(object, name);
  return value.ok() ? *value : "";
}

// Absent or non-integer members give 0. For example, a body without signing_key_version compares
// unequal to kAnonymousTokensKeyVersion and is refused.
int64_t IntMember(const json& object, const char* name) {
  absl::StatusOr<int64_t> value = utils::JsonGetInt(object, name);
  return value.ok() ? *value : 0;
}

// Returns a shared empty object when the parent is not an object or the member is missing or not
// an object. This lets nested lookups such as exit_location inside public_metadata proceed without
// throwing. The static is leaked so that every returned reference stays valid.
const json& ObjectMember(const json& object, const char* name) {
  static const json* const empty = new json(json::object());
  if (!object.is_object()) return *empty;
  auto it = object.find(name);
  return it != object.end() && it->is_object() ? *it : *empty;
}

// Returns the raw 32-byte digest, not hex; callers Base64-encode it when comparing.
std::string Sha256(absl::string_view text) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// The eight bytes that bind public metadata into a token.
absl::StatusOr<std::string> MetadataBytes(
    const privacy::zarn::PublicMetadata& metadata) {
  // Signer and verifier both derive the bytes from the same PublicMetadata message. Any field that
  // differs on one side changes the fingerprint, and the signature then fails to verify.
  uint64_t fingerprint = 0;
  if (absl::Status status =
          privacy::zarn::FingerprintPublicMetadata(metadata, &fingerprint);
      !status.ok()) {
    return status;
  }
  return privacy::zarn::Uint64ToBytes(fingerprint);
}

// Signs standard-Base64 blinded tokens with `private_key`, binding `metadata`
// when given.
absl::StatusOr<std::vector<std::string>> SignBlindedTokens(
    const at::RSAPrivateKey& private_key, std::optional<std::string> metadata,
    const std::vector<std::string>& blinded_tokens) {
  // A new signer is built for each call. With std::nullopt it signs without binding metadata.
  auto signer = at::RsaBlindSignerForTesting::New(private_key, metadata);
  if (!signer.ok()) return signer.status();
  std::vector<std::string> signatures;
  for (const std::string& blinded_token : blinded_tokens) {
    std::string blinded;
    // The loop stops at the first malformed token, so the whole batch fails, and Sign then counts
    // nothing.
    if (!absl::Base64Unescape(blinded_token, &blinded)) {
      return absl::InvalidArgumentError("blinded_token is not Base64");
    }
    absl::StatusOr<std::string> signature = (*signer)->Sign(blinded);
    if (!signature.ok()) return signature.status();
    // Signatures come back in request order, one per token, each in standard Base64.
    signatures.push_back(absl::Base64Escape(*signature));
  }
  return signatures;
}

absl::Status VerifyPlainToken(const std::string& token,
                              const std::string& signature) {
  const at::RSAPrivateKey& key = PlainKey().private_key;
  // The verifier is built from the modulus and exponent of the same key whose PEM the client
  // received, so both sides refer to one key.
  auto verifier = crypto::RsaFdhVerifier::New(
      ::crypto::tink::internal::RsaPublicKey{key.n(), key.e()});
  if (!verifier.ok()) return verifier.status();
  // Scratch space for the bignum arithmetic, freed by the UniquePtr when the function returns.
  bssl::UniquePtr<BN_CTX> bn_ctx(BN_CTX_new());
  return (*verifier)->Verify(token, signature, bn_ctx.get());
}

absl::Status VerifyPublicMetadataToken(const json& body,
                                       const std::string& signature) {
  if (IntMember(body, "signing_key_version") != kAnonymousTokensKeyVersion) {
    return absl::InvalidArgumentError("unknown signing_key_version");
  }
  // Rebuilds the PublicMetadata field by field from the JSON, defaulting missing members to empty
  // or zero. The result must equal what the client had signed, or the fingerprint differs.
  const json& json_metadata = ObjectMember(body, "public_metadata");
  privacy::zarn::PublicMetadata metadata;
  const json& location = ObjectMember(json_metadata, "exit_location");
  metadata.mutable_exit_location()->set_country(
      StringMember(location, "country"));
  metadata.mutable_exit_location()->set_city_geo_id(
      StringMember(location, "city_geo_id"));
  metadata.set_service_type(StringMember(json_metadata, "service_type"));
  const json& expiration = ObjectMember(json_metadata, "expiration");
  metadata.mutable_expiration()->set_seconds(IntMember(expiration, "seconds"));
  metadata.mutable_expiration()->set_nanos(
      static_cast<int32_t>(IntMember(expiration, "nanos")));
  // The integer is cast straight to the enum without checking its range.
  metadata.set_debug_mode(static_cast<privacy::zarn::PublicMetadata::DebugMode>(
      IntMember(json_metadata, "debug_mode")));
  absl::StatusOr<std::string> metadata_bytes = MetadataBytes(metadata);
  if (!metadata_bytes.ok()) return metadata_bytes.status();

  std::string mask;
  // The client's message mask is Base64 in the body. It is put in front of the unblinded token to
  // form the signed message.
  if (!absl::Base64Unescape(StringMember(body, "message_mask"), &mask)) {
    return absl::InvalidArgumentError("message_mask is not Base64");
  }
  // The public half of the fixed strong key that AnswerBinaryAuthAndSign signs with when metadata
  // is present.
  const at::RSAPublicKey public_key =
      at::PublicKeyOf(at::StrongRsa2048PrivateKeyForTesting());
  auto rsa = at::CreatePublicKeyRSA(public_key.n(), public_key.e());
  if (!rsa.ok()) return rsa.status();
  auto n = at::StringToBignum(public_key.n());
  if (!n.ok()) return n.status();
  auto e = at::StringToBignum(public_key.e());
  if (!e.ok()) return e.status();
  // Each metadata gets its own public exponent derived from n, e and the metadata bytes. The
  // signature therefore verifies only under this augmented exponent, not under e.
  auto augmented_e =
      at::ComputeFinalExponentUnderPublicMetadata(**n, **e, *metadata_bytes);
  if (!augmented_e.ok()) return augmented_e.status();
  // SHA-384 for both hash and MGF, the salt length, and mask-then-token concatenation all match
  // what AnonymousTokensPublicKey advertises (AT_MESSAGE_MASK_CONCAT).
  return at::RsaBlindSignatureVerify(
      kAnonymousTokensSaltLength, EVP_sha384(), EVP_sha384(), rsa->get(), **n,
      **augmented_e, signature,
      absl::StrCat(mask, StringMember(body, "unblinded_token")),
      *metadata_bytes);
}

// The data-plane answer as the egress service writes it: standard Base64
// bytes, an RFC 3339 expiry.
json DataplaneJson(const privacy::zarn::ZarnDataplaneResponse& dataplane) {
  // Each range becomes an object holding only the families that are set. A range with neither
  // family set pushes a JSON null.
  json ranges = json::array();
  for (const privacy::zarn::IpRange& range : dataplane.user_private_ip()) {
    json element;
    if (range.has_ipv4_range()) element["ipv4_range"] = range.ipv4_range();
    if (range.has_ipv6_range()) element["ipv6_range"] = range.ipv6_range();
    ranges.push_back(std::move(element));
  }
  json answer;
  answer["user_private_ip"] = std::move(ranges);
  // The repeated field is copied into a vector so nlohmann serializes it as a JSON array of
  // strings.
  answer["egress_point_sock_addr"] =
      json(std::vector<std::string>(dataplane.egress_point_sock_addr().begin(),
                                    dataplane.egress_point_sock_addr().end()));
  answer["egress_point_public_value"] =
      absl::Base64Escape(dataplane.egress_point_public_value());
  answer["server_nonce"] = absl::Base64Escape(dataplane.server_nonce());
  answer["uplink_spi"] = dataplane.uplink_spi();
  answer["mss_detection_sock_addr"] =
      json(std::vector<std::string>(dataplane.mss_detection_sock_addr().begin(),
                                    dataplane.mss_detection_sock_addr().end()));
  // If the proto expiry cannot be converted, the expiry member is left out instead of failing the
  // response.
  absl::StatusOr<absl::Time> expiry = utils::TimeFromProto(dataplane.expiry());
  if (expiry.ok()) {
    // The format keeps whole seconds in UTC and drops any fractional part.
    answer["expiry"] =
        absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", *expiry, absl::UTCTimeZone());
  }
  json body;
  body["zarn_dataplane"] = std::move(answer);
  return body;
}

}  // namespace

// egress_ is initialized from options_.egress after options_ has been moved in. This works because
// options_ is declared before egress_.
FakeControlPlane::FakeControlPlane(FakeControlPlaneOptions options)
    : options_(std::move(options)), egress_(options_.egress) {}

void FakeControlPlane::ApplyTo(TundraConfig* config) const {
  config->set_ulmet_public_signing_key_url(options_.public_key_url);
  config->set_initial_data_url(options_.initial_data_url);
  config->set_ulmet_url(options_.auth_url);
  config->set_halvane_url(options_.add_egress_url);
  // The list is cleared before adding, so the config ends with exactly one suffix.
  config->clear_forvik_hostname_suffix();
  config->add_forvik_hostname_suffix(".zarn.test");
}

const std::string& FakeControlPlane::PublicKeyPem() { return PlainKey().pem; }

at::RSABlindSignaturePublicKey FakeControlPlane::AnonymousTokensPublicKey() {
  at::RSABlindSignaturePublicKey key;
  key.set_use_case("ZARN_NETWORK");
  key.set_key_version(kAnonymousTokensKeyVersion);
  key.set_serialized_public_key(
      at::PublicKeyOf(at::StrongRsa2048PrivateKeyForTesting())
          .SerializeAsString());
  // Valid from long ago and without expiration: the client checks the
  // window against the real clock.
  key.mutable_key_validity_start_time()->set_seconds(1600000000);
  key.set_sig_hash_type(at::AT_HASH_TYPE_SHA384);
  key.set_mask_gen_function(at::AT_MGF_SHA384);
  key.set_salt_length(kAnonymousTokensSaltLength);
  // The size is in bytes: 256 bytes is the 2048-bit modulus of the strong test key.
  key.set_key_size(256);
  key.set_message_mask_type(at::AT_MESSAGE_MASK_CONCAT);
  // The client prepends a 32-byte mask to its token, and VerifyPublicMetadataToken decodes and
  // concatenates it the same way.
  key.set_message_mask_size(32);
  key.set_public_metadata_support(true);
  return key;
}

std::string FakeControlPlane::BearerToken(const HttpRequest& request) {
  // Only a header keyed exactly "Authorization" is found.
  auto it = request.headers().find("Authorization");
  if (it == request.headers().end()) return "";
  absl::string_view value = it->second;
  // The prefix match is case-sensitive with exactly one space. For example, "Bearer abc" gives
  // "abc", while "bearer abc" or "Basic abc" gives an empty string.
  return absl::ConsumePrefix(&value, "Bearer ") ? std::string(value) : "";
}

bool FakeControlPlane::TokenAccepted(const std::string& token) const {
  // An empty expected token accepts every token, including the empty one returned when the header
  // is missing.
  return options_.expected_oauth_token.empty() ||
         token == options_.expected_oauth_token;
}

bool FakeControlPlane::ApiKeyAccepted(const HttpRequest& request) const {
  // With no key configured, every request passes.
  if (!options_.expected_api_key.has_value()) return true;
  auto it = request.headers().find(kApiKeyHeader);
  return it != request.headers().end() &&
         it->second == *options_.expected_api_key;
}

HttpResponse FakeControlPlane::AnswerPublicKey(const HttpRequest& request) {
  if (!ApiKeyAccepted(request)) return ErrorResponse(403, "bad API key");
  absl::StatusOr<json> body = utils::StringToJson(request.json_body());
  // value() with a null default avoids throwing on a missing member. The member must equal JSON
  // true exactly, so the string "true" is refused.
  if (!body.ok() || !body->is_object() ||
      body->value("get_public_key", json()) != json(true)) {
    return ErrorResponse(400, "not a public-key request");
  }
  json answer;
  answer["pem"] = PublicKeyPem();
  // The nonce is added only when the request asks for it and one is configured.
  if (body->value("request_nonce", json()) == json(true) &&
      options_.attestation_nonce.has_value()) {
    answer["attestation_nonce"] = *options_.attestation_nonce;
  }
  return JsonResponse(answer);
}

HttpResponse FakeControlPlane::AnswerInitialData(const HttpRequest& request) {
  // This service reads the token only from the Authorization header.
  if (!TokenAccepted(BearerToken(request))) {
    return ErrorResponse(401, "bad OAuth token");
  }
  privacy::zarn::GetInitialDataRequest wire;
  if (!request.has_proto_body() ||
      !wire.ParseFromString(request.proto_body())) {
    return ErrorResponse(400, "not an initial-data request");
  }
  privacy::zarn::GetInitialDataResponse answer;
  *answer.mutable_at_public_metadata_public_key() = AnonymousTokensPublicKey();
  privacy::zarn::PublicMetadataInfo* info =
      answer.mutable_public_metadata_info();
  // The validation version is echoed back from the request.
  info->set_validation_version(static_cast<int32_t>(wire.validation_version()));
  privacy::zarn::PublicMetadata* metadata = info->mutable_public_metadata();
  metadata->mutable_exit_location()->set_country(options_.country);
  // The city goes out for a CITY_GEOS request, or always when always_send_city is set. Otherwise
  // only the country is sent.
  if (options_.always_send_city ||
      wire.location_granularity() ==
          privacy::zarn::GetInitialDataRequest::CITY_GEOS) {
    metadata->mutable_exit_location()->set_city_geo_id(options_.city_geo_id);
  }
  // The request's service type is echoed unless an override is configured.
  metadata->set_service_type(options_.service_type_override.empty()
                                 ? wire.service_type()
                                 : options_.service_type_override);
  if (absl::Status status = utils::ToProtoTime(options_.expiration,
                                               metadata->mutable_expiration());
      !status.ok()) {
    // The only 500 answer: the configured expiration cannot be converted to a proto timestamp.
    return ErrorResponse(500, status.message());
  }
  metadata->set_debug_mode(options_.debug_mode);
  if (options_.attestation_nonce.has_value()) {
    answer.mutable_attestation()->set_attestation_nonce(
        *options_.attestation_nonce);
  }
  return ProtoResponse(answer);
}

HttpResponse FakeControlPlane::AnswerAuthAndSign(const HttpRequest& request) {
  // A protobuf body selects the binary form; anything else is treated as JSON.
  return request.has_proto_body() ? AnswerBinaryAuthAndSign(request)
                                  : AnswerJsonAuthAndSign(request);
}

HttpResponse FakeControlPlane::AnswerJsonAuthAndSign(
    const HttpRequest& request) {
  absl::StatusOr<json> body = utils::StringToJson(request.json_body());
  if (!body.ok() || !body->is_object()) {
    return ErrorResponse(400, "not an auth-and-sign request");
  }
  // A present oauth_token member wins over the header even when it is empty. For example, with a
  // non-empty expected token, {"oauth_token": ""} plus a correct bearer header still gets 401.
  const std::string token = body->contains("oauth_token")
                                ? StringMember(*body, "oauth_token")
                                : BearerToken(request);
  if (!TokenAccepted(token)) return ErrorResponse(401, "bad OAuth token");
  // public_key_hash is optional. When present, it must equal the standard Base64 of the raw
  // SHA-256 of the PEM text.
  if (body->contains("public_key_hash") &&
      StringMember(*body, "public_key_hash") !=
          absl::Base64Escape(Sha256(PublicKeyPem()))) {
    return ErrorResponse(400, "public_key_hash names another key");
  }
  std::vector<std::string> blinded_tokens;
  // A missing blinded_token member means nothing is signed; the answer is still 200 with the
  // region token.
  if (auto it = body->find("blinded_token"); it != body->end()) {
    if (!it->is_array()) return ErrorResponse(400, "blinded_token");
    for (const json& element : *it) {
      if (!element.is_string()) return ErrorResponse(400, "blinded_token");
      blinded_tokens.push_back(element.get<std::string>());
    }
  }
  absl::StatusOr<std::vector<std::string>> signatures =
      Sign(PlainKey().private_key, std::nullopt, blinded_tokens);
  if (!signatures.ok())
    return ErrorResponse(400, signatures.status().message());
  json answer;
  // The signature member is omitted entirely when there is nothing to sign.
  if (!signatures->empty()) answer["blinded_token_signature"] = *signatures;
  answer["region_token_and_signature"] = options_.region_token_and_signature;
  if (!options_.apn_type.empty()) answer["apn_type"] = options_.apn_type;
  if (!options_.forvik_controller_hostname.empty()) {
    answer["forvik_controller_hostname"] = options_.forvik_controller_hostname;
  }
  return JsonResponse(answer);
}

HttpResponse FakeControlPlane::AnswerBinaryAuthAndSign(
    const HttpRequest& request) {
  privacy::zarn::AuthAndSignRequest wire;
  if (!wire.ParseFromString(request.proto_body())) {
    return ErrorResponse(400, "not an auth-and-sign request");
  }
  // With public metadata the token is always in the body; otherwise the header
  // may carry it instead.
  const std::string token =
      wire.oauth_token().empty() ? BearerToken(request) : wire.oauth_token();
  if (!TokenAccepted(token)) return ErrorResponse(401, "bad OAuth token");
  std::vector<std::string> blinded_tokens(wire.blinded_token().begin(),
                                          wire.blinded_token().end());
  absl::StatusOr<std::vector<std::string>> signatures;
  // The key type selects the key: the strong test key with bound metadata, or the plain generated
  // key.
  if (wire.key_type() == privacy::zarn::AT_PUBLIC_METADATA_KEY_TYPE) {
    if (wire.key_version() != kAnonymousTokensKeyVersion) {
      return ErrorResponse(400, "unknown key_version");
    }
    absl::StatusOr<std::string> metadata =
        MetadataBytes(wire.public_metadata_info().public_metadata());
    // Fingerprint failures come back as 400 with the fingerprint's own message.
    if (!metadata.ok()) return ErrorResponse(400, metadata.status().message());
    signatures = Sign(at::StrongRsa2048PrivateKeyForTesting(), *metadata,
                      blinded_tokens);
  } else {
    signatures = Sign(PlainKey().private_key, std::nullopt, blinded_tokens);
  }
  if (!signatures.ok())
    return ErrorResponse(400, signatures.status().message());
  privacy::zarn::AuthAndSignResponse answer;
  // The signatures are moved into the repeated field, keeping their order.
  for (std::string& signature : *signatures) {
    answer.add_blinded_token_signature(std::move(signature));
  }
  answer.set_region_token_and_signature(options_.region_token_and_signature);
  // Unlike the JSON form, these fields are set even when empty.
  answer.set_apn_type(options_.apn_type);
  answer.set_forvik_controller_hostname(options_.forvik_controller_hostname);
  return ProtoResponse(answer);
}

absl::StatusOr<std::vector<std::string>> FakeControlPlane::Sign(
    const at::RSAPrivateKey& private_key, std::optional<std::string> metadata,
    const std::vector<std::string>& blinded_tokens) {
  absl::StatusOr<std::vector<std::string>> signatures =
      SignBlindedTokens(private_key, std::move(metadata), blinded_tokens);
  if (!signatures.ok()) return signatures.status();
  // The last signature is repeated extra_signatures times, and nothing is added when there are no
  // signatures. For example, two tokens with extra_signatures = 1 give three signatures, and the
  // last two are equal.
  for (int i = 0; i < options_.extra_signatures && !signatures->empty(); ++i) {
    signatures->push_back(signatures->back());
  }
  // The lock guards only the counter; signing runs unlocked.
  absl::MutexLock lock(&mutex_);
  // This counts blinded tokens received, not signatures returned, so the extra copies are not
  // counted.
  signed_tokens_ += static_cast<int>(blinded_tokens.size());
  return signatures;
}

absl::Status FakeControlPlane::VerifyToken(const json& body) {
  const std::string encoded_signature =
      StringMember(body, "unblinded_token_signature");
  // A request without a signature passes and is not counted in verified_tokens_.
  if (encoded_signature.empty()) return absl::OkStatus();
  std::string signature;
  if (!absl::Base64Unescape(encoded_signature, &signature)) {
    return absl::InvalidArgumentError("unblinded_token_signature");
  }
  // The form is chosen by whether a public_metadata member is present, even if it is not an
  // object.
  absl::Status verified =
      body.contains("public_metadata")
          ? VerifyPublicMetadataToken(body, signature)
          : VerifyPlainToken(StringMember(body, "unblinded_token"), signature);
  // The caller's lock covers this increment, as the annotation requires.
  if (verified.ok()) ++verified_tokens_;
  return verified;
}

HttpResponse FakeControlPlane::AnswerAddEgress(const HttpRequest& request) {
  if (!ApiKeyAccepted(request)) return ErrorResponse(403, "bad API key");
  absl::StatusOr<json> body = utils::StringToJson(request.json_body());
  if (!body.ok() || !body->is_object()) {
    return ErrorResponse(400, "not an add-egress request");
  }
  // The lock is held to the end of the request, so logging, verification counting and the
  // FakeEgress state change happen as one step. Concurrent add-egress requests are therefore
  // serialized.
  absl::MutexLock lock(&mutex_);
  // Each request is logged before any check, so refused requests also appear in
  // add_egress_requests().
  add_egress_requests_.push_back(*body);
  if (absl::Status verified = VerifyToken(*body); !verified.ok()) {
    return ErrorResponse(403, verified.message());
  }

  const json& zarn = ObjectMember(*body, "zarn");
  FakeEgressRequest exchange;
  // Evaluation short-circuits on the first field that is not valid Base64. Length checks are left
  // to FakeEgress.
  if (!absl::Base64Unescape(StringMember(zarn, "client_public_value"),
                            &exchange.client_public_value) ||
      !absl::Base64Unescape(StringMember(zarn, "client_nonce"),
                            &exchange.client_nonce) ||
      !absl::Base64Unescape(StringMember(zarn, "rekey_verification_key"),
                            &exchange.rekey_verification_key)) {
    return ErrorResponse(400, "key material is not Base64");
  }
  exchange.downlink_spi =
      static_cast<uint32_t>(IntMember(zarn, "downlink_spi"));
  exchange.dataplane_protocol = StringMember(zarn, "dataplane_protocol");
  exchange.suite = StringMember(zarn, "suite");
  // A request counts as a rekey when rekey_signature is present.
  exchange.is_rekey = zarn.contains("rekey_signature");
  if (exchange.is_rekey) {
    if (!absl::Base64Unescape(StringMember(zarn, "rekey_signature"),
                              &exchange.rekey_signature)) {
      return ErrorResponse(400, "rekey_signature is not Base64");
    }
    exchange.previous_uplink_spi =
        static_cast<uint32_t>(IntMember(zarn, "previous_uplink_spi"));
  }
  absl::StatusOr<privacy::zarn::ZarnDataplaneResponse> dataplane =
      egress_.AddEgress(exchange);
  if (!dataplane.ok()) {
    // A refused rekey signature (kPermissionDenied) maps to 403; every other egress error maps to
    // 400.
    return ErrorResponse(
        dataplane.status().code() == absl::StatusCode::kPermissionDenied ? 403
                                                                         : 400,
        dataplane.status().message());
  }
  return JsonResponse(DataplaneJson(*dataplane));
}

// Returns a copy taken under the lock, so tests can read it while other threads keep appending.
std::vector<json> FakeControlPlane::add_egress_requests() const {
  absl::MutexLock lock(&mutex_);
  return add_egress_requests_;
}

int FakeControlPlane::signed_tokens() const {
  absl::MutexLock lock(&mutex_);
  return signed_tokens_;
}

int FakeControlPlane::verified_tokens() const {
  absl::MutexLock lock(&mutex_);
  return verified_tokens_;
}

std::optional<TransformParams> FakeControlPlane::client_transform_params()
    const {
  absl::MutexLock lock(&mutex_);
  // Egress state is read under the same lock that AnswerAddEgress holds while changing it.
  return egress_.client_transform_params();
}

uint32_t FakeControlPlane::egress_uplink_spi() const {
  absl::MutexLock lock(&mutex_);
  return egress_.uplink_spi();
}

std::string FakeControlPlane::egress_rekey_verification_key() const {
  absl::MutexLock lock(&mutex_);
  return egress_.rekey_verification_key();
}

}  // namespace privacy::tundra::fakes
