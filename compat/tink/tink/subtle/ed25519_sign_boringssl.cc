/*
 * Builds an Ed25519 signer from a 64-byte private key, made of the seed followed by the public
 * key, after checking that the two halves belong together. It then signs with BoringSSL and
 * returns the raw 64-byte signature.
 */
#include "tink/subtle/ed25519_sign_boringssl.h"

#include <cstdint>

#include "openssl/curve25519.h"
#include "openssl/mem.h"

namespace crypto {
namespace tink {
namespace subtle {

util::StatusOr<std::unique_ptr<PublicKeySign>> Ed25519SignBoringSsl::New(
    util::SecretData private_key) {
  if (private_key.size() != ED25519_PRIVATE_KEY_LEN) {
    return absl::InvalidArgumentError(
        "Ed25519 private key must be 64 bytes: seed and public key");
  }
  // Derive the public half from the seed and compare, so a mismatched pair
  // cannot make unverifiable signatures.
  uint8_t public_key[ED25519_PUBLIC_KEY_LEN];
  // expanded only receives the private output of ED25519_keypair_from_seed and is then dropped. As
  // SecretData, it is wiped when released.
  util::SecretData expanded(ED25519_PRIVATE_KEY_LEN);
  ED25519_keypair_from_seed(public_key, expanded.data(), private_key.data());
  // CRYPTO_memcmp compares in constant time; bytes 32 to 63 of the key hold the public half.
  if (CRYPTO_memcmp(public_key, private_key.data() + 32,
                    ED25519_PUBLIC_KEY_LEN) != 0) {
    return absl::InvalidArgumentError(
        "Ed25519 public key does not match the seed");
  }
  return std::unique_ptr<PublicKeySign>(
      new Ed25519SignBoringSsl(std::move(private_key)));
}

util::StatusOr<std::string> Ed25519SignBoringSsl::Sign(
    absl::string_view data) const {
  // The string is presized to 64 bytes, and ED25519_sign writes into it in place.
  std::string signature(ED25519_SIGNATURE_LEN, '\0');
  if (ED25519_sign(reinterpret_cast<uint8_t*>(signature.data()),
                   reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                   private_key_.data()) != 1) {
    return absl::InternalError("ED25519_sign failed");
  }
  return signature;
}

}  // namespace subtle
}  // namespace tink
}  // namespace crypto
