#ifndef PRIVACY_NET_TUNDRA_CRYPTO_CRYPTO_TEST_KEYS_H_
#define PRIVACY_NET_TUNDRA_CRYPTO_CRYPTO_TEST_KEYS_H_

#include "anonymous_tokens/cpp/testing/test_keys.h"
#include "tink/internal/rsa_util.h"

namespace privacy {
namespace tundra {
namespace crypto {

// A test key, the shared 2048-bit one unless another is given, in the form the
// token code takes it. Tests and benchmarks only.
inline ::crypto::tink::internal::RsaPrivateKey TestRsaPrivateKey(
    const private_membership::anonymous_tokens::RSAPrivateKey& key =
        private_membership::anonymous_tokens::
            StrongRsa2048PrivateKeyForTesting()) {
  using ::crypto::tink::util::SecretDataFromStringView;
  ::crypto::tink::internal::RsaPrivateKey out;
  out.n = key.n();
  out.e = key.e();
  out.d = SecretDataFromStringView(key.d());
  out.p = SecretDataFromStringView(key.p());
  out.q = SecretDataFromStringView(key.q());
  out.dp = SecretDataFromStringView(key.dp());
  out.dq = SecretDataFromStringView(key.dq());
  out.crt = SecretDataFromStringView(key.crt());
  return out;
}

inline ::crypto::tink::internal::RsaPublicKey TestRsaPublicKey() {
  const private_membership::anonymous_tokens::RSAPrivateKey key =
      private_membership::anonymous_tokens::StrongRsa2048PrivateKeyForTesting();
  return {key.n(), key.e()};
}

}  // namespace crypto
}  // namespace tundra
}  // namespace privacy

#endif  // PRIVACY_NET_TUNDRA_CRYPTO_CRYPTO_TEST_KEYS_H_
