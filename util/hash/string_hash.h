// Seeded 32- and 64-bit string hashes: blocks hashed by prime multiplication,
// chained by the Jenkins mix steps. Their values are fixed and may be stored.

#ifndef UTIL_HASH_STRING_HASH_H_
#define UTIL_HASH_STRING_HASH_H_

#include <cstddef>
#include <cstdint>

// The 32-bit hash of `length` bytes at `data`: 12-byte blocks; the seed itself
// for empty input.
uint32_t Hash32StringWithSeed(const char* data, size_t length, uint32_t seed);

// The 64-bit hash: 24-byte blocks; the seed itself for empty input.
uint64_t Hash64StringWithSeed(const char* data, size_t length, uint64_t seed);

// The prime block hashes the string hashes apply to each block: 16-bit (32-bit)
// little-endian groups, each folded in as h = h * P[i mod 16] ^ group * P[(i +
// 8) mod 16] with the 16 smallest primes above 2^16 (2^32).
uint32_t Hash32StringWithSeedReferenceImplementation(const char* data,
                                                     size_t length,
                                                     uint32_t seed);
uint64_t Hash64StringWithSeedReferenceImplementation(const char* data,
                                                     size_t length,
                                                     uint64_t seed);

namespace util_hash::string_hash_internal {

// The initial second word of the mix state.
inline constexpr uint32_t kInitial32 = 0x12f905ff;
inline constexpr uint64_t kInitial64 = 0x2c2ca38cd0cc731bULL;

// Block sizes of the two hashes.
inline constexpr size_t kBlock32 = 12;
inline constexpr size_t kBlock64 = 24;

}  // namespace util_hash::string_hash_internal

#endif  // UTIL_HASH_STRING_HASH_H_
