#ifndef SHA3_KECCAK_F1600_H_
#define SHA3_KECCAK_F1600_H_

#include <cstdint>

namespace sha3 {

// Applies the Keccak-f[1600] permutation of FIPS 202 (24 rounds) in place to
// the 25 lanes of a state. Lane x + 5y holds A[x, y], as FIPS 202 numbers them.
void KeccakF1600(uint64_t state[25]);

}  // namespace sha3

#endif  // SHA3_KECCAK_F1600_H_
