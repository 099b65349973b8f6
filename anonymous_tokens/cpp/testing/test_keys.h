#ifndef ANONYMOUS_TOKENS_CPP_TESTING_TEST_KEYS_H_
#define ANONYMOUS_TOKENS_CPP_TESTING_TEST_KEYS_H_

#include <string>

#include "anonymous_tokens/proto/anonymous_tokens.pb.h"

// RSA keys for tests and benchmarks only. Nothing in the product may use them.
namespace private_membership {
namespace anonymous_tokens {

// A fixed 2048-bit key (e = 65537) whose primes are safe primes, so that every
// odd exponent that shares no factor with the two large halves of p - 1 and q -
// 1 has a matching private exponent.
RSAPrivateKey StrongRsa2048PrivateKeyForTesting();
// Its public half as PEM "PUBLIC KEY" text.
extern const char* const kStrongRsa2048PublicKeyPem;

RSAPublicKey PublicKeyOf(const RSAPrivateKey& private_key);

// A fresh key of modulus_bits bits with e = 65537; every component is
// big-endian, n and d at full modulus length. An empty record if generation
// fails.
RSAPrivateKey GenerateRsaPrivateKeyForTesting(int modulus_bits);

// The key as PEM "PUBLIC KEY" (SubjectPublicKeyInfo) text; empty on failure.
std::string PublicKeyPemForTesting(const RSAPublicKey& public_key);

}  // namespace anonymous_tokens
}  // namespace private_membership

#endif  // ANONYMOUS_TOKENS_CPP_TESTING_TEST_KEYS_H_
