/*
 * Turns the proto key records and hash enums into BoringSSL objects, and makes the random message
 * mask that is put in front of a message before blinding. GenerateMask passes RAND_bytes to the
 * internal routine, so a test can give it a random source that fails. That routine checks the mask
 * type and size before it allocates anything. The key converters pass the proto's byte fields to
 * the crypto_utils constructors, which parse the numbers and hand their ownership to the RSA
 * object.
 */
#include "anonymous_tokens/cpp/crypto/anonymous_tokens_pb_openssl_converters.h"

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "anonymous_tokens/cpp/crypto/crypto_utils.h"
#include "openssl/rand.h"

namespace private_membership {
namespace anonymous_tokens {
namespace {

// A concatenation mask shorter than this is refused with the same message as an unsupported mask
// type.
constexpr int64_t kMinMaskSizeBytes = 32;
// The key comes from the service; a mask size far beyond any real use must not
// make the client allocate without bound.
constexpr int64_t kMaxMaskSizeBytes = 1024;

}  // namespace

absl::StatusOr<std::string> GenerateMask(
    const RSABlindSignaturePublicKey& public_key) {
  // RAND_bytes fits RandomBytesFunction as it is: it returns 1 on success.
  return internal::GenerateMaskWithRandomSource(public_key, RAND_bytes);
}

std::string MaskMessageConcat(absl::string_view mask,
                              absl::string_view message) {
  return absl::StrCat(mask, message);
}

absl::StatusOr<const EVP_MD*> ProtoHashTypeToEVPDigest(HashType hash_type) {
  switch (hash_type) {
    case AT_HASH_TYPE_SHA256:
      return EVP_sha256();
    case AT_HASH_TYPE_SHA384:
      return EVP_sha384();
    default:
      return absl::InvalidArgumentError("Unknown hash type.");
  }
}

absl::StatusOr<const EVP_MD*> ProtoMaskGenFunctionToEVPDigest(
    MaskGenFunction mgf) {
  switch (mgf) {
    case AT_MGF_SHA256:
      return EVP_sha256();
    case AT_MGF_SHA384:
      return EVP_sha384();
    default:
      return absl::InvalidArgumentError(
          "Unknown hash type for mask generation hash function.");
  }
}

absl::StatusOr<bssl::UniquePtr<RSA>> AnonymousTokensRSAPublicKeyToRSA(
    const RSAPublicKey& public_key) {
  return CreatePublicKeyRSA(public_key.n(), public_key.e());
}

absl::StatusOr<bssl::UniquePtr<RSA>> AnonymousTokensRSAPrivateKeyToRSA(
    const RSAPrivateKey& private_key) {
  // The fields go in the order CreatePrivateKeyRSA reads them: modulus, public and private
  // exponents, the two primes, then the three CRT values.
  return CreatePrivateKeyRSA(private_key.n(), private_key.e(), private_key.d(),
                             private_key.p(), private_key.q(), private_key.dp(),
                             private_key.dq(), private_key.crt());
}

namespace internal {

absl::StatusOr<std::string> GenerateMaskWithRandomSource(
    const RSABlindSignaturePublicKey& public_key,
    RandomBytesFunction random_bytes) {
  // One message covers both cases: a concatenation key of size 31 and an XOR key of size 32 both
  // get the unsupported error.
  if (public_key.message_mask_type() != AT_MESSAGE_MASK_CONCAT ||
      public_key.message_mask_size() < kMinMaskSizeBytes) {
    return absl::InvalidArgumentError(
        "Undefined or unsupported message mask type.");
  }
  // This check comes after the type check, so a bad type with a huge size still reports the type.
  // The size is known to be at most 1024 before the string is allocated.
  if (public_key.message_mask_size() > kMaxMaskSizeBytes) {
    return absl::InvalidArgumentError("Message mask size is too large.");
  }
  std::string mask(public_key.message_mask_size(), '\0');
  // A mask the generator did not fill would be all zeros and make tokens
  // linkable: refuse it.
  if (random_bytes(reinterpret_cast<uint8_t*>(mask.data()), mask.size()) != 1) {
    return absl::InternalError("Failed to generate the message mask.");
  }
  return mask;
}

}  // namespace internal
}  // namespace anonymous_tokens
}  // namespace private_membership
