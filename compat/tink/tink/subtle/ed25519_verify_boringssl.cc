/*
 * Builds an Ed25519 verifier from a 32-byte public key, which is copied into the object, and
 * checks raw 64-byte signatures with BoringSSL's ED25519_verify. A wrong length and a failed check
 * both give InvalidArgument.
 */
#include "tink/subtle/ed25519_verify_boringssl.h"

#include <cstdint>

#include "openssl/curve25519.h"

namespace crypto {
namespace tink {
namespace subtle {

util::StatusOr<std::unique_ptr<PublicKeyVerify>> Ed25519VerifyBoringSsl::New(
    absl::string_view public_key) {
  if (public_key.size() != ED25519_PUBLIC_KEY_LEN) {
    return absl::InvalidArgumentError("Ed25519 public key must be 32 bytes");
  }
  return std::unique_ptr<PublicKeyVerify>(
      new Ed25519VerifyBoringSsl(public_key));
}

util::Status Ed25519VerifyBoringSsl::Verify(absl::string_view signature,
                                            absl::string_view data) const {
  // Checked first because ED25519_verify reads exactly 64 bytes from the signature pointer.
  if (signature.size() != ED25519_SIGNATURE_LEN) {
    return absl::InvalidArgumentError("Ed25519 signature must be 64 bytes");
  }
  if (ED25519_verify(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                     reinterpret_cast<const uint8_t*>(signature.data()),
                     reinterpret_cast<const uint8_t*>(public_key_.data())) !=
      1) {
    return absl::InvalidArgumentError("Signature is not valid");
  }
  return util::OkStatus();
}

}  // namespace subtle
}  // namespace tink
}  // namespace crypto
