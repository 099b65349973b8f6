#ifndef TINK_SIGNATURE_SIGNATURE_CONFIG_H_
#define TINK_SIGNATURE_SIGNATURE_CONFIG_H_

#include "tink/util/status.h"

namespace crypto {
namespace tink {

// Registers the signature key types (here Ed25519) with the process-wide
// registry, which key generation and primitive creation require.
class SignatureConfig {
 public:
  // Idempotent and cheap: callers may register before every use.
  static util::Status Register();
};

}  // namespace tink
}  // namespace crypto

#endif  // TINK_SIGNATURE_SIGNATURE_CONFIG_H_
