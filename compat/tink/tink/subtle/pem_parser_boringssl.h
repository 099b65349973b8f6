#ifndef TINK_SUBTLE_PEM_PARSER_BORINGSSL_H_
#define TINK_SUBTLE_PEM_PARSER_BORINGSSL_H_

#include <memory>

#include "absl/strings/string_view.h"
#include "tink/internal/rsa_util.h"

namespace crypto {
namespace tink {
namespace subtle {

class PemParser {
 public:
  // Parses the first "PUBLIC KEY" block (an X.509 SubjectPublicKeyInfo) holding
  // an RSA key into its modulus and exponent. Returns null when the text holds
  // no such key. The key's size and exponent are not checked here.
  static std::unique_ptr<internal::RsaPublicKey> ParseRsaPublicKey(
      absl::string_view pem_serialized_key);
};

}  // namespace subtle
}  // namespace tink
}  // namespace crypto

#endif  // TINK_SUBTLE_PEM_PARSER_BORINGSSL_H_
