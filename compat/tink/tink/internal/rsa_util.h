#ifndef TINK_INTERNAL_RSA_UTIL_H_
#define TINK_INTERNAL_RSA_UTIL_H_

#include <cstddef>
#include <string>

#include "absl/strings/string_view.h"
#include "openssl/rsa.h"
#include "tink/internal/ssl_unique_ptr.h"
#include "tink/util/secret_data.h"
#include "tink/util/status.h"
#include "tink/util/statusor.h"

namespace crypto {
namespace tink {
namespace internal {

// An RSA public key as unsigned big-endian byte strings.
struct RsaPublicKey {
  std::string n;
  std::string e;
};

// An RSA private key as unsigned big-endian byte strings; the secret parts are
// wiped when released.
struct RsaPrivateKey {
  std::string n;
  std::string e;
  util::SecretData d;
  util::SecretData p;
  util::SecretData q;
  util::SecretData dp;
  util::SecretData dq;
  util::SecretData crt;
};

// OK for a modulus of at least 2048 bits; InvalidArgument otherwise.
util::Status ValidateRsaModulusSize(size_t modulus_size_in_bits);

// OK for an odd public exponent above 65536 that fits in 32 bits;
// InvalidArgument otherwise. Small exponents are refused because they weaken
// the scheme, large ones because the raw RSA operations refuse them.
util::Status ValidateRsaPublicExponent(absl::string_view exponent);

// A BoringSSL key holding the components. The public form carries no private
// exponent; the private form is checked for consistency (InvalidArgument when
// the components do not make a key).
util::StatusOr<SslUniquePtr<RSA>> RsaPublicKeyToRsa(
    const RsaPublicKey& public_key);
util::StatusOr<SslUniquePtr<RSA>> RsaPrivateKeyToRsa(
    const RsaPrivateKey& private_key);

}  // namespace internal
}  // namespace tink
}  // namespace crypto

#endif  // TINK_INTERNAL_RSA_UTIL_H_
