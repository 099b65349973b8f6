/*
 * Checks the bit helpers against a plain bytewise count, against hand-worked capped distances, and
 * at values on each side of powers of two up to the 128-bit maximum.
 */
#include "util/bits.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace {

TEST(BitsTest, CountMatchesBytewiseCount) {
  std::string bytes;
  // 37 bytes are four whole words plus five, so the lengths 0 to 37 reach every tail length in
  // both loops of Count.
  for (int i = 0; i < 37; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  for (int n = 0; n <= static_cast<int>(bytes.size()); ++n) {
    int expected = 0;
    for (int i = 0; i < n; ++i)
      expected += __builtin_popcount(static_cast<uint8_t>(bytes[i]));
    // Shifted by one byte too, so the eight-byte blocks are unaligned.
    EXPECT_EQ(Bits::Count(bytes.data(), n), expected) << n;
  }
  EXPECT_EQ(
      Bits::Count(bytes.data() + 1, 16),
      Bits::Count(bytes.data() + 1, 8) + Bits::Count(bytes.data() + 9, 8));
  EXPECT_EQ(Bits::Count(bytes.data(), -5), 0);
}

TEST(BitsTest, CappedDifference) {
  struct Case {
    std::string a, b;
    int cap;
    int expected;
  };
  // The first byte differs from zero in 3 bits and each 0xff byte in 8, so the full distance is 3
  // + 8 + 8 = 19. A cap of 2 stops at 3, while a cap of 3 lets the second byte in for 11.
  const Case cases[] = {
      {"\x07\xff\xff", std::string("\x00\x00\x00", 3), 0,
       3},  // Over the cap after the first byte: stop there.
      {"\x07\xff\xff", std::string("\x00\x00\x00", 3), 2, 3},
      {"\x07\xff\xff", std::string("\x00\x00\x00", 3), 3,
       11},  // Still at the cap: the next byte is counted.
      {"\x07\xff\xff", std::string("\x00\x00\x00", 3), 100, 19},
      {"abc", "abc", 0, 0},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits::CappedDifference(c.a.data(), c.b.data(),
                                     static_cast<int>(c.a.size()), c.cap),
              c.expected)
        << "cap " << c.cap;
  }
}

TEST(BitsTest, Log2Ceiling) {
  const struct {
    uint64_t v;
    int expected;
  } cases[] = {{0, -1},
               {1, 0},
               {2, 1},
               {3, 2},
               {4, 2},
               {5, 3},
               {0x80000000u, 31},
               {0x80000001u, 32},
               {0xffffffffu, 32}};
  for (const auto& c : cases) {
    // Only values that fit in 32 bits go through the 32-bit form.
    if (c.v <= 0xffffffffu) {
      EXPECT_EQ(Bits::Log2Ceiling(static_cast<uint32_t>(c.v)), c.expected)
          << c.v;
    }
    EXPECT_EQ(Bits::Log2Ceiling64(c.v), c.expected) << c.v;
    EXPECT_EQ(Bits::Log2Ceiling128(c.v), c.expected) << c.v;
  }
  EXPECT_EQ(Bits::Log2Ceiling64(uint64_t{1} << 63), 63);
  EXPECT_EQ(Bits::Log2Ceiling64((uint64_t{1} << 63) + 1), 64);
  EXPECT_EQ(Bits::Log2Ceiling64(~uint64_t{0}), 64);

  const absl::uint128 two_64 = absl::MakeUint128(1, 0);
  EXPECT_EQ(Bits::Log2Ceiling128(two_64), 64);
  EXPECT_EQ(Bits::Log2Ceiling128(two_64 + 1), 65);
  // 2^64 - 1 has a zero high word, so it takes the 64-bit path and gives 64. 2^64 + 1 gives 64 + 0
  // + 1 = 65.
  EXPECT_EQ(Bits::Log2Ceiling128(two_64 - 1), 64);
  EXPECT_EQ(Bits::Log2Ceiling128(absl::MakeUint128(uint64_t{1} << 63, 0)), 127);
  EXPECT_EQ(Bits::Log2Ceiling128(absl::Uint128Max()), 128);
}

}  // namespace
