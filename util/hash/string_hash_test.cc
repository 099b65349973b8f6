/*
 * Checks the string hashes, the two-part fingerprint and the Hasher32 and Hasher64 streaming
 * hashers. The tests cover fixed answers at block boundaries, worked values of the prime block
 * hash, agreement of the two fingerprint implementations, and streaming in random pieces against
 * the one-shot hashes. They also cover Reset, ResultNonReserved's folding of the top value, and
 * the failure of AddString after Result. All hashes here return their seed for empty input, which
 * several cases rely on to get exact values.
 */
#include "util/hash/string_hash.h"

#include <cstdint>
#include <string>

#include "absl/random/random.h"
#include "gtest/gtest.h"
#include "util/hash/hasher.h"
#include "util/hash/test_bytes.h"
#include "util/hash/two_part_fingerprint.h"

namespace {

using util_hash_testing::PatternBytes;

TEST(StringHashTest, KnownAnswers) {
  EXPECT_EQ(Hash32StringWithSeed("abc", 3, 0), 0x8225abbdu);
  EXPECT_EQ(Hash32StringWithSeed("", 0, 7), 7u);
  EXPECT_EQ(Hash64StringWithSeed("abc", 3, 0), 0x878943f33b5731eau);
  EXPECT_EQ(Hash64StringWithSeed("", 0, 7), 7u);
  // Each half of the empty fingerprint is its seed, 0xabc high and 0xdef low, and the combined
  // value is far above 1, so it is not replaced.
  EXPECT_EQ(FingerprintReferenceImplementation("", 0), 0x00000abc00000defu);
  EXPECT_EQ(FingerprintReferenceImplementation("abc", 3), 0x01bdcaf41a9dbe85u);
}

// 12 (24) bytes take the remainder road alone; 13 (25) bytes a block and a
// remainder.
TEST(StringHashTest, BlockBoundariesOnPatternBytes) {
  struct Case {
    size_t length;
    uint32_t hash32;
    uint64_t hash64;
    uint64_t fingerprint;
  };
  const Case kCases[] = {
      {12, 0x1eb7b124u, 0x74638236c0e47bccu, 0xd18bacba2d22615fu},
      {13, 0x46de878eu, 0x507b5d39f56507a1u, 0x9eabb52a77a61f30u},
      {24, 0xf6e71bc7u, 0x0e2a75469b4a6014u, 0xa7955bf3153a798fu},
      {25, 0x7fe37e6du, 0x47755bfa016cc504u, 0x4305bc45869d3625u},
  };
  for (const Case& c : kCases) {
    const std::string bytes = PatternBytes(c.length);
    EXPECT_EQ(Hash32StringWithSeed(bytes.data(), bytes.size(), 0), c.hash32)
        << "length " << c.length;
    EXPECT_EQ(Hash64StringWithSeed(bytes.data(), bytes.size(), 0), c.hash64)
        << "length " << c.length;
    EXPECT_EQ(FingerprintReferenceImplementation(bytes.data(), bytes.size()),
              c.fingerprint)
        << "length " << c.length;
  }
}

TEST(StringHashTest, PrimeBlockHashFoldsLittleEndianGroups) {
  // One pair: h = seed * 65537 ^ 0x6261 * 65587 (the ninth prime), in 32 bits;
  // a lone byte has a zero high byte.
  EXPECT_EQ(Hash32StringWithSeedReferenceImplementation("ab", 2, 3),
            (3u * 65537u) ^ (0x6261u * 65587u));
  EXPECT_EQ(Hash32StringWithSeedReferenceImplementation("a", 1, 3),
            (3u * 65537u) ^ (0x61u * 65587u));
  const uint64_t p0 = (uint64_t{1} << 32) + 15;
  const uint64_t p8 = (uint64_t{1} << 32) + 201;
  // Three bytes form a single 4-byte group, 0x636261 with 'a' lowest, so one step with the first
  // and ninth 64-bit primes gives the hash.
  EXPECT_EQ(Hash64StringWithSeedReferenceImplementation("abc", 3, 3),
            (3 * p0) ^ (0x636261 * p8));
  // No group is read, so the seed 9 comes back unchanged.
  EXPECT_EQ(Hash32StringWithSeedReferenceImplementation("", 0, 9), 9u);
}

TEST(StringHashTest, TwoPartFingerprintImplementationsAgree) {
  for (size_t length = 0; length < 100; ++length) {
    const std::string bytes = PatternBytes(length);
    // Lengths 0 to 99 cover the empty input, remainders of every size, and up to eight whole
    // 12-byte blocks before the remainder.
    EXPECT_EQ(FingerprintInterleavedImplementation(bytes.data(), bytes.size()),
              FingerprintReferenceImplementation(bytes.data(), bytes.size()))
        << "length " << length;
  }
}

// Feeds `bytes` to `hasher` in random pieces.
template <typename Hasher>
void AddInRandomPieces(const std::string& bytes, absl::BitGen& gen,
                       Hasher& hasher) {
  for (size_t at = 0; at < bytes.size();) {
    // Zero-byte pieces occur, so AddString of nothing must leave the hash unchanged; pieces stay
    // under 30 bytes, so the cast to uint32_t loses nothing.
    const size_t n =
        std::min(bytes.size() - at, absl::Uniform<size_t>(gen, 0, 30));
    hasher.AddString(bytes.data() + at, static_cast<uint32_t>(n));
    at += n;
  }
}

TEST(HasherTest, RandomSplitsGiveTheOneShotHash) {
  absl::BitGen gen;
  for (int round = 0; round < 300; ++round) {
    const std::string bytes = PatternBytes(absl::Uniform<size_t>(gen, 0, 120));
    const uint32_t seed32 = absl::Uniform<uint32_t>(gen);
    const uint64_t seed64 = absl::Uniform<uint64_t>(gen);
    Hasher32 hasher32(seed32);
    AddInRandomPieces(bytes, gen, hasher32);
    EXPECT_EQ(hasher32.Result(),
              Hash32StringWithSeed(bytes.data(), bytes.size(), seed32));
    EXPECT_EQ(
        hasher32.Result(),
        Hash32StringWithSeed(bytes.data(), bytes.size(), seed32));  // Stable.
    Hasher64 hasher64(seed64);
    AddInRandomPieces(bytes, gen, hasher64);
    EXPECT_EQ(hasher64.Result(),
              Hash64StringWithSeed(bytes.data(), bytes.size(), seed64));
  }
}

TEST(HasherTest, ResetStartsAfresh) {
  const std::string bytes = PatternBytes(40);
  Hasher32 hasher32(1);
  // Result is called before Reset, and AddString after Result dies (see the death test), so Reset
  // must allow AddString again as well as forget the bytes and seed.
  hasher32.AddString("leftover bytes", 14);
  hasher32.Result();
  hasher32.Reset(2);
  hasher32.AddString(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(hasher32.Result(),
            Hash32StringWithSeed(bytes.data(), bytes.size(), 2));
  Hasher64 hasher64(1);
  hasher64.AddString("leftover", 8);  // Buffered, not yet a block.
  hasher64.Reset(2);
  hasher64.AddString(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(hasher64.Result(),
            Hash64StringWithSeed(bytes.data(), bytes.size(), 2));
}

TEST(HasherTest, ResultNonReservedFoldsTheTopTwoValues) {
  // The hash of the empty input is its seed, so the seeds give the values
  // directly.
  const struct {
    uint32_t seed;
    uint32_t expected;
  } kCases[] = {{0xffffffffu, 0xfffffffeu},
                {0xfffffffeu, 0xfffffffeu},
                {0xfffffffdu, 0xfffffffdu},
                {0, 0}};
  // Only 0xffffffff changes, to 0xfffffffe; 0xfffffffe itself and every lower value, 0 included,
  // come back as they are, so the two top values share one result.
  for (const auto& c : kCases) {
    Hasher32 hasher(c.seed);
    EXPECT_EQ(hasher.ResultNonReserved(), c.expected);
  }
}

TEST(HasherDeathTest, AddStringAfterResultDies) {
  Hasher32 hasher32;
  hasher32.Result();
  // The message is matched as a regular expression, hence the escaped final dot.
  EXPECT_DEATH(hasher32.AddString("x", 1),
               "Check !done_ failed: Can not call AddString after Result\\.");
  Hasher64 hasher64;
  hasher64.Result();
  EXPECT_DEATH(hasher64.AddString("x", 1),
               "Check !done_ failed: Can not call AddString after Result\\.");
}

}  // namespace
