/*
 * Validates RSA parameters and builds BoringSSL RSA keys from big-endian component strings. Each
 * component is parsed into an owning pointer. Ownership passes to the RSA object only after the
 * matching RSA_set0_* call succeeds, so an early return frees whatever is still held. The private
 * form is checked with RSA_check_key before it is returned.
 */
#include "tink/internal/rsa_util.h"

#include "absl/strings/str_cat.h"
#include "openssl/bn.h"
#include "openssl/err.h"
#include "tink/internal/bn_util.h"

namespace crypto {
namespace tink {
namespace internal {
namespace {

constexpr size_t kMinModulusSizeInBits = 2048;
// An exclusive bound: 65536 is refused and 65537 passes.
constexpr BN_ULONG kMinPublicExponentExclusive = 65536;
// For example, 0xffffffff has 32 bits and passes, while 2^32 + 1 has 33 and is refused.
constexpr unsigned kMaxPublicExponentBits = 32;

}  // namespace

util::Status ValidateRsaModulusSize(size_t modulus_size_in_bits) {
  if (modulus_size_in_bits < kMinModulusSizeInBits) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Modulus size is ", modulus_size_in_bits, " bits; at least ",
        kMinModulusSizeInBits, " are required"));
  }
  return util::OkStatus();
}

util::Status ValidateRsaPublicExponent(absl::string_view exponent) {
  // The empty string parses as zero, which then fails the oddness check.
  util::StatusOr<SslUniquePtr<BIGNUM>> e = StringToBignum(exponent);
  if (!e.ok()) return e.status();
  if (!BN_is_odd(e->get()))
    return absl::InvalidArgumentError("Public exponent must be odd");
  // A result of zero or below means e is at most 65536.
  if (BN_cmp_word(e->get(), kMinPublicExponentExclusive) <= 0) {
    return absl::InvalidArgumentError(
        "Public exponent must be greater than 65536");
  }
  if (BN_num_bits(e->get()) > kMaxPublicExponentBits) {
    return absl::InvalidArgumentError("Public exponent must fit in 32 bits");
  }
  return util::OkStatus();
}

util::StatusOr<SslUniquePtr<RSA>> RsaPublicKeyToRsa(
    const RsaPublicKey& public_key) {
  util::StatusOr<SslUniquePtr<BIGNUM>> n = StringToBignum(public_key.n);
  if (!n.ok()) return n.status();
  util::StatusOr<SslUniquePtr<BIGNUM>> e = StringToBignum(public_key.e);
  if (!e.ok()) return e.status();
  SslUniquePtr<RSA> rsa(RSA_new());
  if (rsa == nullptr) return absl::InternalError("RSA_new failed");
  // If this call fails, n and e are still owned by their SslUniquePtrs and are freed on return.
  if (RSA_set0_key(rsa.get(), n->get(), e->get(), /*d=*/nullptr) != 1) {
    return absl::InternalError("RSA_set0_key failed");
  }
  // The key owns both numbers now.
  n->release();
  e->release();
  return rsa;
}

util::StatusOr<SslUniquePtr<RSA>> RsaPrivateKeyToRsa(
    const RsaPrivateKey& private_key) {
  // Index order follows sources: n, e, d, p, q, dp, dq, crt.
  SslUniquePtr<BIGNUM> parts[8];
  const absl::string_view sources[8] = {
      private_key.n,
      private_key.e,
      util::SecretDataAsStringView(private_key.d),
      util::SecretDataAsStringView(private_key.p),
      util::SecretDataAsStringView(private_key.q),
      util::SecretDataAsStringView(private_key.dp),
      util::SecretDataAsStringView(private_key.dq),
      util::SecretDataAsStringView(private_key.crt),
  };
  for (int i = 0; i < 8; ++i) {
    util::StatusOr<SslUniquePtr<BIGNUM>> bn = StringToBignum(sources[i]);
    // If any component fails to parse, the ones already parsed are freed by their destructors.
    if (!bn.ok()) return bn.status();
    parts[i] = *std::move(bn);
  }
  SslUniquePtr<RSA> rsa(RSA_new());
  if (rsa == nullptr) return absl::InternalError("RSA_new failed");
  if (RSA_set0_key(rsa.get(), parts[0].get(), parts[1].get(), parts[2].get()) !=
      1) {
    return absl::InternalError("RSA_set0_key failed");
  }
  // Released only after RSA_set0_key succeeded, following the same ownership rule. Each later
  // group is handled the same way.
  parts[0].release(), parts[1].release(), parts[2].release();
  if (RSA_set0_factors(rsa.get(), parts[3].get(), parts[4].get()) != 1) {
    return absl::InternalError("RSA_set0_factors failed");
  }
  parts[3].release(), parts[4].release();
  if (RSA_set0_crt_params(rsa.get(), parts[5].get(), parts[6].get(),
                          parts[7].get()) != 1) {
    return absl::InternalError("RSA_set0_crt_params failed");
  }
  parts[5].release(), parts[6].release(), parts[7].release();
  if (RSA_check_key(rsa.get()) != 1) {
    // Clears the errors that RSA_check_key left queued on this thread, so they are not read as the
    // cause of a later failure.
    ERR_clear_error();
    return absl::InvalidArgumentError(
        "The RSA private key components are inconsistent");
  }
  return rsa;
}

}  // namespace internal
}  // namespace tink
}  // namespace crypto
