/*
 * Computes a 64-bit fingerprint by length class. Up to 32 bytes it uses a seeded Murmur hash with
 * the first and last words. From 33 to 64 bytes it uses a fixed mix of overlapping words. Beyond
 * that, a seven-word state is seeded from the first word and the final 64 bytes, then stepped once
 * per 64-byte block from the front. The cord overload feeds that same state from the cord's
 * pieces, reading the first word and the tail separately, and every path ends in Final.
 */
#include "util/hash/fingerprint2011.h"

#include <algorithm>

#include "absl/numeric/bits.h"
#include "compat/absl_adapters/endian.h"
#include "strings/cord_reader.h"
#include "util/hash/murmur.h"

namespace {

constexpr uint64_t kK0 = 0xa5b85c5e198ed849ULL;
constexpr uint64_t kK1 = 0x8d58ac26afe12e47ULL;
constexpr uint64_t kK2 = 0xc47b6e9e3a970ed3ULL;
constexpr uint64_t kMix = 0x9ddfea08eb382d69ULL;
constexpr uint64_t kShortSeed = 0xec9b9ee68cf8f8ddULL;
constexpr uint64_t kCatMul = 0x0228876a7198b743ULL;

uint64_t W(const char* p) { return absl_adapters::LoadLittleEndian64(p); }

uint64_t Rotl(uint64_t x, int k) { return absl::rotl(x, k); }

uint64_t Mix(uint64_t p, uint64_t q) {
  uint64_t t = (p + q) * kMix;
  t = ((t >> 46) ^ t ^ q) * kMix;
  return (t ^ (t >> 47)) * kMix;
}

// The final mix; moves 0 and 1 out of the way.
uint64_t Final(uint64_t u, uint64_t v, uint64_t h) {
  uint64_t r = Mix(u, v + h);
  // Unsigned wrap sends 0 to 2^64 - 2 and 1 to 2^64 - 1, so each of those two outputs has two
  // sources.
  if (r < 2) r -= 2;
  return r;
}

uint64_t UpTo32(const char* s, size_t n) {
  const uint64_t murmur = util_hash::MurmurHash64WithSeed(s, n, kShortSeed);
  // No whole word fits, so both word slots take kK0 and the Murmur value alone carries the bytes.
  if (n < 8) return Final(kK0, kK0, murmur);
  if (n == 8) return Final(W(s), kK0, murmur);
  // For 9 to 32 bytes the two words may overlap: with n = 12 they cover bytes 0-7 and bytes 4-11.
  return Final(W(s), W(s + n - 8), murmur);
}

uint64_t From33To64(const char* s, size_t n) {
  const uint64_t first = W(s);
  const uint64_t last = W(s + n - 8);
  uint64_t a = (W(s + n - 16) + n) * kK0 + first;
  const uint64_t t1 = Rotl(a + W(s + 24), 12);
  uint64_t t2 = Rotl(a, 27);
  a += W(s + 8);
  uint64_t t3 = Rotl(a, 57);
  a += W(s + 16);
  uint64_t b = W(s + 16) + W(s + n - 32);
  t2 += t1;
  const uint64_t t4 = Rotl(b + last, 12);
  t3 += t2;
  const uint64_t t5 = Rotl(b, 27);
  b += W(s + n - 24);
  const uint64_t t6 = Rotl(b, 57);
  b += W(s + n - 16);
  uint64_t d = b + last;
  b = Rotl(b, 33);
  const uint64_t e = (t5 + W(s + 24) + t4 + t6 + b + a) * kK2;
  a = Rotl(a, 33) + t3;
  d = (d + a) * kK0 + e;
  const uint64_t g = ((d >> 47) ^ d) * kK0 + a;
  return Final(first, last, ((g >> 47) ^ g) * kK2);
}

// Inputs above 64 bytes: a state seeded from the first word and the last 64
// bytes, then one round per 64-byte block from the front. The last 64 bytes
// (whole or not) are never a block of their own.
class LongFingerprint {
 public:
  // `tail` holds the last 64 of the `n` bytes.
  LongFingerprint(uint64_t first, const char* tail, size_t n)
      : first_(first), last_(W(tail + 56)) {
    x_ = W(tail + 48);
    y_ = x_ ^ kK1;
    uint64_t z = W(tail + 8);
    const uint64_t q = W(tail + 24);
    // The length enters the state here and again in r, so it counts even when the first word and
    // tail are shared.
    const uint64_t p = W(tail) + n;
    a_ = p + y_ + q;
    c_ = p + z + W(tail + 16);
    uint64_t mm = c_;
    c_ += q;
    a_ = Rotl(a_, 13);
    z ^= kK0;
    mm = Rotl(mm, 41);
    a_ += p + mm;
    const uint64_t r = n * kK1 + W(tail + 32);
    const uint64_t f = Rotl(kK0 + last_ + r, 13);
    x_ += W(tail + 40) + r;
    u_ = Rotl(x_, 41);
    x_ += last_;
    u_ += r;
    v_ = ((a_ >> 47) ^ a_) * kK1 + z;
    w_ = Rotl(first_ + v_, 25) * kK1;
    u_ += f;
    y_ = Rotl(y_, 31) * kK1;
  }

