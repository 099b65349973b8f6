#ifndef PRIVACY_NET_TUNDRA_AUTH_AND_SIGN_REQUEST_H_
#define PRIVACY_NET_TUNDRA_AUTH_AND_SIGN_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "privacy/net/attestation/proto/attestation.pb.h"
#include "privacy/net/common/proto/get_initial_data.pb.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"

// Builders of the authentication's requests. None sets the URL (the caller
// takes it from the configuration) and none can fail; the platform fetcher
// derives the content type from the kind of body.
namespace privacy::tundra {

// The auth-and-sign request of the flow without public metadata. Its body is
// JSON, or the binary wire record when attestation data goes along. The OAuth
// token travels either in the body or, with the header flag, only in the
// "Authorization" header. The API key never goes with this request.
class AuthAndSignRequest {
 public:
  // `blinded_token` and `public_key_hash` are standard Base64 text.
  AuthAndSignRequest(
      absl::string_view oauth_token, absl::string_view service_type,
      std::optional<std::string> blinded_token,
      std::optional<std::string> public_key_hash,
      std::optional<privacy::zarn::AttestationData> attestation_data,
      bool attach_oauth_token_as_header);

  HttpRequest EncodeToProto() const;

 private:
  std::string oauth_token_;
  std::string service_type_;
  std::optional<std::string> blinded_token_;
  std::optional<std::string> public_key_hash_;
  std::optional<privacy::zarn::AttestationData> attestation_data_;
  bool attach_oauth_token_as_header_;
};

// The request for the service's blind-signing public key: a JSON body asking
// for the key and, with `request_nonce`, for an attestation nonce; the API key,
// when given, goes in the "X-Vntr-Api-Key" header.
class PublicKeyRequest {
 public:
  PublicKeyRequest(bool request_nonce, std::optional<std::string> api_key);

  HttpRequest EncodeToProto() const;

 private:
  bool request_nonce_;
  std::optional<std::string> api_key_;
};

// The initial-data request of the public-metadata flow: the binary wire record,
// with the OAuth token always in the "Authorization" header.
class InitialDataRequest {
 public:
  InitialDataRequest(
      bool use_attestation, absl::string_view service_type,
      privacy::zarn::GetInitialDataRequest_LocationGranularity granularity,
      int64_t validation_version, absl::string_view oauth_token);

  HttpRequest EncodeToProto() const;

 private:
  bool use_attestation_;
  std::string service_type_;
  privacy::zarn::GetInitialDataRequest_LocationGranularity
      location_granularity_;
  int64_t validation_version_;
  std::string oauth_token_;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_AUTH_AND_SIGN_REQUEST_H_
