#ifndef TINK_SUBTLE_COMMON_ENUMS_H_
#define TINK_SUBTLE_COMMON_ENUMS_H_

namespace crypto {
namespace tink {
namespace subtle {

// Hash functions, numbered as in Tink.
enum HashType {
  UNKNOWN_HASH = 0,
  SHA1 = 1,
  SHA384 = 2,
  SHA256 = 3,
  SHA512 = 4,
  SHA224 = 5,
};

}  // namespace subtle
}  // namespace tink
}  // namespace crypto

#endif  // TINK_SUBTLE_COMMON_ENUMS_H_
