#ifndef TINK_SIGNATURE_SIGNATURE_KEY_TEMPLATES_H_
#define TINK_SIGNATURE_SIGNATURE_KEY_TEMPLATES_H_

#include "proto/tink.pb.h"

namespace crypto {
namespace tink {

// Templates for generating signature keys with KeysetHandle::GenerateNew.
class SignatureKeyTemplates {
 public:
  // An Ed25519 key whose signatures carry the TINK output prefix (0x01 and the
  // 4-byte key id).
  static const google::crypto::tink::KeyTemplate& Ed25519();
};

}  // namespace tink
}  // namespace crypto

#endif  // TINK_SIGNATURE_SIGNATURE_KEY_TEMPLATES_H_
