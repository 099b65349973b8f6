// A 64-bit fingerprint made of two 32-bit string hashes with different seeds.

#ifndef UTIL_HASH_TWO_PART_FINGERPRINT_H_
#define UTIL_HASH_TWO_PART_FINGERPRINT_H_

#include <cstddef>
#include <cstdint>

// Hash32StringWithSeed with seed 0xabc in the high half and with seed 0xdef in
// the low half; never 0 or 1.
uint64_t FingerprintReferenceImplementation(const char* data, size_t length);

// The same value, computed in one pass that hashes each block for both seeds.
uint64_t FingerprintInterleavedImplementation(const char* data, size_t length);

#endif  // UTIL_HASH_TWO_PART_FINGERPRINT_H_
