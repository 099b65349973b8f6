#ifndef ANONYMOUS_TOKENS_CPP_CLIENT_ANONYMOUS_TOKENS_RSA_BSSA_CLIENT_H_
#define ANONYMOUS_TOKENS_CPP_CLIENT_ANONYMOUS_TOKENS_RSA_BSSA_CLIENT_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "anonymous_tokens/cpp/crypto/rsa_blinder.h"
#include "anonymous_tokens/proto/anonymous_tokens.pb.h"

namespace private_membership {
namespace anonymous_tokens {

// Client of anonymous tokens: RSA blind signatures with EMSA-PSS encoding (RFC
// 9474) that may bind public metadata. A client validates one signing key,
// makes one signing request with a fresh blinder and mask per plaintext, and
// turns the response into unblinded, verified tokens. Not thread-safe; the
// caller serialises.
class AnonymousTokensRsaBssaClient {
 public:
  AnonymousTokensRsaBssaClient(const AnonymousTokensRsaBssaClient&) = delete;
  AnonymousTokensRsaBssaClient& operator=(const AnonymousTokensRsaBssaClient&) =
      delete;

  // A client for the key, or InvalidArgument naming the first thing wrong with
  // it.
  static absl::StatusOr<std::unique_ptr<AnonymousTokensRsaBssaClient>> Create(
      const RSABlindSignaturePublicKey& public_key);

  // One blinded token per plaintext, in order. Succeeds at most once per
  // client, and only while the key is valid (from its start time, inclusive, to
  // its expiration, exclusive).
  absl::StatusOr<AnonymousTokensSignRequest> CreateRequest(
      const std::vector<PlaintextMessageWithPublicMetadata>& inputs);

  // Unblinds and verifies every token of the response, in response order. Each
  // blinder unblinds once, so a response can be processed once.
  absl::StatusOr<std::vector<RSABlindSignatureTokenWithInput>> ProcessResponse(
      const AnonymousTokensSignResponse& response);

  // Not available: always Unimplemented.
  absl::Status Verify(const RSABlindSignaturePublicKey& public_key,
                      const RSABlindSignatureToken& token,
                      const PlaintextMessageWithPublicMetadata& input);

 private:
  friend class AnonymousTokensRsaBssaClientTestPeer;

  struct BlindingInfo {
    PlaintextMessageWithPublicMetadata input;
    std::string mask;
    std::unique_ptr<RsaBlinder> rsa_blinder;
  };

  explicit AnonymousTokensRsaBssaClient(
      const RSABlindSignaturePublicKey& public_key)
      : public_key_(public_key), now_(absl::Now) {}

  const RSABlindSignaturePublicKey public_key_;
  // Keyed by the blinded message sent as a token's serialized_token.
  absl::flat_hash_map<std::string, BlindingInfo> blinding_info_map_;
  // The clock of the key's validity window; tests put a fixed time in its
  // place.
  std::function<absl::Time()> now_;
};

}  // namespace anonymous_tokens
}  // namespace private_membership

#endif  // ANONYMOUS_TOKENS_CPP_CLIENT_ANONYMOUS_TOKENS_RSA_BSSA_CLIENT_H_
