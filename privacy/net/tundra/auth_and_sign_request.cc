/*
 * Turns the fields of each authentication request into an HttpRequest message whose body is either
 * JSON text or a serialized wire record, plus any headers. The auth-and-sign builder picks the
 * body kind from whether attestation data is present, and puts the OAuth token where its header
 * flag says. The public-key and initial-data builders each produce one fixed shape. Each builder
 * only copies its arguments and encodes on demand, so EncodeToProto can be called any number of
 * times with the same result.
 */
#include "privacy/net/tundra/auth_and_sign_request.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/json_keys.h"
#include "privacy/net/tundra/utils/json_util.h"

namespace privacy::tundra {
namespace {

// Used by the auth-and-sign request in header mode and by the initial-data request, which always
// carries it.
constexpr char kAuthorizationHeader[] = "Authorization";
// Members of the public-key request, which no wire record describes.
constexpr char kGetPublicKey[] = "get_public_key";
constexpr char kRequestNonce[] = "request_nonce";

// Forms the bearer credential; for example, "T" becomes "Bearer T".
std::string BearerToken(absl::string_view oauth_token) {
  return absl::StrCat("Bearer ", oauth_token);
}

}  // namespace

AuthAndSignRequest::AuthAndSignRequest(
    absl::string_view oauth_token, absl::string_view service_type,
    std::optional<std::string> blinded_token,
    std::optional<std::string> public_key_hash,
    std::optional<privacy::zarn::AttestationData> attestation_data,
    bool attach_oauth_token_as_header)
    : oauth_token_(oauth_token),
      service_type_(service_type),
      blinded_token_(std::move(blinded_token)),
      public_key_hash_(std::move(public_key_hash)),
      attestation_data_(std::move(attestation_data)),
      attach_oauth_token_as_header_(attach_oauth_token_as_header) {}

HttpRequest AuthAndSignRequest::EncodeToProto() const {
  HttpRequest request;
  // Attestation data can only travel in the binary record, so its presence alone switches the
  // whole body to the wire form; the other members then go into the record's matching fields.
  if (attestation_data_.has_value()) {
    privacy::zarn::AuthAndSignRequest wire;
    // In header mode the token is left out of the body, so it is sent only once.
    if (!attach_oauth_token_as_header_) wire.set_oauth_token(oauth_token_);
    wire.set_service_type(service_type_);
    if (blinded_token_.has_value()) wire.add_blinded_token(*blinded_token_);
    if (public_key_hash_.has_value()) {
      wire.set_public_key_hash(*public_key_hash_);
    }
    *wire.mutable_attestation() = *attestation_data_;
    request.set_proto_body(wire.SerializeAsString());
  } else {
    nlohmann::json body;
    if (!attach_oauth_token_as_header_) {
      body[JsonKeys::kAuthTokenKey] = oauth_token_;
    }
    body[JsonKeys::kServiceType] = service_type_;
    if (blinded_token_.has_value()) {
      // The JSON form carries the single blinded token as a one-element array, matching the
      // repeated field of the binary form.
      body[JsonKeys::kBlindedTokensKey] =
          nlohmann::json::array({*blinded_token_});
    }
    if (public_key_hash_.has_value()) {
      body[JsonKeys::kPublicKeyHash] = *public_key_hash_;
    }
    request.set_json_body(utils::JsonToString(body));
  }
  // This holds for both body kinds, which is why the header is set after the branch.
  if (attach_oauth_token_as_header_) {
    (*request.mutable_headers())[kAuthorizationHeader] =
        BearerToken(oauth_token_);
  }
  return request;
}

PublicKeyRequest::PublicKeyRequest(bool request_nonce,
                                   std::optional<std::string> api_key)
    : request_nonce_(request_nonce), api_key_(std::move(api_key)) {}

HttpRequest PublicKeyRequest::EncodeToProto() const {
  nlohmann::json body;
  body[kGetPublicKey] = true;
  // Without the nonce flag the member is omitted rather than set to false.
  if (request_nonce_) body[kRequestNonce] = true;
  HttpRequest request;
  request.set_json_body(utils::JsonToString(body));
  if (api_key_.has_value())
    (*request.mutable_headers())[kApiKeyHeader] = *api_key_;
  return request;
}

InitialDataRequest::InitialDataRequest(
    bool use_attestation, absl::string_view service_type,
    privacy::zarn::GetInitialDataRequest_LocationGranularity granularity,
    int64_t validation_version, absl::string_view oauth_token)
    : use_attestation_(use_attestation),
      service_type_(service_type),
      location_granularity_(granularity),
      validation_version_(validation_version),
      oauth_token_(oauth_token) {}

// Unlike the auth-and-sign request, this one has no JSON form and no choice of where the token
// goes.
HttpRequest InitialDataRequest::EncodeToProto() const {
  privacy::zarn::GetInitialDataRequest wire;
  wire.set_use_attestation(use_attestation_);
  wire.set_service_type(service_type_);
  wire.set_location_granularity(location_granularity_);
  wire.set_validation_version(validation_version_);
  HttpRequest request;
  request.set_proto_body(wire.SerializeAsString());
  (*request.mutable_headers())[kAuthorizationHeader] =
      BearerToken(oauth_token_);
  return request;
}

}  // namespace privacy::tundra
