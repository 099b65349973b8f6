/*
 * Implements the client side of RSA blind signatures: Create parses the public key, chooses the
 * exponent (e, or e times the public-metadata exponent) and precomputes a blinding factor r and
 * its inverse in Montgomery form. Blind hashes and PSS-encodes the message, or its metadata
 * encoding, then multiplies it by r raised to that exponent modulo n. Unblind multiplies the
 * signer's answer by the inverse of r to give the signature. The Montgomery context, r and its
 * inverse are shared by Blind and Unblind, which must be called in that order, each once. Verify
 * works in any state.
 */
#include "anonymous_tokens/cpp/crypto/rsa_blinder.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "anonymous_tokens/cpp/crypto/bn_mod_inverse.h"
#include "anonymous_tokens/cpp/crypto/crypto_utils.h"

namespace private_membership {
namespace anonymous_tokens {

// Draws r at random; Create's fixed_r is the only way to choose r.
absl::StatusOr<std::unique_ptr<RsaBlinder>> RsaBlinder::New(
    absl::string_view rsa_modulus, absl::string_view rsa_public_exponent,
    const EVP_MD* signature_hash_function, const EVP_MD* mgf1_hash_function,
    int32_t salt_length, std::optional<absl::string_view> public_metadata) {
  return Create(rsa_modulus, rsa_public_exponent, signature_hash_function,
                mgf1_hash_function, salt_length, public_metadata,
                /*fixed_r=*/nullptr);
}

absl::StatusOr<std::unique_ptr<RsaBlinder>> RsaBlinder::Create(
    absl::string_view rsa_modulus, absl::string_view rsa_public_exponent,
    const EVP_MD* signature_hash_function, const EVP_MD* mgf1_hash_function,
    int32_t salt_length, std::optional<absl::string_view> public_metadata,
    const BIGNUM* fixed_r) {
  // The RSA key object is needed for PSS padding, while n and e are also kept as separate numbers
  // for the arithmetic.
  absl::StatusOr<bssl::UniquePtr<RSA>> rsa_public_key =
      CreatePublicKeyRSA(rsa_modulus, rsa_public_exponent);
  if (!rsa_public_key.ok()) return rsa_public_key.status();
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> n = StringToBignum(rsa_modulus);
  if (!n.ok()) return n.status();
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> e =
      StringToBignum(rsa_public_exponent);
  if (!e.ok()) return e.status();

  bssl::UniquePtr<BIGNUM> augmented_rsa_e;
  // With metadata the exponent is e times the metadata exponent, unreduced; without it e itself is
  // moved in, so e is not used after this point.
  if (public_metadata.has_value()) {
    absl::StatusOr<bssl::UniquePtr<BIGNUM>> augmented =
        ComputeFinalExponentUnderPublicMetadata(**n, **e, *public_metadata);
    if (!augmented.ok()) return augmented.status();
    augmented_rsa_e = *std::move(augmented);
  } else {
    augmented_rsa_e = *std::move(e);
  }

  absl::StatusOr<bssl::UniquePtr<BIGNUM>> r = NewBigNum();
  if (!r.ok()) return r.status();
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> r_inv_mont = NewBigNum();
  if (!r_inv_mont.ok()) return r_inv_mont.status();

  // Uniform in [2, n): never 0 or 1.
  const bool have_r = fixed_r != nullptr
                          ? BN_copy(r->get(), fixed_r) != nullptr
                          : BN_rand_range_ex(r->get(), 2, n->get()) == 1;
  // A fixed r that fails to copy also ends here, with the same message.
  if (!have_r)
    return absl::InternalError(
        "BN_rand_range_ex failed when called from RsaBlinder::New.");

  bssl::UniquePtr<BN_CTX> bn_ctx(BN_CTX_new());
  if (bn_ctx == nullptr) return absl::InternalError("BN_CTX_new failed.");
  // Built once for n and kept as mont_n_, so every later exponentiation and multiplication reuses
  // it.
  bssl::UniquePtr<BN_MONT_CTX> mont_n(
      BN_MONT_CTX_new_for_modulus(n->get(), bn_ctx.get()));
  if (mont_n == nullptr)
    return absl::InternalError("BN_MONT_CTX_new_for_modulus failed.");

  // r * R^-1 inverted is r^-1 * R: the inverse already in Montgomery form.
  int is_r_not_invertible = 0;
  // The inverse is computed in place; is_r_not_invertible is included in the status on failure.
  if (BN_from_montgomery(r_inv_mont->get(), r->get(), mont_n.get(),
                         bn_ctx.get()) != 1 ||
      BnModInverseBlinded(r_inv_mont->get(), &is_r_not_invertible,
                          r_inv_mont->get(), mont_n.get(), bn_ctx.get()) != 1) {
    return absl::InternalError(
        absl::StrCat("BN_mod_inverse failed when called from RsaBlinder::New, "
                     "is_r_not_invertible = ",
                     is_r_not_invertible));
  }

  return std::unique_ptr<RsaBlinder>(new RsaBlinder(
      salt_length, public_metadata, signature_hash_function, mgf1_hash_function,
      *std::move(rsa_public_key), *std::move(n), std::move(augmented_rsa_e),
      *std::move(r), *std::move(r_inv_mont), std::move(mont_n)));
}

// The metadata is copied into an owned string, so the caller's view need not outlive the blinder.
RsaBlinder::RsaBlinder(
    int32_t salt_length, std::optional<absl::string_view> public_metadata,
    const EVP_MD* sig_hash, const EVP_MD* mgf1_hash,
    bssl::UniquePtr<RSA> rsa_public_key, bssl::UniquePtr<BIGNUM> rsa_modulus,
    bssl::UniquePtr<BIGNUM> augmented_rsa_e, bssl::UniquePtr<BIGNUM> r,
    bssl::UniquePtr<BIGNUM> r_inv_mont, bssl::UniquePtr<BN_MONT_CTX> mont_n)
    : salt_length_(salt_length),
      public_metadata_(public_metadata.has_value()
                           ? std::optional<std::string>(*public_metadata)
                           : std::nullopt),
      sig_hash_(sig_hash),
      mgf1_hash_(mgf1_hash),
      rsa_public_key_(std::move(rsa_public_key)),
      rsa_modulus_(std::move(rsa_modulus)),
      augmented_rsa_e_(std::move(augmented_rsa_e)),
      r_(std::move(r)),
      r_inv_mont_(std::move(r_inv_mont)),
      mont_n_(std::move(mont_n)) {}

absl::StatusOr<std::string> RsaBlinder::Blind(absl::string_view message) {
  // A blinder blinds one message: success moves it to kBlinded and nothing here moves it back.
  if (blinder_state_ != BlinderState::kCreated) {
    return absl::FailedPreconditionError(
        "RsaBlinder is in wrong state to blind message.");
  }
  // Must match the encoding Verify applies, or signatures over metadata would never check.
  const std::string signed_message =
      public_metadata_.has_value()
          ? EncodeMessagePublicMetadata(message, *public_metadata_)
          : std::string(message);
  absl::StatusOr<std::string> digest = ComputeHash(signed_message, *sig_hash_);
  if (!digest.ok()) return digest.status();
  // The PSS padding reads exactly one digest length from this buffer.
  if (digest->size() != EVP_MD_size(sig_hash_))
    return absl::InternalError("Invalid input message length.");

  const size_t modulus_length = ModulusLength();
  // A zero-filled buffer of the modulus length that the padding call overwrites with the encoded
  // message.
  std::string encoded(modulus_length, '\0');
  if (RSA_padding_add_PKCS1_PSS_mgf1(
          rsa_public_key_.get(), reinterpret_cast<uint8_t*>(encoded.data()),
          reinterpret_cast<const uint8_t*>(digest->data()), sig_hash_,
          mgf1_hash_, salt_length_) != 1) {
    return absl::InternalError(
        "RSA_padding_add_PKCS1_PSS_mgf1 failed when called from "
        "RsaBlinder::Blind");
  }

  bssl::UniquePtr<BN_CTX> bn_ctx(BN_CTX_new());
  if (bn_ctx == nullptr) return absl::InternalError("BN_CTX_new failed.");
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> m = StringToBignum(encoded);
  if (!m.ok()) return m.status();

  // x = r^e' mod n, then z = m * x mod n: x goes into Montgomery form so that
  // one Montgomery multiplication with the plain m gives the plain product.
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> x = NewBigNum();
  if (!x.ok()) return x.status();
  // Uses the stored Montgomery context for n instead of building one per call.
  if (BN_mod_exp_mont(x->get(), r_.get(), augmented_rsa_e_.get(),
                      rsa_modulus_.get(), bn_ctx.get(), mont_n_.get()) != 1) {
    return absl::InternalError(
        "BN_mod_exp_mont failed when called from RsaBlinder::Blind.");
  }
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> z = NewBigNum();
  if (!z.ok()) return z.status();
  // x becomes x * R, so the Montgomery product m * x * R * R^-1 is the ordinary m * x mod n.
  if (BN_to_montgomery(x->get(), x->get(), mont_n_.get(), bn_ctx.get()) != 1 ||
      BN_mod_mul_montgomery(z->get(), m->get(), x->get(), mont_n_.get(),
                            bn_ctx.get()) != 1) {
    return absl::InternalError(
        "BN_mod_mul failed when called from RsaBlinder::Blind.");
  }
  // Padded to the modulus length so every blinded message has the same size.
  absl::StatusOr<std::string> blinded = BignumToString(**z, modulus_length);
  if (!blinded.ok()) return blinded.status();
  // The state advances only after every step has succeeded, so a failed Blind can be retried.
  blinder_state_ = BlinderState::kBlinded;
  return blinded;
}

absl::StatusOr<std::string> RsaBlinder::Unblind(
    absl::string_view blind_signature) {
  if (blinder_state_ != BlinderState::kBlinded) {
    return absl::FailedPreconditionError(
        "RsaBlinder is in wrong state to unblind signature.");
  }
  const size_t modulus_length = ModulusLength();
  // The blind signature must be exactly the modulus length; any other size is rejected before any
  // arithmetic.
  if (blind_signature.size() != modulus_length) {
    return absl::InternalError(absl::StrCat(
        "Expected blind signature size = ", modulus_length,
        " actual blind signature size = ", blind_signature.size(), " bytes."));
  }
  bssl::UniquePtr<BN_CTX> bn_ctx(BN_CTX_new());
  if (bn_ctx == nullptr) return absl::InternalError("BN_CTX_new failed.");
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> s = StringToBignum(blind_signature);
  if (!s.ok()) return s.status();
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> unblinded = NewBigNum();
  if (!unblinded.ok()) return unblinded.status();
  // s * (r^-1 * R) * R^-1 = s * r^-1 mod n.
  if (BN_mod_mul_montgomery(unblinded->get(), s->get(), r_inv_mont_.get(),
                            mont_n_.get(), bn_ctx.get()) != 1) {
    return absl::InternalError(
        "BN_mod_mul failed when called from RsaBlinder::Unblind.");
  }
  absl::StatusOr<std::string> signature =
      BignumToString(**unblinded, modulus_length);
  if (!signature.ok()) return signature.status();
  // After this neither Blind nor Unblind is accepted again.
  blinder_state_ = BlinderState::kUnblinded;
  return signature;
}

absl::Status RsaBlinder::Verify(absl::string_view signature,
                                absl::string_view message) const {
  // Present metadata, even empty, is passed on, keeping the message encoding and exponent in step
  // with Blind.
  std::optional<absl::string_view> metadata;
  if (public_metadata_.has_value()) metadata = *public_metadata_;
  return RsaBlindSignatureVerify(
      salt_length_, sig_hash_, mgf1_hash_, rsa_public_key_.get(), *rsa_modulus_,
      *augmented_rsa_e_, signature, message, metadata);
}

}  // namespace anonymous_tokens
}  // namespace private_membership
