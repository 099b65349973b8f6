#ifndef TINK_INTERNAL_SIGNATURE_REGISTRATION_H_
#define TINK_INTERNAL_SIGNATURE_REGISTRATION_H_

#include "absl/strings/string_view.h"

namespace crypto {
namespace tink {
namespace internal {

// Tink's standard type URLs of the Ed25519 key messages.
inline constexpr absl::string_view kEd25519PrivateKeyTypeUrl =
    "type.googleapis.com/google.crypto.tink.Ed25519PrivateKey";
inline constexpr absl::string_view kEd25519PublicKeyTypeUrl =
    "type.googleapis.com/google.crypto.tink.Ed25519PublicKey";

// The process-wide record of whether the signature key types may be used, as
// Tink's registry keeps it. Setting it is idempotent and thread-safe.
void MarkSignatureKeyTypesRegistered();
bool SignatureKeyTypesRegistered();

}  // namespace internal
}  // namespace tink
}  // namespace crypto

#endif  // TINK_INTERNAL_SIGNATURE_REGISTRATION_H_
