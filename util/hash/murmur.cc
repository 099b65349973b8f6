/*
 * Hashes bytes in Murmur style. The seed is xored with the scaled length, each 8-byte word is
 * mixed in, a last partial word is packed little-endian, and Finish closes. The 128-bit form runs
 * the same chain in high while low collects each state. MurmurCat runs the 64-bit chain over
 * pieces, holding an unfinished word between Append calls.
 */
#include "util/hash/murmur.h"

#include <algorithm>

#include "absl/log/check.h"
#include "compat/absl_adapters/endian.h"

namespace util_hash {
namespace {

using murmur_internal::kMul;

// One 8-byte word mixed into the hash.
uint64_t MixWord(uint64_t hash, uint64_t word) {
  word *= kMul;
  word ^= word >> 47;
  word *= kMul;
  return (hash ^ word) * kMul;
}

// The closing steps.
uint64_t Finish(uint64_t hash) {
  hash ^= hash >> 47;
  hash *= kMul;
  return hash ^ (hash >> 47);
}

// Up to 8 bytes as a little-endian number.
uint64_t LoadPartial(const char* data, size_t length) {
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i)
    value |= uint64_t{static_cast<unsigned char>(data[i])} << (8 * i);
  return value;
}

}  // namespace

uint64_t MurmurHash64WithSeed(const char* data, size_t length, uint64_t seed) {
  uint64_t hash = seed ^ (length * kMul);
  const size_t words = length / 8;
  for (size_t i = 0; i < words; ++i)
    hash = MixWord(hash, absl_adapters::LoadLittleEndian64(data + 8 * i));
  const size_t rest = length % 8;
  if (rest != 0) hash = (hash ^ LoadPartial(data + 8 * words, rest)) * kMul;
  return Finish(hash);
}

absl::uint128 MurmurHash128WithSeed(const char* data, size_t length,
                                    absl::uint128 seed) {
  constexpr uint64_t kGolden = 0x9e3779b97f4a7835ULL;
  uint64_t high = absl::Uint128High64(seed) ^ (length * kMul);
  uint64_t low = absl::Uint128Low64(seed);
  const size_t words = length / 8;
  for (size_t i = 0; i < words; ++i) {
    high = MixWord(high, absl_adapters::LoadLittleEndian64(data + 8 * i));
    low ^= high;
  }
  const size_t rest = length % 8;
  if (rest != 0) {
    high = (high ^ LoadPartial(data + 8 * words, rest)) * kMul;
    low ^= high;
  }
  const uint64_t c = (high ^ (high >> 47)) * kMul;
  // result_low is Finish(high), so the low half equals MurmurHash64WithSeed seeded with the seed's
  // high word.
  const uint64_t result_low = c ^ (c >> 47);
  const uint64_t e = (low ^ c) * kGolden;
  const uint64_t result_high = (e ^ (e >> 47)) * kGolden;
  return absl::MakeUint128(result_high, result_low);
}

void MurmurCat::Init(uint64_t seed, size_t total_length) {
  // The length is mixed in before any byte, so it has to be known up front.
  hash_ = seed ^ (total_length * kMul);
  pending_ = 0;
  pending_bytes_ = 0;
}

void MurmurCat::Append(const char* data, size_t length) {
  if (pending_bytes_ > 0) {
    const size_t fill = std::min<size_t>(8 - pending_bytes_, length);
    // Shifting by the bytes already held puts the new ones after them, so a word split over calls
    // is assembled as if it had been read in one piece.
    pending_ |= LoadPartial(data, fill) << (8 * pending_bytes_);
    pending_bytes_ += static_cast<unsigned>(fill);
    data += fill;
    length -= fill;
    if (pending_bytes_ < 8) return;
    hash_ = MixWord(hash_, pending_);
    pending_ = 0;
    pending_bytes_ = 0;
  }
  const size_t words = length / 8;
  for (size_t i = 0; i < words; ++i)
    hash_ = MixWord(hash_, absl_adapters::LoadLittleEndian64(data + 8 * i));
  pending_bytes_ = static_cast<unsigned>(length % 8);
  // pending_ holds only its pending_bytes_ low bytes; the rest stay zero for the next Append to OR
  // into.
  pending_ = LoadPartial(data + 8 * words, pending_bytes_);
}

void MurmurCat::AppendAligned(const uint64_t* words, size_t count) {
  // Words are mixed as given, so a half-filled pending word would end up after them.
  DCHECK_EQ(pending_bytes_, 0u);
  for (size_t i = 0; i < count; ++i) hash_ = MixWord(hash_, words[i]);
}

uint64_t MurmurCat::GetHash() const {
  // This is the same tail step as MurmurHash64WithSeed, but it leaves the state unchanged, so more
  // Appends may follow.
  const uint64_t hash = pending_bytes_ > 0 ? (hash_ ^ pending_) * kMul : hash_;
  return Finish(hash);
}

}  // namespace util_hash
