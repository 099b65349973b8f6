/*
 * Implements RSA blind signatures over a SHAKE256 full-domain hash. A client blinds a message with
 * a random r, giving FDH(m) * r^e mod n. A signer applies the raw private operation, and the
 * client unblinds by multiplying by r^-1, while a verifier checks s^e mod n against FDH(m). Every
 * operation that borrows numbers from the caller's BN_CTX first opens a BnCtxFrame, so those
 * numbers are given back when it returns and the context can be reused. Values kept past the call,
 * r and the Montgomery context, are allocated separately.
 */
#include "privacy/net/tundra/crypto/rsa_fdh_blinder.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "anonymous_tokens/cpp/crypto/bn_mod_inverse.h"
#include "openssl/mem.h"
#include "privacy/net/tundra/crypto/openssl_error.h"
#include "sha3/sha3.h"

namespace privacy {
namespace tundra {
namespace crypto {
namespace {

// Opens a frame of a big-number context for the scope; numbers taken from the
// context inside it are released when the scope ends.
class BnCtxFrame {
 public:
  // Start and end must pair up on the same context. Copying is deleted so that a second destructor
  // cannot end the frame twice.
  explicit BnCtxFrame(BN_CTX* ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
  ~BnCtxFrame() { BN_CTX_end(ctx_); }
  BnCtxFrame(const BnCtxFrame&) = delete;
  BnCtxFrame& operator=(const BnCtxFrame&) = delete;

 private:
  BN_CTX* const ctx_;
};

// For example, LengthMismatch(256, 255) gives "Expected = 256 got = 255 bytes."
std::string LengthMismatch(size_t expected, size_t got) {
  return absl::StrCat("Expected = ", expected, " got = ", got, " bytes.");
}

// FDH(message) = SHAKE256(message) read to k + 64 bytes, as a number, mod n.
// The 64 extra bytes make the reduced value statistically uniform below n. The
// result lives in the caller's current context frame.
absl::StatusOr<BIGNUM*> Shake256Fdh(absl::string_view message, const BIGNUM* n,
                                    BN_CTX* ctx) {
  const size_t k = BN_num_bytes(n);
  sha3::Sha3 shake = sha3::NewShake256();
  shake.Write(reinterpret_cast<const uint8_t*>(message.data()), message.size());
  // With a 256-byte modulus this reads 320 bytes, a 2560-bit number that BN_mod then reduces below
  // the 2048-bit n.
  std::vector<uint8_t> output(k + 64);
  shake.Read(output);
  BIGNUM* wide = BN_CTX_get(ctx);
  if (wide == nullptr ||
      BN_bin2bn(output.data(), output.size(), wide) == nullptr) {
    return absl::InternalError("BN_bin2bn failed.");
  }
  BIGNUM* hash = BN_CTX_get(ctx);
  if (hash == nullptr || BN_mod(hash, wide, n, ctx) != 1)
    return absl::InternalError("Error during BN_mod.");
  return hash;
}

// Writes bn big-endian, left-padded with zeros to exactly k bytes. BN_bn2bin_padded fails when bn
// needs more than k bytes.
absl::StatusOr<std::string> BignumToString(const BIGNUM* bn, size_t k) {
  std::string out(k, '\0');
  if (BN_bn2bin_padded(reinterpret_cast<uint8_t*>(out.data()), k, bn) != 1) {
    return absl::InternalError("BN_bn2bin failed.");
  }
  return out;
}

}  // namespace

absl::StatusOr<std::unique_ptr<RsaFdhBlinder>> RsaFdhBlinder::Blind(
    absl::string_view message, bssl::UniquePtr<RSA> public_key,
    BN_CTX* bn_ctx) {
  // Opened first so that every BN_CTX_get below, including those inside Shake256Fdh, is released
  // on every return path.
  BnCtxFrame frame(bn_ctx);
  const BIGNUM* n = RSA_get0_n(public_key.get());
  const BIGNUM* e = RSA_get0_e(public_key.get());

  // r is allocated outside the context because the blinder keeps it after the frame closes. The
  // same holds for mont_n.
  bssl::UniquePtr<BIGNUM> r(BN_new());
  if (r == nullptr) return absl::InternalError("r allocation failed");
  // The lower bound 2 is inclusive and the upper bound n is exclusive.
  if (BN_rand_range_ex(r.get(), 2, n) != 1)
    return absl::InternalError("BN_rand_range_ex failed");
  bssl::UniquePtr<BN_MONT_CTX> mont_n(BN_MONT_CTX_new_for_modulus(n, bn_ctx));
  if (mont_n == nullptr)
    return absl::InternalError("BN_MONT_CTX_new_for_modulus failed");

  // r_e = r^e mod n, computed with the Montgomery context that Unblind later reuses.
  BIGNUM* r_e = BN_CTX_get(bn_ctx);
  if (r_e == nullptr ||
      BN_mod_exp_mont(r_e, r.get(), e, n, bn_ctx, mont_n.get()) != 1) {
    return absl::InternalError("BN_mod_exp_mont failed.");
  }
  absl::StatusOr<BIGNUM*> hash = Shake256Fdh(message, n, bn_ctx);
  if (!hash.ok()) return hash.status();

  // r^e into Montgomery form, so that one Montgomery multiplication with the
  // plain hash gives the plain product.
  BIGNUM* blinded = BN_CTX_get(bn_ctx);
  if (blinded == nullptr ||
      BN_to_montgomery(r_e, r_e, mont_n.get(), bn_ctx) != 1 ||
      BN_mod_mul_montgomery(blinded, *hash, r_e, mont_n.get(), bn_ctx) != 1) {
    return absl::InternalError("Multiplying hash and rE failed");
  }
  absl::StatusOr<std::string> blinded_data =
      BignumToString(blinded, BN_num_bytes(n));
  if (!blinded_data.ok()) return blinded_data.status();
  // The new blinder takes ownership of r, the key and the Montgomery context, all of which Unblind
  // needs.
  return std::unique_ptr<RsaFdhBlinder>(
      new RsaFdhBlinder(std::move(r), std::move(public_key), std::move(mont_n),
                        *std::move(blinded_data)));
}

absl::StatusOr<std::string> RsaFdhBlinder::Unblind(
    absl::string_view blind_signature, BN_CTX* bn_ctx) const {
  // These checks come before the frame is opened, so an early return leaves the context untouched.
  if (r_ == nullptr) return absl::InternalError("r_ null.");
  if (public_key_ == nullptr) return absl::InternalError("public_key_ null.");
  const size_t k = RSA_size(public_key_.get());
  // Only a signature of exactly k bytes is accepted: against a 256-byte key, both 255 and 257
  // bytes are rejected.
  if (blind_signature.size() != k)
    return absl::InternalError(LengthMismatch(k, blind_signature.size()));

  BnCtxFrame frame(bn_ctx);
  BIGNUM* s = BN_CTX_get(bn_ctx);
  if (s == nullptr ||
      BN_bin2bn(reinterpret_cast<const uint8_t*>(blind_signature.data()),
                blind_signature.size(), s) == nullptr) {
    return absl::InternalError("BN_bin2bn failed.");
  }
  // (r * R^-1)^-1 = r^-1 * R: the inverse in Montgomery form, so that one
  // Montgomery multiplication of the plain s gives the plain s * r^-1.
  BIGNUM* r_inv_mont = BN_CTX_get(bn_ctx);
  // Filled in by BnModInverseBlinded and placed in the error message, so a failure shows its
  // value.
  int no_inverse = 0;
  if (r_inv_mont == nullptr ||
      BN_from_montgomery(r_inv_mont, r_.get(), mont_n_.get(), bn_ctx) != 1 ||
      private_membership::anonymous_tokens::BnModInverseBlinded(
          r_inv_mont, &no_inverse, r_inv_mont, mont_n_.get(), bn_ctx) != 1) {
    return absl::InternalError(
        absl::StrCat("BN_mod_inverse failed no_inverse=", no_inverse));
  }
  BIGNUM* unblinded = BN_CTX_get(bn_ctx);
  // The Montgomery product of the plain s with r^-1 * R yields s * r^-1 mod n in plain form.
  if (unblinded == nullptr ||
      BN_mod_mul_montgomery(unblinded, s, r_inv_mont, mont_n_.get(), bn_ctx) !=
          1) {
    return absl::InternalError("BN_mod_mul failed.");
  }
  return BignumToString(unblinded, k);
}

absl::StatusOr<std::unique_ptr<RsaFdhVerifier>> RsaFdhVerifier::New(
    const ::crypto::tink::internal::RsaPublicKey& public_key) {
  absl::StatusOr<bssl::UniquePtr<RSA>> rsa =
      ::crypto::tink::internal::RsaPublicKeyToRsa(public_key);
  if (!rsa.ok()) return rsa.status();
  return std::unique_ptr<RsaFdhVerifier>(new RsaFdhVerifier(*std::move(rsa)));
}

absl::Status RsaFdhVerifier::Verify(absl::string_view message,
                                    absl::string_view signature,
                                    BN_CTX* bn_ctx) const {
  BnCtxFrame frame(bn_ctx);
  // k is the modulus length in bytes. The expected hash and the recovered value are both compared
  // at that length.
  const size_t k = RSA_size(public_key_.get());
  absl::StatusOr<BIGNUM*> hash =
      Shake256Fdh(message, RSA_get0_n(public_key_.get()), bn_ctx);
  if (!hash.ok()) return hash.status();
  absl::StatusOr<std::string> expected = BignumToString(*hash, k);
  if (!expected.ok()) return expected.status();

  std::string recovered(k, '\0');
  size_t recovered_len = 0;
  // Raw public operation without padding gives recovered = signature^e mod n. The call fails for
  // inputs OpenSSL rejects, such as values not below n.
  if (RSA_verify_raw(public_key_.get(), &recovered_len,
                     reinterpret_cast<uint8_t*>(recovered.data()), k,
                     reinterpret_cast<const uint8_t*>(signature.data()),
                     signature.size(), RSA_NO_PADDING) != 1) {
    return GetOpenSSLError("Error during signature verification");
  }
  if (recovered_len != k)
    return absl::InternalError(LengthMismatch(k, recovered_len));
  // CRYPTO_memcmp compares all k bytes no matter where they first differ. A mismatch means the
  // signature belongs to another message.
  if (CRYPTO_memcmp(recovered.data(), expected->data(), k) != 0) {
    return absl::InvalidArgumentError("Verification failed.");
  }
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<RsaFdhBlindSigner>> RsaFdhBlindSigner::New(
    const ::crypto::tink::internal::RsaPrivateKey& private_key) {
  absl::StatusOr<bssl::UniquePtr<RSA>> rsa =
      ::crypto::tink::internal::RsaPrivateKeyToRsa(private_key);
  if (!rsa.ok()) return rsa.status();
  return std::unique_ptr<RsaFdhBlindSigner>(
      new RsaFdhBlindSigner(*std::move(rsa)));
}

absl::StatusOr<std::string> RsaFdhBlindSigner::Sign(
    absl::string_view blinded_message) const {
  const size_t k = RSA_size(private_key_.get());
  std::string signature(k, '\0');
  size_t signature_len = 0;
  // Raw private operation without padding gives blinded_message^d mod n. The input must be below
  // n, so all 0xff bytes are refused.
  if (RSA_sign_raw(private_key_.get(), &signature_len,
                   reinterpret_cast<uint8_t*>(signature.data()), k,
                   reinterpret_cast<const uint8_t*>(blinded_message.data()),
                   blinded_message.size(), RSA_NO_PADDING) != 1) {
    return GetOpenSSLError("RSA_sign_raw failed");
  }
  if (signature_len != k)
    return absl::InternalError(LengthMismatch(k, signature_len));
  return signature;
}

}  // namespace crypto
}  // namespace tundra
}  // namespace privacy
