/*
 * Converts between unsigned big-endian byte strings and BoringSSL BIGNUMs. The caller owns each
 * BIGNUM produced, through SslUniquePtr.
 */
#include "tink/internal/bn_util.h"

#include <cstdint>

namespace crypto {
namespace tink {
namespace internal {

util::StatusOr<SslUniquePtr<BIGNUM>> StringToBignum(
    absl::string_view bigendian_bignum_string) {
  // A null ret makes BN_bin2bn allocate a fresh BIGNUM. Leading zero bytes do not change the
  // value.
  SslUniquePtr<BIGNUM> bn(BN_bin2bn(
      reinterpret_cast<const uint8_t*>(bigendian_bignum_string.data()),
      bigendian_bignum_string.size(), /*ret=*/nullptr));
  if (bn == nullptr) return absl::InternalError("BN_bin2bn failed");
  return bn;
}

util::StatusOr<std::string> BignumToString(const BIGNUM* bn, size_t len) {
  if (bn == nullptr) return absl::InvalidArgumentError("BIGNUM is NULL");
  std::string out(len, '\0');
  // Fails when the value needs more than len bytes. For example, 0x0102 does not fit in 1 byte.
  if (BN_bn2bin_padded(reinterpret_cast<uint8_t*>(out.data()), len, bn) != 1) {
    return absl::InvalidArgumentError(
        "Value too large for the requested length");
  }
  return out;
}

}  // namespace internal
}  // namespace tink
}  // namespace crypto
