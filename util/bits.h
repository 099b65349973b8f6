// Small bit helpers: counting one bits, a Hamming distance that stops early
// once past a cap, and the ceiling of a base-2 logarithm.

#ifndef UTIL_BITS_H_
#define UTIL_BITS_H_

#include <cstdint>

#include "absl/numeric/int128.h"

class Bits {
 public:
  // The number of one bits in the `n` bytes at `p`; 0 when `n` is 0 or
  // negative.
  static int Count(const void* p, int n);

  // The number of bits that differ between the `n` bytes at `a` and at `b`,
  // exact when it is at most `cap`. The count is compared with the cap before
  // each byte and the walk stops once it exceeds it, so a larger distance is
  // reported as some value above the cap (at most 8 above).
  static int CappedDifference(const void* a, const void* b, int n, int cap);

  // The smallest k with 2^k >= v: -1 for 0, 0 for 1.
  static int Log2Ceiling(uint32_t v);
  static int Log2Ceiling64(uint64_t v);
  static int Log2Ceiling128(absl::uint128 v);
};

namespace compiler {

// Cache hints (prefetch for writing; prefetch into every cache level). They
// change no result, and on this platform they do nothing.
inline void PrefetchW(const void*) {}
inline void PrefetchT0(const void*) {}

}  // namespace compiler

#endif  // UTIL_BITS_H_
