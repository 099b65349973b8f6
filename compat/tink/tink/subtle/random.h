#ifndef TINK_SUBTLE_RANDOM_H_
#define TINK_SUBTLE_RANDOM_H_

#include <cstddef>
#include <cstdint>

#include "tink/util/secret_data.h"

namespace crypto {
namespace tink {
namespace subtle {

// Cryptographically secure random values from BoringSSL's generator.
class Random {
 public:
  // None of these has a way to report a failure of the generator: they stop
  // the process instead, since handing out predictable values would be worse.
  // BoringSSL's generator itself aborts rather than fail.
  static uint32_t GetRandomUInt32();
  static uint8_t GetRandomUInt8();
  static util::SecretData GetRandomKeyBytes(size_t length);
};

}  // namespace subtle
}  // namespace tink
}  // namespace crypto

#endif  // TINK_SUBTLE_RANDOM_H_
