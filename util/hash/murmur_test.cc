/*
 * Tests the Murmur hashes against fixed values and against each other. It checks the one-shot
 * 64-bit hash at lengths around the 8-byte word, and the 128-bit hash's low half against the
 * 64-bit hash seeded with the seed's high half. It also feeds MurmurCat random or word-aligned
 * pieces and compares the result with the one-shot hash. Every input comes from PatternBytes, so
 * the expected values hold only while that pattern stays as it is.
 */
#include "util/hash/murmur.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/random/random.h"
#include "gtest/gtest.h"
#include "util/hash/test_bytes.h"

namespace {

using util_hash::MurmurCat;
using util_hash::MurmurHash128WithSeed;
using util_hash::MurmurHash64WithSeed;
using util_hash_testing::PatternBytes;

TEST(MurmurTest, KnownAnswers) {
  EXPECT_EQ(MurmurHash64WithSeed("abc", 3, 0), 0x9cc9c33498a95efbu);
  const absl::uint128 wide = MurmurHash128WithSeed("abc", 3, 0);
  EXPECT_EQ(absl::Uint128Low64(wide), 0x9cc9c33498a95efbu);
  EXPECT_EQ(absl::Uint128High64(wide), 0x1c169a389f677ad8u);
}

// Lengths around the word size: tail only, one word, word and tail, two words,
// two words and tail.
TEST(MurmurTest, WordAndTailBoundaries) {
  struct Case {
    size_t length;
    uint64_t expected;
  };
  const Case kCases[] = {
      {1, 0xeff73957675199d4u},  {8, 0xf7b07c9937b469c3u},
      {9, 0x67b2fe24ebcf6f34u},  {16, 0xb75f542ce5e16faau},
      {17, 0x4eb6d236ba5ba4c2u},
  };
  for (const Case& c : kCases) {
    const std::string bytes = PatternBytes(c.length);
    EXPECT_EQ(MurmurHash64WithSeed(bytes.data(), bytes.size(), 0), c.expected)
        << "length " << c.length;
  }
}

TEST(MurmurTest, WideLowHalfIsSixtyFourBitHashWithHighSeed) {
  absl::BitGen gen;
  for (size_t length = 0; length < 40; ++length) {
    const std::string bytes = PatternBytes(length);
    // The high seed is kept apart because the 64-bit side takes it alone; the low 64 bits of the
    // wide seed are random, so the check shows the low half does not depend on them.
    const uint64_t high_seed = absl::Uniform<uint64_t>(gen);
    const absl::uint128 seed =
        absl::MakeUint128(high_seed, absl::Uniform<uint64_t>(gen));
    EXPECT_EQ(absl::Uint128Low64(
                  MurmurHash128WithSeed(bytes.data(), bytes.size(), seed)),
              MurmurHash64WithSeed(bytes.data(), bytes.size(), high_seed));
  }
}

TEST(MurmurCatTest, RandomSplitsGiveTheOneShotHash) {
  absl::BitGen gen;
  MurmurCat cat;
  for (int round = 0; round < 300; ++round) {
    const std::string bytes = PatternBytes(absl::Uniform<size_t>(gen, 0, 100));
    const uint64_t seed = absl::Uniform<uint64_t>(gen);
    // The same object every round: Init must forget the previous round, pending
    // bytes included.
    cat.Init(seed, bytes.size());
    for (size_t at = 0; at < bytes.size();) {
      // Pieces of zero bytes are drawn too, so Append must accept empty input; min keeps the last
      // piece inside the string.
      const size_t n =
          std::min(bytes.size() - at, absl::Uniform<size_t>(gen, 0, 20));
      cat.Append(bytes.data() + at, n);
      at += n;
    }
    EXPECT_EQ(cat.GetHash(),
              MurmurHash64WithSeed(bytes.data(), bytes.size(), seed))
        << "length " << bytes.size();
    EXPECT_EQ(cat.GetHash(), cat.GetHash());
  }
}

TEST(MurmurCatTest, AlignedWordsMixLikeBytes) {
  const std::string bytes = PatternBytes(37);
  std::vector<uint64_t> words(4);
  std::memcpy(words.data(), bytes.data(),
              32);  // This machine is little-endian, as the hash reads words.
  MurmurCat cat;
  cat.Init(5, bytes.size());
  // Two words (16 bytes) go in while nothing is pending; the 3-byte append then leaves 3 pending,
  // and the 18-byte append must finish that word (24), add one more (32) and leave 5 pending, 37
  // in all.
  cat.AppendAligned(words.data(), 2);
  cat.Append(bytes.data() + 16, 3);
  cat.Append(bytes.data() + 19, 18);
  EXPECT_EQ(cat.GetHash(), MurmurHash64WithSeed(bytes.data(), bytes.size(), 5));
}

}  // namespace
