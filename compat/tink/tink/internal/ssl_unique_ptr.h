#ifndef TINK_INTERNAL_SSL_UNIQUE_PTR_H_
#define TINK_INTERNAL_SSL_UNIQUE_PTR_H_

#include "openssl/base.h"

namespace crypto {
namespace tink {
namespace internal {

// Owner of a BoringSSL object that frees it with the library's own free
// function.
template <typename T>
using SslUniquePtr = bssl::UniquePtr<T>;

}  // namespace internal
}  // namespace tink
}  // namespace crypto

#endif  // TINK_INTERNAL_SSL_UNIQUE_PTR_H_
