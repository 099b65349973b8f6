/*
 * Implements the seeded string hashes. The prime block hash folds little-endian groups (2 bytes
 * for 32 bits, 4 for 64) into a running value. The full hashes cut the input into 12- or 24-byte
 * blocks, use each block's prime hash as the first word of a Jenkins mix, and seed the next block
 * with the c the mix leaves. WholeBlock is an unrolled copy of the reference loop for exactly one
 * whole block, so both must give equal values.
 */
#include "util/hash/string_hash.h"

#include "util/hash/jenkins_mix.h"

namespace {

using util_hash::string_hash_internal::kBlock32;
using util_hash::string_hash_internal::kBlock64;
using util_hash::string_hash_internal::kInitial32;
using util_hash::string_hash_internal::kInitial64;

constexpr uint32_t kPrimes32[16] = {65537, 65539, 65543, 65551, 65557, 65563,
                                    65579, 65581, 65587, 65599, 65609, 65617,
                                    65629, 65633, 65647, 65651};

constexpr uint64_t kTwo32 = uint64_t{1} << 32;
constexpr uint64_t kPrimes64[16] = {
    kTwo32 + 15,  kTwo32 + 61,  kTwo32 + 75,  kTwo32 + 81,
    kTwo32 + 91,  kTwo32 + 93,  kTwo32 + 163, kTwo32 + 181,
    kTwo32 + 201, kTwo32 + 217, kTwo32 + 243, kTwo32 + 247,
    kTwo32 + 253, kTwo32 + 265, kTwo32 + 267, kTwo32 + 273};

// Up to `size` bytes at `data` as a little-endian number; missing bytes are
// zero.
template <typename T>
T LoadGroup(const unsigned char* data, size_t available, size_t size) {
  T value = 0;
  // The `i < available` bound stops reads at the end of the input, so a short last group has zero
  // high bytes: the lone byte 0x61 loads as 0x0061.
  for (size_t i = 0; i < size && i < available; ++i)
    value |= static_cast<T>(data[i]) << (8 * i);
  return value;
}

// The prime block hash of one whole block: `kGroups` little-endian groups,
// unrolled.
template <typename T, size_t kGroupBytes, size_t kGroups>
T WholeBlock(const char* data, T h, const T (&primes)[16]) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  for (size_t i = 0; i < kGroups; ++i) {
    T v = 0;
    for (size_t j = 0; j < kGroupBytes; ++j)
      v |= static_cast<T>(bytes[kGroupBytes * i + j]) << (8 * j);
    // Within one block i stays below kGroups (12 / 2 = 6 and 24 / 4 = 6), so primes[i] and
    // primes[i + 8] equal the reference's i % 16 and (i + 8) % 16 without the modulus.
    h = (h * primes[i]) ^ (v * primes[i + 8]);
  }
  return h;
}

}  // namespace

uint32_t Hash32StringWithSeedReferenceImplementation(const char* data,
                                                     size_t length,
                                                     uint32_t seed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  uint32_t h = seed;
  // The test 2 * i < length makes a trailing odd byte one more group: length 5 runs groups at 0, 2
  // and 4. Length 0 runs none and returns the seed.
  for (size_t i = 0; 2 * i < length; ++i) {
    const uint32_t v = LoadGroup<uint32_t>(bytes + 2 * i, length - 2 * i, 2);
    h = (h * kPrimes32[i % 16]) ^ (v * kPrimes32[(i + 8) % 16]);
  }
  return h;
}

uint64_t Hash64StringWithSeedReferenceImplementation(const char* data,
                                                     size_t length,
                                                     uint64_t seed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  uint64_t h = seed;
  for (size_t i = 0; 4 * i < length; ++i) {
    const uint64_t v = LoadGroup<uint64_t>(bytes + 4 * i, length - 4 * i, 4);
    h = (h * kPrimes64[i % 16]) ^ (v * kPrimes64[(i + 8) % 16]);
  }
  return h;
}

uint32_t Hash32StringWithSeed(const char* data, size_t length, uint32_t seed) {
  uint32_t a = kInitial32;
  uint32_t b = kInitial32;
  uint32_t c = seed;
  // Empty input returns the seed without any mix, whereas every nonempty input ends with one mixed
  // block.
  if (length == 0) return c;
  // The last block, whole or not, always takes the remainder road; for a whole
  // block it is the same.
  while (length > kBlock32) {
    // Each block's prime hash is seeded with c, which is the seed for the first block and
    // afterwards the c the previous mix produced; this chains the blocks.
    a = WholeBlock<uint32_t, 2, kBlock32 / 2>(data, c, kPrimes32);
    util_hash::JenkinsMix32(a, b, c);
    data += kBlock32;
    length -= kBlock32;
  }
  a = Hash32StringWithSeedReferenceImplementation(data, length, c);
  util_hash::JenkinsMix32(a, b, c);
  return c;
}

uint64_t Hash64StringWithSeed(const char* data, size_t length, uint64_t seed) {
  uint64_t a = kInitial64;
  uint64_t b = kInitial64;
  uint64_t c = seed;
  if (length == 0) return c;
  // Same steps as the 32-bit loop, with 24-byte blocks of 4-byte groups.
  while (length > kBlock64) {
    a = WholeBlock<uint64_t, 4, kBlock64 / 4>(data, c, kPrimes64);
    util_hash::JenkinsMix64(a, b, c);
    data += kBlock64;
    length -= kBlock64;
  }
  a = Hash64StringWithSeedReferenceImplementation(data, length, c);
  util_hash::JenkinsMix64(a, b, c);
  return c;
}
