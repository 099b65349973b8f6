/*
 * Counts one bits a word at a time with a byte loop for the tail, sums bit differences byte by
 * byte until a cap is passed, and derives each ceiling logarithm from the floor given by the
 * leading-zero count, the 32- and 128-bit forms reusing the 64-bit one.
 */
#include "util/bits.h"

#include <bit>
#include <cstring>

namespace {

// The position of the highest one bit: for 5, countl_zero is 61 and 63 - 61 = 2. Callers deal with
// 0 before calling.
int FloorLog2(uint64_t v) { return 63 - std::countl_zero(v); }

}  // namespace

int Bits::Count(const void* p, int n) {
  const auto* bytes = static_cast<const uint8_t*>(p);
  int count = 0;
  int i = 0;
  // Eight bytes per step; memcpy keeps unaligned reads well defined.
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof(word));
    count += std::popcount(word);
  }
  for (; i < n; ++i) count += std::popcount(bytes[i]);
  return count;
}

int Bits::CappedDifference(const void* a, const void* b, int n, int cap) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  int difference = 0;
  for (int i = 0; i < n && difference <= cap; ++i) {
    difference += std::popcount(static_cast<uint8_t>(x[i] ^ y[i]));
  }
  return difference;
}

int Bits::Log2Ceiling(uint32_t v) { return Log2Ceiling64(v); }

int Bits::Log2Ceiling64(uint64_t v) {
  if (v == 0) return -1;
  // v & (v - 1) clears the lowest one bit, so it is zero only for a power of two. For 4 this gives
  // 2 + 0, and for 5 it gives 2 + 1 = 3.
  return FloorLog2(v) + ((v & (v - 1)) != 0 ? 1 : 0);
}

int Bits::Log2Ceiling128(absl::uint128 v) {
  const uint64_t high = absl::Uint128High64(v);
  if (high == 0) return Log2Ceiling64(absl::Uint128Low64(v));
  // Here the top bit lies in the high word. For 2^64 + 1 this gives 64 + 0 + 1 = 65.
  const bool power_of_two = (v & (v - 1)) == 0;
  return 64 + FloorLog2(high) + (power_of_two ? 0 : 1);
}
