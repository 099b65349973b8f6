#ifndef ANONYMOUS_TOKENS_CPP_CRYPTO_RSA_BLINDER_H_
#define ANONYMOUS_TOKENS_CPP_CRYPTO_RSA_BLINDER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "anonymous_tokens/cpp/crypto/blinder.h"
#include "openssl/base.h"
#include "openssl/bn.h"
#include "openssl/digest.h"
#include "openssl/rsa.h"

namespace private_membership {
namespace anonymous_tokens {

// The client side of an RSA blind signature with EMSA-PSS encoding (RFC 9474),
// optionally binding public metadata into both the message and the public
// exponent. One blinder serves one message: Blind once, Unblind once, then
// Verify the result against the same message; Verify works in any state.
class RsaBlinder : public Blinder {
 public:
  // A blinder for the key (n, e), with a fresh blinding factor uniform in [2,
  // n). With metadata, the exponent is e times the exponent derived from the
  // metadata; absent and empty metadata differ.
  static absl::StatusOr<std::unique_ptr<RsaBlinder>> New(
      absl::string_view rsa_modulus, absl::string_view rsa_public_exponent,
      const EVP_MD* signature_hash_function, const EVP_MD* mgf1_hash_function,
      int32_t salt_length,
      std::optional<absl::string_view> public_metadata = std::nullopt);

  // The blinded message, modulus-length bytes. FailedPrecondition unless the
  // blinder is fresh.
  absl::StatusOr<std::string> Blind(absl::string_view message) override;

  // The signature, modulus-length bytes. FailedPrecondition unless the blinder
  // has blinded and not yet unblinded.
  absl::StatusOr<std::string> Unblind(
      absl::string_view blind_signature) override;

  // OK when signature is a valid signature of message (and of this blinder's
  // metadata).
  absl::Status Verify(absl::string_view signature,
                      absl::string_view message) const;

 private:
  friend class RsaBlinderTestPeer;

  enum class BlinderState { kCreated = 0, kBlinded = 1, kUnblinded = 2 };

  // New with the blinding factor taken from fixed_r when it is not null
  // (known-answer tests only) and drawn at random otherwise.
  static absl::StatusOr<std::unique_ptr<RsaBlinder>> Create(
      absl::string_view rsa_modulus, absl::string_view rsa_public_exponent,
      const EVP_MD* signature_hash_function, const EVP_MD* mgf1_hash_function,
      int32_t salt_length, std::optional<absl::string_view> public_metadata,
      const BIGNUM* fixed_r);

  RsaBlinder(int32_t salt_length,
             std::optional<absl::string_view> public_metadata,
             const EVP_MD* sig_hash, const EVP_MD* mgf1_hash,
             bssl::UniquePtr<RSA> rsa_public_key,
             bssl::UniquePtr<BIGNUM> rsa_modulus,
             bssl::UniquePtr<BIGNUM> augmented_rsa_e, bssl::UniquePtr<BIGNUM> r,
             bssl::UniquePtr<BIGNUM> r_inv_mont,
             bssl::UniquePtr<BN_MONT_CTX> mont_n);

  size_t ModulusLength() const { return BN_num_bytes(rsa_modulus_.get()); }

  const int32_t salt_length_;
  const std::optional<std::string> public_metadata_;
  const EVP_MD* const sig_hash_;   // static, not owned
  const EVP_MD* const mgf1_hash_;  // static, not owned
  const bssl::UniquePtr<RSA> rsa_public_key_;
  const bssl::UniquePtr<BIGNUM> rsa_modulus_;
  // e, or e times the public-metadata exponent.
  const bssl::UniquePtr<BIGNUM> augmented_rsa_e_;
  const bssl::UniquePtr<BIGNUM> r_;
  // r^-1 * R mod n, R being the Montgomery radix of n, so that unblinding is
  // one Montgomery multiplication.
  const bssl::UniquePtr<BIGNUM> r_inv_mont_;
  const bssl::UniquePtr<BN_MONT_CTX> mont_n_;
  BlinderState blinder_state_ = BlinderState::kCreated;
};

}  // namespace anonymous_tokens
}  // namespace private_membership

#endif  // ANONYMOUS_TOKENS_CPP_CRYPTO_RSA_BLINDER_H_
