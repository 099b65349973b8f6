#ifndef TINK_PUBLIC_KEY_SIGN_H_
#define TINK_PUBLIC_KEY_SIGN_H_

#include <string>

#include "absl/strings/string_view.h"
#include "tink/util/statusor.h"

namespace crypto {
namespace tink {

// Makes digital signatures.
class PublicKeySign {
 public:
  virtual ~PublicKeySign() = default;

  // The signature of data. Signatures of a keyset primitive start with the
  // key's output prefix.
  virtual util::StatusOr<std::string> Sign(absl::string_view data) const = 0;
};

}  // namespace tink
}  // namespace crypto

#endif  // TINK_PUBLIC_KEY_SIGN_H_
