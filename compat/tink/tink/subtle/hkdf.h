#ifndef TINK_SUBTLE_HKDF_H_
#define TINK_SUBTLE_HKDF_H_

#include <cstddef>

#include "absl/strings/string_view.h"
#include "tink/subtle/common_enums.h"
#include "tink/util/secret_data.h"
#include "tink/util/statusor.h"

namespace crypto {
namespace tink {
namespace subtle {

// HKDF (RFC 5869): extract with salt, then expand with info to out_len bytes.
class Hkdf {
 public:
  // The output is secret data, wiped when released. Fails for an unsupported
  // hash or a length beyond what HKDF can produce (255 hash lengths).
  static util::StatusOr<util::SecretData> ComputeHkdf(
      HashType hash, const util::SecretData& ikm, absl::string_view salt,
      absl::string_view info, size_t out_len);
};

}  // namespace subtle
}  // namespace tink
}  // namespace crypto

#endif  // TINK_SUBTLE_HKDF_H_
