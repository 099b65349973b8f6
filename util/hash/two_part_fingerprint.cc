/*
 * Builds the 64-bit fingerprint from two seeded 32-bit string hashes. It either calls
 * Hash32StringWithSeed twice, or makes one pass in which State32 repeats that hash's block and mix
 * steps for both seeds on each block.
 */
#include "util/hash/two_part_fingerprint.h"

#include "util/hash/jenkins_mix.h"
#include "util/hash/string_hash.h"

namespace {

constexpr uint32_t kHighSeed = 0xabc;
constexpr uint32_t kLowSeed = 0xdef;

// Replaces the values 0 and 1, which callers may use as markers.
constexpr uint64_t kReservedReplacement = 0x130f9bef94a0a928ULL;

uint64_t Combine(uint32_t high, uint32_t low) {
  uint64_t result = (uint64_t{high} << 32) | low;
  // Only results 0 and 1 change: XOR with the constant turns them into two values above 2^60, so 0
  // and 1 never come out.
  if (result < 2) result ^= kReservedReplacement;
  return result;
}

// One Hash32StringWithSeed state.
struct State32 {
  uint32_t a;
  uint32_t b;
  uint32_t c;

  void Block(const char* data, size_t length) {
    a = Hash32StringWithSeedReferenceImplementation(data, length, c);
    util_hash::JenkinsMix32(a, b, c);
  }
};

}  // namespace

uint64_t FingerprintReferenceImplementation(const char* data, size_t length) {
  return Combine(Hash32StringWithSeed(data, length, kHighSeed),
                 Hash32StringWithSeed(data, length, kLowSeed));
}

uint64_t FingerprintInterleavedImplementation(const char* data, size_t length) {
  using util_hash::string_hash_internal::kBlock32;
  using util_hash::string_hash_internal::kInitial32;
  State32 high{kInitial32, kInitial32, kHighSeed};
  State32 low{kInitial32, kInitial32, kLowSeed};
  // Empty input skips every block, so each half stays its seed, as Hash32StringWithSeed returns
  // for empty input.
  if (length > 0) {
    while (length > kBlock32) {
      high.Block(data, kBlock32);
      low.Block(data, kBlock32);
      data += kBlock32;
      length -= kBlock32;
    }
    high.Block(data, length);
    low.Block(data, length);
  }
  return Combine(high.c, low.c);
}
