/*
 * Pins the fingerprint to fixed values for short strings and for lengths at each branch boundary.
 * It also checks that the cord overload matches the flat one for whole cords, randomly split
 * cords, one-byte-per-chunk cords and many-node cords.
 */
#include "util/hash/fingerprint2011.h"

#include <cstdint>
#include <string>
#include <vector>

#include "absl/random/random.h"
#include "absl/strings/cord.h"
#include "absl/strings/cord_test_helpers.h"
#include "gtest/gtest.h"
#include "util/hash/test_bytes.h"

namespace {

using util_hash_testing::PatternBytes;

// Fixed expected values keep the output from drifting.
TEST(Fingerprint2011Test, KnownAnswers) {
  EXPECT_EQ(Fingerprint2011("", 0), 0x176e3bc8de21ae68u);
  EXPECT_EQ(Fingerprint2011("abc", 3), 0xe146234512ba711bu);
  EXPECT_EQ(Fingerprint2011("hello world", 11), 0x40c1fa62c93ce854u);
}

// Each length takes a different branch or block count: below 8, 8, up to 32, up
// to 64, one block, two blocks.
TEST(Fingerprint2011Test, EveryBranchOnPatternBytes) {
  struct Case {
    size_t length;
    uint64_t expected;
  };
  // 128 still yields one block, since BlocksEnd(128) is 64; 129 is the first length with two.
  const Case kCases[] = {
      {7, 0xff92652f2630fc98u},   {8, 0xd920aa9df2be6b2au},
      {9, 0x7ed66100e9fd626eu},   {32, 0xa565b66fccf5d8e7u},
      {33, 0x24538bae92d7a161u},  {64, 0x174f979c70462b85u},
      {65, 0x75246d40d6e38f73u},  {128, 0x6857f62c5646bf2au},
      {129, 0x93571780a6ff4ef8u},
  };
  for (const Case& c : kCases) {
    const std::string bytes = PatternBytes(c.length);
    EXPECT_EQ(Fingerprint2011(bytes.data(), bytes.size()), c.expected)
        << "length " << c.length;
  }
}

TEST(Fingerprint2011Test, CatKnownAnswer) {
  EXPECT_EQ(FingerprintCat2011(1, 2), 0xcaf5b6683f03c22fu);
}

// Splits `bytes` into pieces of random sizes, each its own chunk.
absl::Cord Fragmented(const std::string& bytes, absl::BitGen& gen) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < bytes.size();) {
    // Piece sizes from 1 to 80 make some chunks hold a whole 64-byte block and others split one.
    const size_t n =
        std::min(bytes.size() - at, absl::Uniform<size_t>(gen, 1, 80));
    pieces.push_back(bytes.substr(at, n));
    at += n;
  }
  return absl::MakeFragmentedCord(pieces);
}

TEST(Fingerprint2011Test, CordEqualsFlatForEveryLengthAndFragmentation) {
  absl::BitGen gen;
  // Lengths up to 200 reach three blocks, since BlocksEnd(200) is 192.
  for (size_t length = 0; length <= 200; ++length) {
    const std::string bytes = PatternBytes(length);
    const uint64_t flat = Fingerprint2011(bytes.data(), bytes.size());
    EXPECT_EQ(Fingerprint2011(absl::Cord(bytes)), flat) << "length " << length;
    for (int round = 0; round < 4; ++round) {
      EXPECT_EQ(Fingerprint2011(Fragmented(bytes, gen)), flat)
          << "length " << length;
    }
    // One byte per chunk: every word and block straddles chunks.
    std::vector<std::string> single_bytes;
    for (char c : bytes) single_bytes.emplace_back(1, c);
    EXPECT_EQ(Fingerprint2011(absl::MakeFragmentedCord(single_bytes)), flat)
        << "length " << length;
  }
}

TEST(Fingerprint2011Test, LargeCordOfManyNodesEqualsFlat) {
  absl::BitGen gen;
  std::string bytes(100000, '\0');
  for (char& c : bytes)
    c = static_cast<char>(absl::Uniform<unsigned>(gen, 0, 256));
  absl::Cord cord;
  // Each 1000-byte piece is 15 blocks plus 40 bytes. Over the 1562 blocks, the reader therefore
  // alternates between in-place runs and blocks copied across a piece boundary.
  for (size_t at = 0; at < bytes.size(); at += 1000)
    cord.Append(absl::Cord(bytes.substr(at, 1000)));
  EXPECT_EQ(Fingerprint2011(cord), Fingerprint2011(bytes.data(), bytes.size()));
}

}  // namespace
