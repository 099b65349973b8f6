#ifndef PRIVACY_NET_TUNDRA_CRYPTO_RSA_FDH_BLINDER_H_
#define PRIVACY_NET_TUNDRA_CRYPTO_RSA_FDH_BLINDER_H_

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "openssl/base.h"
#include "openssl/bn.h"
#include "openssl/rsa.h"
#include "tink/internal/rsa_util.h"

// RSA blind signatures over a full-domain hash (FDH): the hash of a message is
// SHAKE256 output of the modulus length plus 64 bytes, reduced modulo n.
// Numbers cross these interfaces as big-endian byte strings of exactly the
// modulus length k.
namespace privacy {
namespace tundra {
namespace crypto {

// Blinds one message under an RSA public key and unblinds the signatures of the
// blinded data.
class RsaFdhBlinder {
 public:
  // Draws a blinding factor r uniform in [2, n) and blinds: FDH(message) * r^e
  // mod n. The blinder owns the key.
  static absl::StatusOr<std::unique_ptr<RsaFdhBlinder>> Blind(
      absl::string_view message, bssl::UniquePtr<RSA> public_key,
      BN_CTX* bn_ctx);

  // The signature s * r^-1 mod n of the blinded data's signature s. May be
  // called any number of times.
  absl::StatusOr<std::string> Unblind(absl::string_view blind_signature,
                                      BN_CTX* bn_ctx) const;

  // FDH(message) * r^e mod n, k bytes.
  const std::string& blinded_data() const { return blinded_data_; }

 private:
  RsaFdhBlinder(bssl::UniquePtr<BIGNUM> r, bssl::UniquePtr<RSA> public_key,
                bssl::UniquePtr<BN_MONT_CTX> mont_n, std::string blinded_data)
      : r_(std::move(r)),
        public_key_(std::move(public_key)),
        mont_n_(std::move(mont_n)),
        blinded_data_(std::move(blinded_data)) {}

  bssl::UniquePtr<BIGNUM> r_;
  bssl::UniquePtr<RSA> public_key_;
  bssl::UniquePtr<BN_MONT_CTX> mont_n_;
  std::string blinded_data_;
};

// Checks FDH signatures: signature^e mod n must equal FDH(message).
class RsaFdhVerifier {
 public:
  static absl::StatusOr<std::unique_ptr<RsaFdhVerifier>> New(
      const ::crypto::tink::internal::RsaPublicKey& public_key);

  // OK for a valid signature; InvalidArgument "Verification failed." when it
  // signs something else.
  absl::Status Verify(absl::string_view message, absl::string_view signature,
                      BN_CTX* bn_ctx) const;

 private:
  explicit RsaFdhVerifier(bssl::UniquePtr<RSA> public_key)
      : public_key_(std::move(public_key)) {}

  bssl::UniquePtr<RSA> public_key_;
};

// The signer's side: the raw RSA private operation on blinded data. The service
// signs; tests use this one.
class RsaFdhBlindSigner {
 public:
  static absl::StatusOr<std::unique_ptr<RsaFdhBlindSigner>> New(
      const ::crypto::tink::internal::RsaPrivateKey& private_key);

  // blinded_message^d mod n, k bytes.
  absl::StatusOr<std::string> Sign(absl::string_view blinded_message) const;

 private:
  explicit RsaFdhBlindSigner(bssl::UniquePtr<RSA> private_key)
      : private_key_(std::move(private_key)) {}

  bssl::UniquePtr<RSA> private_key_;
};

}  // namespace crypto
}  // namespace tundra
}  // namespace privacy

#endif  // PRIVACY_NET_TUNDRA_CRYPTO_RSA_FDH_BLINDER_H_
