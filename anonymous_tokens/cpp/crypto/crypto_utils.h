#ifndef ANONYMOUS_TOKENS_CPP_CRYPTO_CRYPTO_UTILS_H_
#define ANONYMOUS_TOKENS_CPP_CRYPTO_CRYPTO_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "openssl/base.h"
#include "openssl/bn.h"
#include "openssl/digest.h"
#include "openssl/rsa.h"

// Big-number, hashing, error and RSA-key helpers of the anonymous tokens, and
// the arithmetic of RSA blind signatures with public metadata. Byte strings
// that carry integers are unsigned big-endian. Every failure is a status;
// building one that names the library errors empties BoringSSL's error queue of
// the calling thread.
namespace private_membership {
namespace anonymous_tokens {

// Frees a context made by GetAndStartBigNumCtx, closing the frame it started.
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxDeleter>;

inline constexpr char kRsaSsaPssOid[] = "1.2.840.113549.1.1.10";
inline constexpr char kSha384Oid[] = "2.16.840.1.101.3.4.2.2";
inline constexpr char kRsaSsaPssMgf1Oid[] = "1.2.840.113549.1.1.8";

absl::StatusOr<bssl::UniquePtr<BIGNUM>> StringToBignum(
    absl::string_view input_str);

// The number in exactly output_len bytes, left-padded with zeros; Internal when
// it needs more.
absl::StatusOr<std::string> BignumToString(const BIGNUM& big_num,
                                           size_t output_len);

absl::StatusOr<bssl::UniquePtr<BIGNUM>> NewBigNum();

// A new context with one frame started.
absl::StatusOr<BnCtxPtr> GetAndStartBigNumCtx();

// Every error queued on this thread, one formatted line each; the queue is
// empty afterwards.
std::string GetSslErrors();

// The raw digest of input.
absl::StatusOr<std::string> ComputeHash(absl::string_view input,
                                        const EVP_MD& hasher);

// RSA keys from their components. Sizes and parity are not checked here.
absl::StatusOr<bssl::UniquePtr<RSA>> CreatePublicKeyRSA(
    absl::string_view rsa_modulus, absl::string_view rsa_public_exponent);
absl::StatusOr<bssl::UniquePtr<RSA>> CreatePrivateKeyRSA(
    absl::string_view rsa_modulus, absl::string_view public_exponent,
    absl::string_view private_exponent, absl::string_view p,
    absl::string_view q, absl::string_view dp, absl::string_view dq,
    absl::string_view crt);

// 2^(x - 1/2), rounded (up for x >= 2048, down otherwise), as the x-bit lower
// bound of RSA primes.
absl::StatusOr<bssl::UniquePtr<BIGNUM>> GetRsaSqrtTwo(int x);

// 2^x.
absl::StatusOr<bssl::UniquePtr<BIGNUM>> ComputePowerOfTwo(int x);

// phi_p * phi_q / 2, which is lcm(phi_p, phi_q) when the two share no factor
// but 2 (safe primes).
absl::StatusOr<bssl::UniquePtr<BIGNUM>> ComputeCarmichaelLcm(
    const BIGNUM& phi_p, const BIGNUM& phi_q, BN_CTX& bn_ctx);

// The DER SubjectPublicKeyInfo of the key with RSASSA-PSS parameters (RFC
// 4055): SHA-384, MGF1 with SHA-384 and a 48-byte salt, whatever the key.
absl::StatusOr<std::string> RsaSsaPssPublicKeyToDerEncoding(const RSA* rsa);

// Checks an RSA blind signature (RFC 9474, EMSA-PSS with exactly salt_length
// bytes of salt) over message, or, with public metadata, over
// EncodeMessagePublicMetadata(message, metadata) under the augmented exponent.
absl::Status RsaBlindSignatureVerify(
    int salt_length, const EVP_MD* sig_hash, const EVP_MD* mgf1_hash,
    RSA* rsa_public_key, const BIGNUM& rsa_modulus,
    const BIGNUM& augmented_rsa_e, absl::string_view signature,
    absl::string_view message,
    std::optional<absl::string_view> public_metadata = std::nullopt);

// "msg", the metadata's length as 4 bytes big-endian, the metadata, then the
// message.
std::string EncodeMessagePublicMetadata(absl::string_view message,
                                        absl::string_view public_metadata);

// The exponent derived from public metadata: an odd number of half the modulus
// length whose two top bits are clear. InvalidArgument for a modulus of odd bit
// length.
absl::StatusOr<bssl::UniquePtr<BIGNUM>> PublicMetadataExponent(
    const BIGNUM& n, absl::string_view public_metadata);

// e times the public-metadata exponent, not reduced: the public exponent of
// signatures that bind the metadata.
absl::StatusOr<bssl::UniquePtr<BIGNUM>> ComputeFinalExponentUnderPublicMetadata(
    const BIGNUM& n, const BIGNUM& e, absl::string_view public_metadata);

namespace internal {

// floor(sqrt(2) * 2^2047) as 32 64-bit words from least to most significant,
// each as its high then low half.
extern const uint32_t kBoringSSLRSASqrtTwo[64];

// The first out_len_bytes bytes of HKDF-SHA384("key" || input || 0x00, salt =
// modulus, info = "PBRSA"), whose output is 16 bytes longer than kept, read as
// a number.
absl::StatusOr<bssl::UniquePtr<BIGNUM>> PublicMetadataHashWithHKDF(
    absl::string_view input, absl::string_view rsa_modulus_str,
    size_t out_len_bytes);

}  // namespace internal
}  // namespace anonymous_tokens
}  // namespace private_membership

#endif  // ANONYMOUS_TOKENS_CPP_CRYPTO_CRYPTO_UTILS_H_
