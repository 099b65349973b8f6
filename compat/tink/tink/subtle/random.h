#ifndef TINK_SUBTLE_RANDOM_H_
#define TINK_SUBTLE_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/types/span.h"
#include "tink/util/secret_data.h"
#include "tink/util/status.h"

namespace crypto {
namespace tink {
namespace subtle {

// Cryptographically secure random values from BoringSSL's generator.
class Random {
 public:
  // Fills the buffer; an error if the generator fails.
  static util::Status GetRandomBytes(absl::Span<char> buffer);

  // The functions below have no way to report a failure of the generator: they
  // stop the process instead, since handing out predictable values would be
  // worse. BoringSSL's generator itself aborts rather than fail.
  static std::string GetRandomBytes(size_t length);
  static uint32_t GetRandomUInt32();
  static uint16_t GetRandomUInt16();
  static uint8_t GetRandomUInt8();
  static util::SecretData GetRandomKeyBytes(size_t length);
};

}  // namespace subtle
}  // namespace tink
}  // namespace crypto

#endif  // TINK_SUBTLE_RANDOM_H_
