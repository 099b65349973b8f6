/*
 * Builds a test signer from an RSA private key: it derives the private exponent from p and q for
 * either e or the metadata-augmented exponent, then signs by plain modular exponentiation. New
 * does the costly setup once (lambda(n), the inverse, a Montgomery context for n) and Sign reuses
 * it for each blinded message, with no padding.
 */
#include "anonymous_tokens/cpp/testing/rsa_blind_signer_for_testing.h"

#include "absl/strings/str_cat.h"
#include "anonymous_tokens/cpp/crypto/crypto_utils.h"

namespace private_membership {
namespace anonymous_tokens {

absl::StatusOr<std::unique_ptr<RsaBlindSignerForTesting>>
RsaBlindSignerForTesting::New(
    const RSAPrivateKey& private_key,
    std::optional<absl::string_view> public_metadata) {
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> n = StringToBignum(private_key.n());
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> e = StringToBignum(private_key.e());
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> p = StringToBignum(private_key.p());
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> q = StringToBignum(private_key.q());
  // Parse failures return the first bad status, in the order n, e, p, q.
  for (const auto* bn : {&n, &e, &p, &q}) {
    if (!bn->ok()) return bn->status();
  }
  bssl::UniquePtr<BIGNUM> exponent;
  // With metadata the exponent must be the augmented one the blinder uses, or the unblinded
  // signature will not verify.
  if (public_metadata.has_value()) {
    absl::StatusOr<bssl::UniquePtr<BIGNUM>> augmented =
        ComputeFinalExponentUnderPublicMetadata(**n, **e, *public_metadata);
    if (!augmented.ok()) return augmented.status();
    exponent = *std::move(augmented);
  } else {
    exponent = *std::move(e);
  }

  // lambda(n) = lcm(p - 1, q - 1) = (p - 1)(q - 1) / gcd(p - 1, q - 1).
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  // p1 and q1 start as copies of p and q and become p - 1 and q - 1 in place.
  bssl::UniquePtr<BIGNUM> p1(BN_dup(p->get())), q1(BN_dup(q->get())),
      phi(BN_new()), g(BN_new()), lambda(BN_new()), d(BN_new());
  if (ctx == nullptr || p1 == nullptr || q1 == nullptr || phi == nullptr ||
      g == nullptr || lambda == nullptr || d == nullptr ||
      !BN_sub_word(p1.get(), 1) || !BN_sub_word(q1.get(), 1) ||
      !BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) ||
      !BN_gcd(g.get(), p1.get(), q1.get(), ctx.get()) ||
      !BN_div(lambda.get(), nullptr, phi.get(), g.get(), ctx.get())) {
    return absl::InternalError(
        absl::StrCat("Could not compute lambda(n): ", GetSslErrors()));
  }
  // d is the inverse of the exponent modulo lambda(n); it exists only when gcd(exponent,
  // lambda(n)) = 1, which metadata exponents need not satisfy.
  if (BN_mod_inverse(d.get(), exponent.get(), lambda.get(), ctx.get()) ==
      nullptr) {
    GetSslErrors();
    return absl::FailedPreconditionError(
        "The signing exponent has no inverse modulo lambda(n).");
  }
  // The Montgomery context for n is built once here and reused by every Sign call.
  bssl::UniquePtr<BN_MONT_CTX> mont_n(
      BN_MONT_CTX_new_for_modulus(n->get(), ctx.get()));
  if (mont_n == nullptr)
    return absl::InternalError("BN_MONT_CTX_new_for_modulus failed.");
  return std::unique_ptr<RsaBlindSignerForTesting>(new RsaBlindSignerForTesting(
      *std::move(n), std::move(d), std::move(mont_n)));
}

absl::StatusOr<std::string> RsaBlindSignerForTesting::Sign(
    absl::string_view blinded_message) const {
  const size_t k = BN_num_bytes(n_.get());
  // Length is checked before parsing, so a short value is refused even if its number is below n.
  if (blinded_message.size() != k)
    return absl::InvalidArgumentError("Blinded message has the wrong length.");
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> m = StringToBignum(blinded_message);
  if (!m.ok()) return m.status();
  // Refuses values equal to or above n, which would be reduced instead of signed.
  if (BN_ucmp(m->get(), n_.get()) >= 0)
    return absl::InvalidArgumentError("Blinded message is not below n.");
  bssl::UniquePtr<BN_CTX> ctx(BN_CTX_new());
  bssl::UniquePtr<BIGNUM> s(BN_new());
  if (ctx == nullptr || s == nullptr ||
      BN_mod_exp_mont_consttime(s.get(), m->get(), d_.get(), n_.get(),
                                ctx.get(), mont_n_.get()) != 1) {
    return absl::InternalError(
        absl::StrCat("Signing failed: ", GetSslErrors()));
  }
  // Padded to the modulus length k, so a result with leading zero bytes keeps its full width.
  return BignumToString(*s, k);
}

}  // namespace anonymous_tokens
}  // namespace private_membership
