#ifndef ANONYMOUS_TOKENS_CPP_CRYPTO_BN_MOD_INVERSE_H_
#define ANONYMOUS_TOKENS_CPP_CRYPTO_BN_MOD_INVERSE_H_

#include "openssl/bn.h"

namespace private_membership {
namespace anonymous_tokens {

// Sets out to a^-1 mod n, where n is the modulus of mont and 0 <= a < n; out
// and a may be the same number. a is secret (a blinding factor), so it is
// masked by a fresh random value before the inversion, whose running time
// depends on its input. Returns 1 on success. On failure returns 0 and sets
// *out_no_inverse to 1 when a (or, with negligible probability for an RSA
// modulus, the mask) has no inverse, to 0 otherwise.
//
// The same contract as BoringSSL's BN_mod_inverse_blinded, which Debian's
// BoringSSL declares but does not export.
int BnModInverseBlinded(BIGNUM* out, int* out_no_inverse, const BIGNUM* a,
                        const BN_MONT_CTX* mont, BN_CTX* ctx);

}  // namespace anonymous_tokens
}  // namespace private_membership

#endif  // ANONYMOUS_TOKENS_CPP_CRYPTO_BN_MOD_INVERSE_H_
