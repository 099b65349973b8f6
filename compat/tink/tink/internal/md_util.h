#ifndef TINK_INTERNAL_MD_UTIL_H_
#define TINK_INTERNAL_MD_UTIL_H_

#include <string>

#include "absl/strings/string_view.h"
#include "openssl/digest.h"
#include "tink/subtle/common_enums.h"
#include "tink/util/statusor.h"

namespace crypto {
namespace tink {
namespace internal {

// The BoringSSL digest of a hash type; InvalidArgument for an unknown one.
util::StatusOr<const EVP_MD*> EvpHashFromHashType(subtle::HashType hash_type);

// The digest of input under hasher, as raw bytes.
util::StatusOr<std::string> ComputeHash(absl::string_view input,
                                        const EVP_MD& hasher);

}  // namespace internal
}  // namespace tink
}  // namespace crypto

#endif  // TINK_INTERNAL_MD_UTIL_H_
