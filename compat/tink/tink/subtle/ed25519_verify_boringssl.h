#ifndef TINK_SUBTLE_ED25519_VERIFY_BORINGSSL_H_
#define TINK_SUBTLE_ED25519_VERIFY_BORINGSSL_H_

#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "tink/public_key_verify.h"
#include "tink/util/statusor.h"

namespace crypto {
namespace tink {
namespace subtle {

// Checks plain Ed25519 signatures (RFC 8032), 64 bytes, with no output prefix.
class Ed25519VerifyBoringSsl : public PublicKeyVerify {
 public:
  // public_key: 32 bytes; InvalidArgument for another length.
  static util::StatusOr<std::unique_ptr<PublicKeyVerify>> New(
      absl::string_view public_key);

  util::Status Verify(absl::string_view signature,
                      absl::string_view data) const override;

 private:
  explicit Ed25519VerifyBoringSsl(absl::string_view public_key)
      : public_key_(public_key) {}

  const std::string public_key_;
};

}  // namespace subtle
}  // namespace tink
}  // namespace crypto

#endif  // TINK_SUBTLE_ED25519_VERIFY_BORINGSSL_H_
