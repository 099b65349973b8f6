#ifndef TINK_PUBLIC_KEY_VERIFY_H_
#define TINK_PUBLIC_KEY_VERIFY_H_

#include "absl/strings/string_view.h"
#include "tink/util/status.h"

namespace crypto {
namespace tink {

// Checks digital signatures.
class PublicKeyVerify {
 public:
  virtual ~PublicKeyVerify() = default;

  // OK when signature is a valid signature of data; InvalidArgument otherwise.
  virtual util::Status Verify(absl::string_view signature,
                              absl::string_view data) const = 0;
};

}  // namespace tink
}  // namespace crypto

#endif  // TINK_PUBLIC_KEY_VERIFY_H_
