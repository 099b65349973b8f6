#ifndef PRIVACY_NET_TUNDRA_AUTH_AND_SIGN_RESPONSE_H_
#define PRIVACY_NET_TUNDRA_AUTH_AND_SIGN_RESPONSE_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "privacy/net/common/proto/get_initial_data.pb.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"

// Decoders of the authentication's answers. Every failure is a status (mostly
// InvalidArgument) and nothing throws; an answer that failed to decode is only
// partly filled and must be dropped.
namespace privacy::tundra {

// The engine's checked form of an auth-and-sign answer, binary or JSON.
class AuthAndSignResponse {
 public:
  AuthAndSignResponse() = default;

  // Decodes `response`. `enforce_forvik_hostname_suffix` turns on the rule
  // that the controller host name must end with one of the configuration's
  // `forvik_hostname_suffix` entries.
  static absl::StatusOr<AuthAndSignResponse> FromProto(
      const HttpResponse& response, const TundraConfig& config,
      bool enforce_forvik_hostname_suffix);

  // Decodes the binary body when the response has one, else the JSON body.
  // The result is also kept as decode_status().
  absl::Status DecodeFromProto(const HttpResponse& response,
                               const TundraConfig& config, bool enforce);
  absl::Status DecodeProtoBody(absl::string_view bytes,
                               const TundraConfig& config, bool enforce);
  // Members that are absent leave their fields as they were; unknown members
  // are ignored.
  absl::Status DecodeJsonBody(const nlohmann::json& json,
                              const TundraConfig& config, bool enforce);
  // Keeps `hostname` when it passes the suffix rule: with `enforce`, the first
  // configured suffix that is empty or that ends the host name (byte-wise)
  // accepts it; none accepting, an empty list included, is InvalidArgument.
  // Without `enforce` any name is kept. An empty name is accepted and not
  // kept.
  absl::Status SetForvikHostname(absl::string_view hostname,
                                 const TundraConfig& config, bool enforce);

  const std::string& forvik_controller_hostname() const {
    return forvik_controller_hostname_;
  }
  const std::string& region_token_and_signature() const {
    return region_token_and_signature_;
  }
  // Empty, "zarn" or "bridge".
  const std::string& apn_type() const { return apn_type_; }
  // Standard Base64 texts, in answer order.
  const std::vector<std::string>& blinded_token_signatures() const {
    return blinded_token_signatures_;
  }
  const absl::Status& decode_status() const { return decode_status_; }

 private:
  std::string forvik_controller_hostname_;
  std::string region_token_and_signature_;
  std::string apn_type_;
  std::vector<std::string> blinded_token_signatures_;
  absl::Status decode_status_ = absl::InternalError("Not initialized");
};

// The service's blind-signing key, from the JSON body of the public-key answer
// (a binary body is never looked at).
class PublicKeyResponse {
 public:
  PublicKeyResponse() = default;

  // The result is also kept as decode_status().
  absl::Status DecodeFromProto(const HttpResponse& response);
  absl::Status DecodeJsonBody(const nlohmann::json& json);

  // PEM text of the RSA public key.
  const std::string& pem() const { return pem_; }
  const std::optional<std::string>& attestation_nonce() const {
    return attestation_nonce_;
  }
  const absl::Status& decode_status() const { return decode_status_; }

 private:
  std::string pem_;
  std::optional<std::string> attestation_nonce_;
  absl::Status decode_status_ = absl::InternalError("Not initialized");
};

// The initial-data answer, which comes only as a binary body: an answer that
// carries a JSON body (even an empty one) is refused.
absl::StatusOr<privacy::zarn::GetInitialDataResponse>
DecodeGetInitialDataResponse(const HttpResponse& response);

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_AUTH_AND_SIGN_RESPONSE_H_
