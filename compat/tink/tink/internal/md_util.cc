/*
 * Maps Tink hash types to BoringSSL digests and hashes a whole string in one call.
 */
#include "tink/internal/md_util.h"

#include <cstdint>

#include "absl/strings/str_cat.h"

namespace crypto {
namespace tink {
namespace internal {

util::StatusOr<const EVP_MD*> EvpHashFromHashType(subtle::HashType hash_type) {
  switch (hash_type) {
    case subtle::SHA1:
      return EVP_sha1();
    case subtle::SHA224:
      return EVP_sha224();
    case subtle::SHA256:
      return EVP_sha256();
    case subtle::SHA384:
      return EVP_sha384();
    case subtle::SHA512:
      return EVP_sha512();
    // Any hash type not listed above, such as UNKNOWN_HASH, lands here.
    default:
      return absl::InvalidArgumentError(
          absl::StrCat("Unsupported hash type ", static_cast<int>(hash_type)));
  }
}

util::StatusOr<std::string> ComputeHash(absl::string_view input,
                                        const EVP_MD& hasher) {
  // EVP_MAX_MD_SIZE holds any digest. digest_len receives the real length, for example 32 for
  // SHA-256 or 48 for SHA-384, and that sizes the returned string.
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digest_len, &hasher,
                 /*impl=*/nullptr) != 1) {
    return absl::InternalError("EVP_Digest failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), digest_len);
}

}  // namespace internal
}  // namespace tink
}  // namespace crypto
