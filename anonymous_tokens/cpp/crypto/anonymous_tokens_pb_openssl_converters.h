#ifndef ANONYMOUS_TOKENS_CPP_CRYPTO_ANONYMOUS_TOKENS_PB_OPENSSL_CONVERTERS_H_
#define ANONYMOUS_TOKENS_CPP_CRYPTO_ANONYMOUS_TOKENS_PB_OPENSSL_CONVERTERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "anonymous_tokens/proto/anonymous_tokens.pb.h"
#include "openssl/base.h"
#include "openssl/digest.h"
#include "openssl/rsa.h"

// Conversions between the anonymous-token records and BoringSSL objects, and
// the message mask.
namespace private_membership {
namespace anonymous_tokens {

// A fresh random mask of the key's message_mask_size bytes. Only the
// concatenation mask of at least 32 bytes is supported; any other key gives
// InvalidArgument, as does a mask above 1024 bytes. Internal when the random
// generator fails.
absl::StatusOr<std::string> GenerateMask(
    const RSABlindSignaturePublicKey& public_key);

// The mask followed by the message: what the client blinds and what the
// signature covers.
std::string MaskMessageConcat(absl::string_view mask,
                              absl::string_view message);

// SHA-256 or SHA-384 for the defined values; InvalidArgument for the others,
// the test values included.
absl::StatusOr<const EVP_MD*> ProtoHashTypeToEVPDigest(HashType hash_type);
absl::StatusOr<const EVP_MD*> ProtoMaskGenFunctionToEVPDigest(
    MaskGenFunction mgf);

absl::StatusOr<bssl::UniquePtr<RSA>> AnonymousTokensRSAPublicKeyToRSA(
    const RSAPublicKey& public_key);
absl::StatusOr<bssl::UniquePtr<RSA>> AnonymousTokensRSAPrivateKeyToRSA(
    const RSAPrivateKey& private_key);

namespace internal {

// A source of random bytes with RAND_bytes' contract: 1 on success.
using RandomBytesFunction = int (*)(uint8_t* out, size_t len);

// GenerateMask over a given random source, so that a failing source can be
// shown to fail the call.
absl::StatusOr<std::string> GenerateMaskWithRandomSource(
    const RSABlindSignaturePublicKey& public_key,
    RandomBytesFunction random_bytes);

}  // namespace internal
}  // namespace anonymous_tokens
}  // namespace private_membership

#endif  // ANONYMOUS_TOKENS_CPP_CRYPTO_ANONYMOUS_TOKENS_PB_OPENSSL_CONVERTERS_H_
