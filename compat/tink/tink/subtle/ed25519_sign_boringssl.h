#ifndef TINK_SUBTLE_ED25519_SIGN_BORINGSSL_H_
#define TINK_SUBTLE_ED25519_SIGN_BORINGSSL_H_

#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "tink/public_key_sign.h"
#include "tink/util/secret_data.h"
#include "tink/util/statusor.h"

namespace crypto {
namespace tink {
namespace subtle {

// Plain Ed25519 signatures (RFC 8032), 64 bytes, with no output prefix.
class Ed25519SignBoringSsl : public PublicKeySign {
 public:
  // private_key: the 32-byte seed followed by the 32-byte public key.
  // InvalidArgument for another length or when the public half does not belong
  // to the seed.
  static util::StatusOr<std::unique_ptr<PublicKeySign>> New(
      util::SecretData private_key);

  util::StatusOr<std::string> Sign(absl::string_view data) const override;

 private:
  explicit Ed25519SignBoringSsl(util::SecretData private_key)
      : private_key_(std::move(private_key)) {}

  const util::SecretData private_key_;
};

}  // namespace subtle
}  // namespace tink
}  // namespace crypto

#endif  // TINK_SUBTLE_ED25519_SIGN_BORINGSSL_H_
