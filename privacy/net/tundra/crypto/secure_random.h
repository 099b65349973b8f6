#ifndef PRIVACY_NET_TUNDRA_CRYPTO_SECURE_RANDOM_H_
#define PRIVACY_NET_TUNDRA_CRYPTO_SECURE_RANDOM_H_

#include <string>

namespace privacy::tundra::crypto {

// Returns |desired_len| bytes from the secure random source, each drawn by its
// own call to crypto::tink::subtle::Random::GetRandomUInt8. A negative length
// is a programming error (fatal).
std::string CreateSecureRandomString(int desired_len);

}  // namespace privacy::tundra::crypto

#endif  // PRIVACY_NET_TUNDRA_CRYPTO_SECURE_RANDOM_H_
