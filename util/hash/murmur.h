// MurmurHash64A with a seed: one-shot, incremental, and a 128-bit variant.

#ifndef UTIL_HASH_MURMUR_H_
#define UTIL_HASH_MURMUR_H_

#include <cstddef>
#include <cstdint>

#include "absl/numeric/int128.h"

namespace util_hash {

// The published MurmurHash64A of `length` bytes at `data`.
uint64_t MurmurHash64WithSeed(const char* data, size_t length, uint64_t seed);

// A 128-bit hash whose low half is MurmurHash64WithSeed with the seed's high
// half.
absl::uint128 MurmurHash128WithSeed(const char* data, size_t length,
                                    absl::uint128 seed);

// MurmurHash64A computed over bytes that arrive in pieces. The total length
// must be known up front.
class MurmurCat {
 public:
  MurmurCat() { Init(0, 0); }

  // Starts afresh for a hash of `total_length` bytes.
  void Init(uint64_t seed, size_t total_length);

  void Append(const char* data, size_t length);

  // Mixes in `count` whole 64-bit words. Only while no bytes of a partial word
  // are pending.
  void AppendAligned(const uint64_t* words, size_t count);

  // MurmurHash64WithSeed of everything appended, when that is `total_length`
  // bytes. Leaves the object unchanged.
  uint64_t GetHash() const;

 private:
  uint64_t hash_;
  uint64_t pending_;        // Bytes of an incomplete word, little-endian.
  unsigned pending_bytes_;  // 0 to 7.
};

namespace murmur_internal {

// MurmurHash64A's multiplier, which FingerprintCat2011 shares.
inline constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;

}  // namespace murmur_internal
}  // namespace util_hash

#endif  // UTIL_HASH_MURMUR_H_
