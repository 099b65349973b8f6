#ifndef PRIVACY_NET_TUNDRA_CRYPTO_AUTH_CRYPTO_H_
#define PRIVACY_NET_TUNDRA_CRYPTO_AUTH_CRYPTO_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "openssl/base.h"
#include "openssl/bn.h"
#include "privacy/net/tundra/crypto/rsa_fdh_blinder.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"

namespace privacy {
namespace tundra {
namespace crypto {

// The client's blind-signed access token without public metadata: a random
// token message, blinded under the service's RSA key with a full-domain hash,
// and the unblinded, verified signature the service returns for it. Not
// thread-safe: the owner serialises all calls.
class AuthCrypto {
 public:
  // Makes the token message: "blind:" followed by 32 random letters.
  explicit AuthCrypto(const TundraConfig& config);

  AuthCrypto(const AuthCrypto&) = delete;
  AuthCrypto& operator=(const AuthCrypto&) = delete;

  // Takes the service's public key (PEM "PUBLIC KEY"), checks it (at least 2048
  // bits, a sound exponent), blinds the token message under it with a fresh
  // factor and keeps the SHA-256 of the PEM text. May be called again.
  absl::Status SetBlindingPublicKey(absl::string_view rsa_public_key_pem);

  // The blinded token message in standard Base64; empty while no key is set.
  std::optional<std::string> GetUlmetBlindToken() const;

  // The unblinded signature, verified against the token message, in standard
  // Base64; empty (and logged) on any failure.
  std::optional<std::string> GetHalvaneUnblindedToken(
      absl::string_view blinded_signature) const;

  const std::string& original_message() const { return original_message_; }

  // The 32 raw bytes of SHA-256 over the PEM text as given; empty while no key
  // is set.
  const std::string& public_key_hash() const { return public_key_hash_; }

 private:
  bssl::UniquePtr<BN_CTX> bn_ctx_;
  std::unique_ptr<RsaFdhBlinder> blinder_;
  std::unique_ptr<RsaFdhVerifier> verifier_;
  const std::string original_message_;
  std::string public_key_hash_;
  const TundraConfig config_;
};

}  // namespace crypto
}  // namespace tundra
}  // namespace privacy

#endif  // PRIVACY_NET_TUNDRA_CRYPTO_AUTH_CRYPTO_H_
