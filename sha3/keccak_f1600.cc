/*
 * Implements the Keccak-f[1600] permutation on a 25-lane state. The function copies the array into
 * named locals and runs a macro that performs one full round. It applies this macro 24 times with
 * the round constants in order, then writes the lanes back to the same slots. Callers such as the
 * sponge hand over a state they own; nothing outside the array is kept between calls.
 */
#include "sha3/keccak_f1600.h"

#include <cstdint>

namespace sha3 {
namespace {

// One constant per round, indexed by round number; iota xors it into lane A[0, 0] only, as the
// macro's first chi line shows.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL,
    0x8000000080008000ULL, 0x000000000000808BULL, 0x0000000080000001ULL,
    0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008AULL,
    0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL,
    0x000000000000800AULL, 0x800000008000000AULL, 0x8000000080008081ULL,
    0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Shifting a 64-bit value by 64 is undefined in C++, so a zero rotation is handled apart. Every
// rotation the round performs is nonzero.
inline uint64_t Rotl(uint64_t v, int n) {
  return n == 0 ? v : (v << n) | (v >> (64 - n));
}

}  // namespace

// The lanes live in 25 local variables for the whole permutation so that the
// compiler keeps them in registers instead of reloading the array for every
// step. One round is theta, then rho and pi together (each lane is rotated by
// its FIPS 202 offset into its pi position, held in b..), then chi back into
// the lanes, then iota. The loop body holds four rounds, so it runs six times.
void KeccakF1600(uint64_t state[25]) {
  // Lane axy is state[x + 5y]: state[7] is x = 2, y = 1, so it loads a21.
  uint64_t a00 = state[0], a10 = state[1], a20 = state[2], a30 = state[3],
           a40 = state[4];
  uint64_t a01 = state[5], a11 = state[6], a21 = state[7], a31 = state[8],
           a41 = state[9];
  uint64_t a02 = state[10], a12 = state[11], a22 = state[12], a32 = state[13],
           a42 = state[14];
  uint64_t a03 = state[15], a13 = state[16], a23 = state[17], a33 = state[18],
           a43 = state[19];
  uint64_t a04 = state[20], a14 = state[21], a24 = state[22], a34 = state[23],
           a44 = state[24];

// axy is A[x, y]. pi moves A[x, y] to B[y, 2x + 3y]; the rotation offsets are
// those of FIPS 202 table 2.
#define VT_KECCAK_ROUND(rc)                          \
  do {                                               \
    const uint64_t c0 = a00 ^ a01 ^ a02 ^ a03 ^ a04; \
    const uint64_t c1 = a10 ^ a11 ^ a12 ^ a13 ^ a14; \
    const uint64_t c2 = a20 ^ a21 ^ a22 ^ a23 ^ a24; \
    const uint64_t c3 = a30 ^ a31 ^ a32 ^ a33 ^ a34; \
    const uint64_t c4 = a40 ^ a41 ^ a42 ^ a43 ^ a44; \
    const uint64_t d0 = c4 ^ Rotl(c1, 1);            \
    const uint64_t d1 = c0 ^ Rotl(c2, 1);            \
    const uint64_t d2 = c1 ^ Rotl(c3, 1);            \
    const uint64_t d3 = c2 ^ Rotl(c4, 1);            \
    const uint64_t d4 = c3 ^ Rotl(c0, 1);            \
    const uint64_t b00 = a00 ^ d0;                   \
    const uint64_t b13 = Rotl(a01 ^ d0, 36);         \
    const uint64_t b21 = Rotl(a02 ^ d0, 3);          \
    const uint64_t b34 = Rotl(a03 ^ d0, 41);         \
    const uint64_t b42 = Rotl(a04 ^ d0, 18);         \
    const uint64_t b02 = Rotl(a10 ^ d1, 1);          \
    const uint64_t b10 = Rotl(a11 ^ d1, 44);         \
    const uint64_t b23 = Rotl(a12 ^ d1, 10);         \
    const uint64_t b31 = Rotl(a13 ^ d1, 45);         \
    const uint64_t b44 = Rotl(a14 ^ d1, 2);          \
    const uint64_t b04 = Rotl(a20 ^ d2, 62);         \
    const uint64_t b12 = Rotl(a21 ^ d2, 6);          \
    const uint64_t b20 = Rotl(a22 ^ d2, 43);         \
    const uint64_t b33 = Rotl(a23 ^ d2, 15);         \
    const uint64_t b41 = Rotl(a24 ^ d2, 61);         \
    const uint64_t b01 = Rotl(a30 ^ d3, 28);         \
    const uint64_t b14 = Rotl(a31 ^ d3, 55);         \
    const uint64_t b22 = Rotl(a32 ^ d3, 25);         \
    const uint64_t b30 = Rotl(a33 ^ d3, 21);         \
    const uint64_t b43 = Rotl(a34 ^ d3, 56);         \
    const uint64_t b03 = Rotl(a40 ^ d4, 27);         \
    const uint64_t b11 = Rotl(a41 ^ d4, 20);         \
    const uint64_t b24 = Rotl(a42 ^ d4, 39);         \
    const uint64_t b32 = Rotl(a43 ^ d4, 8);          \
    const uint64_t b40 = Rotl(a44 ^ d4, 14);         \
    a00 = b00 ^ (~b10 & b20) ^ (rc);                 \
    a10 = b10 ^ (~b20 & b30);                        \
    a20 = b20 ^ (~b30 & b40);                        \
    a30 = b30 ^ (~b40 & b00);                        \
    a40 = b40 ^ (~b00 & b10);                        \
    a01 = b01 ^ (~b11 & b21);                        \
    a11 = b11 ^ (~b21 & b31);                        \
    a21 = b21 ^ (~b31 & b41);                        \
    a31 = b31 ^ (~b41 & b01);                        \
    a41 = b41 ^ (~b01 & b11);                        \
    a02 = b02 ^ (~b12 & b22);                        \
    a12 = b12 ^ (~b22 & b32);                        \
    a22 = b22 ^ (~b32 & b42);                        \
    a32 = b32 ^ (~b42 & b02);                        \
    a42 = b42 ^ (~b02 & b12);                        \
    a03 = b03 ^ (~b13 & b23);                        \
    a13 = b13 ^ (~b23 & b33);                        \
    a23 = b23 ^ (~b33 & b43);                        \
    a33 = b33 ^ (~b43 & b03);                        \
    a43 = b43 ^ (~b03 & b13);                        \
    a04 = b04 ^ (~b14 & b24);                        \
    a14 = b14 ^ (~b24 & b34);                        \
    a24 = b24 ^ (~b34 & b44);                        \
    a34 = b34 ^ (~b44 & b04);                        \
    a44 = b44 ^ (~b04 & b14);                        \
  } while (0)

  // Theta xors each lane with d, which combines the parities of the two neighbouring columns. Pi
  // then sends a13 (x = 1, y = 3) to B[3, 2 + 9 mod 5] = b31, rotated by 45. Chi combines each b
  // with the next two along x, wrapping mod 5, so a30 uses b40 and b00. The rounds must run in
  // constant order.
  for (int round = 0; round < 24; round += 4) {
    VT_KECCAK_ROUND(kRoundConstants[round]);
    VT_KECCAK_ROUND(kRoundConstants[round + 1]);
    VT_KECCAK_ROUND(kRoundConstants[round + 2]);
    VT_KECCAK_ROUND(kRoundConstants[round + 3]);
  }
#undef VT_KECCAK_ROUND

  // Stores back with the same x + 5y layout used for loading, so the caller sees the permuted
  // lanes in place.
  state[0] = a00, state[1] = a10, state[2] = a20, state[3] = a30,
  state[4] = a40;
  state[5] = a01, state[6] = a11, state[7] = a21, state[8] = a31,
  state[9] = a41;
  state[10] = a02, state[11] = a12, state[12] = a22, state[13] = a32,
  state[14] = a42;
  state[15] = a03, state[16] = a13, state[17] = a23, state[18] = a33,
  state[19] = a43;
  state[20] = a04, state[21] = a14, state[22] = a24, state[23] = a34,
  state[24] = a44;
}

}  // namespace sha3
