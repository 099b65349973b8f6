// Loads of little-endian integers from unaligned bytes, as abseil's own hashing
// and cords do them. abseil keeps them in an internal header; this file is the
// one place that includes it (endian_test.cc checks the byte order). Inline:
// hashes call them per word.

#ifndef COMPAT_ABSL_ADAPTERS_ENDIAN_H_
#define COMPAT_ABSL_ADAPTERS_ENDIAN_H_

#include <cstdint>

#include "absl/base/internal/endian.h"

namespace absl_adapters {

// The 4 or 8 bytes at `bytes`, least significant first, at any alignment.
inline uint32_t LoadLittleEndian32(const void* bytes) {
  return absl::little_endian::Load32(bytes);
}
inline uint64_t LoadLittleEndian64(const void* bytes) {
  return absl::little_endian::Load64(bytes);
}

}  // namespace absl_adapters

#endif  // COMPAT_ABSL_ADAPTERS_ENDIAN_H_
