#ifndef TESTING_CONTROL_PLANE_FAKE_CONTROL_PLANE_H_
#define TESTING_CONTROL_PLANE_FAKE_CONTROL_PLANE_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "anonymous_tokens/proto/anonymous_tokens.pb.h"
#include "privacy/net/common/proto/public_metadata.pb.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "testing/control_plane/fake_egress.h"
#include "testing/engine/fake_oauth.h"

namespace privacy::tundra::fakes {

// How the fake control plane answers. The defaults give a session that
// authenticates and provisions without trouble.
struct FakeControlPlaneOptions {
  // Where the services listen; ApplyTo() writes them into a configuration.
  std::string public_key_url = "https://ulmet.zarn.test/publickey";
  std::string initial_data_url = "https://ulmet.zarn.test/v1/getInitialData";
  std::string auth_url = "https://ulmet.zarn.test/auth";
  std::string add_egress_url = "https://halvane.zarn.test/addegress";

  // The token every request must carry (in the body or as a bearer token);
  // empty accepts any.
  std::string expected_oauth_token = FakeOAuth::kDefaultToken;
  // When set, the public-key and add-egress requests must carry it in
  // "X-Vntr-Api-Key".
  std::optional<std::string> expected_api_key;

  // The auth-and-sign answer.
  std::string forvik_controller_hostname = "forvik.zarn.test";
  std::string apn_type = "zarn";
  std::string region_token_and_signature = "region-token-and-signature";
  // Signatures answered beyond one per blinded token (copies of the last).
  int extra_signatures = 0;
  // Sent with the public key when the request asks for a nonce, and with the
  // initial data.
  std::optional<std::string> attestation_nonce;

  // The public metadata of the initial-data answer. The city is sent only to
  // a request for city granularity unless always_send_city is set.
  std::string country = "US";
  std::string city_geo_id = "us_ca_san_diego";
  bool always_send_city = false;
  // Empty echoes the request's service type.
  std::string service_type_override;
  // A multiple of 15 minutes, as the client checks.
  absl::Time expiration = absl::FromUnixSeconds(1900000800);
  privacy::zarn::PublicMetadata::DebugMode debug_mode =
      privacy::zarn::PublicMetadata::UNSPECIFIED_DEBUG_MODE;

  FakeEgressOptions egress;
};

// The control plane's services without their transport: each Answer* turns
// one request into the response the service would give, as a real service
// would check it. It signs what it receives with real RSA keys (without public
// metadata: a 2048-bit key generated once per process; with public metadata:
// the fixed test key whose primes are safe, since every metadata must have a
// private exponent), verifies the tokens that come back with the add-egress
// request, and runs a FakeEgress for the key exchange. A request it refuses
// gets an HTTP error (400, 401 or 403) with the reason as its status message.
// Thread-safe: the engine's HTTP clients call in from several threads.
//
//   FakeControlPlane control_plane;
//   TundraConfig config;
//   control_plane.ApplyTo(&config);
//   ScriptedHttpFetcher fetcher;
//   ServeOnScriptedFetcher(&control_plane, &fetcher);
class FakeControlPlane {
 public:
  explicit FakeControlPlane(FakeControlPlaneOptions options = {});

  // Writes the service URLs and the forvik host-name suffix into `config`.
  void ApplyTo(TundraConfig* config) const;
  const FakeControlPlaneOptions& options() const { return options_; }

  HttpResponse AnswerPublicKey(const HttpRequest& request);
  HttpResponse AnswerInitialData(const HttpRequest& request);
  HttpResponse AnswerAuthAndSign(const HttpRequest& request);
  HttpResponse AnswerAddEgress(const HttpRequest& request);

  // The PEM text of the key that signs tokens without public metadata.
  static const std::string& PublicKeyPem();
  // The key of the initial-data answer.
  static private_membership::anonymous_tokens::RSABlindSignaturePublicKey
  AnonymousTokensPublicKey();

  // What came in, for tests to look at.
  std::vector<nlohmann::json> add_egress_requests() const;
  int signed_tokens() const;
  // Add-egress requests whose token signature verified.
  int verified_tokens() const;
  // The IPsec parameters the client must derive from the last exchange.
  std::optional<TransformParams> client_transform_params() const;
  uint32_t egress_uplink_spi() const;
  // The verification key the last exchange's client handed over.
  std::string egress_rekey_verification_key() const;

 private:
  // The bearer token of the Authorization header, or empty.
  static std::string BearerToken(const HttpRequest& request);
  bool TokenAccepted(const std::string& token) const;
  bool ApiKeyAccepted(const HttpRequest& request) const;

  HttpResponse AnswerJsonAuthAndSign(const HttpRequest& request);
  HttpResponse AnswerBinaryAuthAndSign(const HttpRequest& request);
  // Signs the standard-Base64 `blinded_tokens` with `private_key` (binding
  // `metadata` when given) for either form of auth-and-sign, adds the extra
  // signatures the options ask for, and counts the tokens signed.
  absl::StatusOr<std::vector<std::string>> Sign(
      const private_membership::anonymous_tokens::RSAPrivateKey& private_key,
      std::optional<std::string> metadata,
      const std::vector<std::string>& blinded_tokens);
  // Checks the token of an add-egress request; OK when it carries none.
  absl::Status VerifyToken(const nlohmann::json& body)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const FakeControlPlaneOptions options_;
  mutable absl::Mutex mutex_;
  FakeEgress egress_ ABSL_GUARDED_BY(mutex_);
  std::vector<nlohmann::json> add_egress_requests_ ABSL_GUARDED_BY(mutex_);
  int signed_tokens_ ABSL_GUARDED_BY(mutex_) = 0;
  int verified_tokens_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_CONTROL_PLANE_FAKE_CONTROL_PLANE_H_
