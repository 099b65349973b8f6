#ifndef TINK_INTERNAL_BN_UTIL_H_
#define TINK_INTERNAL_BN_UTIL_H_

#include <cstddef>
#include <string>

#include "absl/strings/string_view.h"
#include "openssl/bn.h"
#include "tink/internal/ssl_unique_ptr.h"
#include "tink/util/statusor.h"

namespace crypto {
namespace tink {
namespace internal {

// Reads an unsigned big-endian byte string as a number; the empty string is
// zero.
util::StatusOr<SslUniquePtr<BIGNUM>> StringToBignum(
    absl::string_view bigendian_bignum_string);

// Writes a non-negative number big-endian into exactly len bytes, left-padded
// with zeros; InvalidArgument when it does not fit.
util::StatusOr<std::string> BignumToString(const BIGNUM* bn, size_t len);

}  // namespace internal
}  // namespace tink
}  // namespace crypto

#endif  // TINK_INTERNAL_BN_UTIL_H_