  // The offset below which the 64-byte blocks lie.
  static size_t BlocksEnd(size_t n) { return (n - 1) & ~size_t{63}; }

  // The order of these updates matters, because each line reads values that the lines above it
  // have just changed.
  void Block(const char* s) {
    const uint64_t t = v_;
    w_ = Rotl(w_ + y_ + c_ + W(s + 16), 27) * kK1;
    y_ = Rotl(y_ + a_ + W(s + 48), 22) * kK1;
    v_ = w_ ^ u_;
    w_ = Rotl(t ^ x_, 31);
    a_ = a_ * kK1 + W(s);
    y_ ^= c_;
    x_ = Rotl(x_ + a_ + W(s + 24) + v_, 13);
    const uint64_t g = W(s + 16) + W(s + 8) + a_;
    c_ = g + W(s + 24);
    a_ += Rotl(g, 41) + x_;
    u_ += w_ + W(s + 32);
    const uint64_t h = Rotl(u_ + W(s + 56) + y_, 13);
    const uint64_t k = W(s + 48) + W(s + 40) + u_;
    x_ = k + W(s + 56);
    u_ += Rotl(k, 41) + h;
  }

  uint64_t Finish() const {
    const uint64_t d = Mix(x_, c_);
    const uint64_t e = ((y_ >> 47) ^ y_) * kK1 + v_ + d;
    const uint64_t f2 = Mix(u_, a_);
    return Final(first_, last_, Mix(w_ + f2, e));
  }

 private:
  const uint64_t first_;
  const uint64_t last_;
  uint64_t a_, c_, u_, v_, w_, x_, y_;
};

}  // namespace

uint64_t Fingerprint2011(const char* data, size_t length) {
  if (length <= 32) return UpTo32(data, length);
  if (length <= 64) return From33To64(data, length);
  // The tail may overlap the blocks. With n = 100, the one block is bytes 0-63 and the tail is
  // bytes 36-99.
  LongFingerprint state(W(data), data + length - 64, length);
  // BlocksEnd(128) is 64, so 128 bytes still give one block, with the tail covering bytes 64-127.
  const size_t end = LongFingerprint::BlocksEnd(length);
  for (size_t offset = 0; offset < end; offset += 64)
    state.Block(data + offset);
  return state.Finish();
}

uint64_t Fingerprint2011(const absl::Cord& cord) {
  if (const absl::optional<absl::string_view> flat = cord.TryFlat()) {
    return Fingerprint2011(flat->data(), flat->size());  // Already contiguous.
  }
  const size_t length = cord.size();
  // A short cord is copied out whole, at most 64 bytes, and hashed by the flat overload.
  if (length <= 64) {
    char copy[64];
    CordReader(cord).ReadN(length, copy);
    return Fingerprint2011(copy, length);
  }
  CordReader ends(cord);
  uint64_t first = 0;
  ends.Read64(&first);
  // The reader rewinds because, for n = 65, the tail starts at byte 1, inside the word just read.
  ends.Reset(cord);  // The last 64 bytes may overlap the first 8.
  ends.Skip(length - 64);
  char tail[64];
  ends.ReadN(64, tail);
  LongFingerprint state(first, tail, length);

  // The blocks from the front: in place while they lie within a chunk, copied
  // where one straddles two.
  CordReader blocks(cord);
  const size_t end = LongFingerprint::BlocksEnd(length);
  for (size_t offset = 0; offset < end;) {
    const absl::string_view chunk = blocks.Peek();
    // end - offset stays a positive multiple of 64 in this loop, so in_place is 0 only when the
    // peeked piece holds under 64 bytes. In that case one block is gathered across pieces.
    const size_t in_place = std::min(chunk.size(), end - offset) / 64 * 64;
    if (in_place > 0) {
      for (size_t i = 0; i < in_place; i += 64) state.Block(chunk.data() + i);
      blocks.Skip(in_place);
      offset += in_place;
    } else {
      char block[64];
      blocks.ReadNSlowPath(64, block);
      state.Block(block);
      offset += 64;
    }
  }
  return state.Finish();
}

// a and b take different multipliers before the sum, then the high bits of the complement are
// added back in.
uint64_t FingerprintCat2011(uint64_t a, uint64_t b) {
  const uint64_t x = a * util_hash::murmur_internal::kMul + b * kCatMul;
  return x + (~x >> 47);
}
