/*
 * Fills a string of the requested length one byte at a time from Tink's random source. A negative
 * length fails the CHECK and aborts.
 */
#include "privacy/net/tundra/crypto/secure_random.h"

#include "absl/log/check.h"
#include "tink/subtle/random.h"

namespace privacy::tundra::crypto {

std::string CreateSecureRandomString(int desired_len) {
  CHECK(desired_len >= 0);
  std::string random(desired_len, '\0');
  for (char& byte : random) {
    byte = static_cast<char>(::crypto::tink::subtle::Random::GetRandomUInt8());
  }
  return random;
}

}  // namespace privacy::tundra::crypto
