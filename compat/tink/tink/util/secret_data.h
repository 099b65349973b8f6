#ifndef TINK_UTIL_SECRET_DATA_H_
#define TINK_UTIL_SECRET_DATA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "openssl/mem.h"

namespace crypto {
namespace tink {
namespace util {
namespace internal {

// An allocator that wipes memory with OPENSSL_cleanse before giving it back, so
// that key material held in a container does not linger in freed memory (also
// when the container grows and moves its contents).
template <typename T>
struct SanitizingAllocator {
  using value_type = T;

  SanitizingAllocator() = default;
  template <typename U>
  SanitizingAllocator(const SanitizingAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <typename U>
  bool operator==(const SanitizingAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const SanitizingAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace internal

// Bytes of secret key material, wiped when released.
using SecretData = std::vector<uint8_t, internal::SanitizingAllocator<uint8_t>>;

inline absl::string_view SecretDataAsStringView(const SecretData& secret) {
  return absl::string_view(reinterpret_cast<const char*>(secret.data()),
                           secret.size());
}

inline SecretData SecretDataFromStringView(absl::string_view secret) {
  return SecretData(secret.begin(), secret.end());
}

}  // namespace util
}  // namespace tink
}  // namespace crypto

#endif  // TINK_UTIL_SECRET_DATA_H_
