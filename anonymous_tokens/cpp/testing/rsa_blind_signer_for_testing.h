#ifndef ANONYMOUS_TOKENS_CPP_TESTING_RSA_BLIND_SIGNER_FOR_TESTING_H_
#define ANONYMOUS_TOKENS_CPP_TESTING_RSA_BLIND_SIGNER_FOR_TESTING_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "anonymous_tokens/proto/anonymous_tokens.pb.h"
#include "openssl/base.h"
#include "openssl/bn.h"

namespace private_membership {
namespace anonymous_tokens {

// The signer's side of RSA blind signatures, for tests and benchmarks: raises a
// blinded message to the private exponent that matches the public exponent, or,
// with public metadata, e times the metadata's exponent.
class RsaBlindSignerForTesting {
 public:
  // FailedPrecondition when the exponent has no inverse modulo lambda(n)
  // (possible with metadata on a key whose primes are not safe primes: try
  // other metadata).
  static absl::StatusOr<std::unique_ptr<RsaBlindSignerForTesting>> New(
      const RSAPrivateKey& private_key,
      std::optional<absl::string_view> public_metadata = std::nullopt);

  // blinded_message^d' mod n as modulus-length bytes; InvalidArgument for a
  // message of another length or not below n.
  absl::StatusOr<std::string> Sign(absl::string_view blinded_message) const;

 private:
  RsaBlindSignerForTesting(bssl::UniquePtr<BIGNUM> n, bssl::UniquePtr<BIGNUM> d,
                           bssl::UniquePtr<BN_MONT_CTX> mont_n)
      : n_(std::move(n)), d_(std::move(d)), mont_n_(std::move(mont_n)) {}

  bssl::UniquePtr<BIGNUM> n_;
  bssl::UniquePtr<BIGNUM> d_;
  bssl::UniquePtr<BN_MONT_CTX> mont_n_;
};

}  // namespace anonymous_tokens
}  // namespace private_membership

#endif  // ANONYMOUS_TOKENS_CPP_TESTING_RSA_BLIND_SIGNER_FOR_TESTING_H_
