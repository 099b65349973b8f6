#include "anonymous_tokens/cpp/crypto/bn_mod_inverse.h"

#include "openssl/err.h"

namespace private_membership {
namespace anonymous_tokens {

int BnModInverseBlinded(BIGNUM* out, int* out_no_inverse, const BIGNUM* a,
                        const BN_MONT_CTX* mont, BN_CTX* ctx) {
  *out_no_inverse = 0;
  const BIGNUM* n = &mont->N;
  if (BN_is_negative(a) || BN_ucmp(a, n) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  BN_CTX_start(ctx);
  int ok = 0;
  BIGNUM* mask = BN_CTX_get(ctx);
  BIGNUM* masked = BN_CTX_get(ctx);
  if (masked != nullptr && BN_rand_range_ex(mask, 1, n) &&
      // masked = a * mask * R^-1; all products stay in Montgomery arithmetic,
      // whose timing does not depend on the values.
      BN_mod_mul_montgomery(masked, a, mask, mont, ctx)) {
    // (a * mask * R^-1)^-1 = a^-1 * mask^-1 * R. Only this uniformly random
    // value goes through the inversion.
    if (BN_mod_inverse(masked, masked, n, ctx) == nullptr) {
      const uint32_t error = ERR_peek_last_error();
      *out_no_inverse = ERR_GET_LIB(error) == ERR_LIB_BN &&
                        ERR_GET_REASON(error) == BN_R_NO_INVERSE;
    } else {
      // a^-1 * mask^-1 * R * mask * R^-1 = a^-1.
      ok = BN_mod_mul_montgomery(out, masked, mask, mont, ctx);
    }
  }
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace anonymous_tokens
}  // namespace private_membership
