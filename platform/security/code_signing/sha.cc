/*
 * Computes SHA-1 and SHA-256 digests and converts bytes to and from hex. Each hash keeps its
 * chaining state, a 64-byte block buffer, a count of bytes used in it and the total length. Update
 * feeds data through Absorb, which calls Compress on every full block. Final calls Pad to append
 * the end marker and the bit length, compresses the last block or blocks and writes the state out
 * big-endian. Sha1Of and Sha256Of do the whole sequence on one string.
 */
#include "platform/security/code_signing/sha.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Every caller passes a count of 1 to 31. A count of 0 would shift by 32, which is undefined for a
// 32-bit value.
constexpr uint32_t RotateLeft(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}
constexpr uint32_t RotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// Reads four bytes, most significant first, so the result does not depend on the machine's byte
// order.
uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreBigEndian32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The Merkle-Damgard framing both hashes share: buffer input into 64-byte
// blocks, and at the end append 0x80, zeros and the bit length.
template <typename Hash>
void Absorb(Hash& hash, uint8_t* block, size_t& used, uint64_t& length,
            const void* data, size_t size) {
  // `length` counts bytes over all calls, and `used` carries a partial block from one call to the
  // next.
  const auto* bytes = static_cast<const uint8_t*>(data);
  length += size;
  while (size > 0) {
    // Fills the block only up to 64 bytes. For example, with 60 bytes held and 10 new ones, 4
    // complete the block and are compressed, and the other 6 start the next block.
    const size_t take = std::min(size, size_t{64} - used);
    std::memcpy(block + used, bytes, take);
    used += take;
    bytes += take;
    size -= take;
    // The counter returns to 0 after each compression, so it is always below 64 between calls.
    if (used == 64) {
      hash(block);
      used = 0;
    }
  }
}

template <typename Hash>
void Pad(Hash& hash, uint8_t* block, size_t used, uint64_t length) {
  // `used` is below 64 on entry, so the 0x80 marker always fits in the current block.
  block[used++] = 0x80;
  // The last 8 bytes must hold the length. With 56 bytes held, the marker makes 57, so this block
  // is zero-filled and compressed and the length goes into a new block. With 55 bytes held,
  // everything fits in one block.
  if (used > 56) {
    std::memset(block + used, 0, 64 - used);
    hash(block);
    used = 0;
  }
  std::memset(block + used, 0, 56 - used);
  // The length field is in bits, written as two big-endian halves in bytes 56 to 63.
  const uint64_t bits = length * 8;
  StoreBigEndian32(static_cast<uint32_t>(bits >> 32), block + 56);
  StoreBigEndian32(static_cast<uint32_t>(bits), block + 60);
  hash(block);
}

constexpr uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

}  // namespace

Sha1::Sha1()
    : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0} {}

void Sha1::Compress(const uint8_t* block) {
  uint32_t w[80];
  // The first 16 words come from the block. Each later word is the XOR of four earlier ones
  // rotated left by one, giving 80 words.
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian32(block + 4 * i);
  for (int i = 16; i < 80; ++i) {
    w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3],
           e = state_[4];
  // 80 rounds in four groups of 20. Each group has its own mixing function of b, c and d and its
  // own added constant.
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    // Each round's sum wraps modulo 2^32 through unsigned arithmetic.
    const uint32_t t = RotateLeft(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = t;
  }
  // The round results are added to the chaining state, not stored over it, so each block's output
  // depends on every earlier block.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void Sha1::Update(const void* data, size_t size) {
  auto compress = [this](const uint8_t* block) { Compress(block); };
  Absorb(compress, block_, block_used_, length_, data, size);
}

Sha1::Digest Sha1::Final() {
  auto compress = [this](const uint8_t* block) { Compress(block); };
  Pad(compress, block_, block_used_, length_);
  Digest digest;
  for (int i = 0; i < 5; ++i) StoreBigEndian32(state_[i], &digest[4 * i]);
  return digest;
}

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Compress(const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian32(block + 4 * i);
  // Words 16 to 63 mix earlier words with two shift-and-rotate functions, all sums wrapping modulo
  // 2^32.
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^
                        (w[i - 15] >> 3);
    const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^
                        (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3],
           e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  // 64 rounds, each using one entry of the round table and one schedule word.
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 =
        RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    const uint32_t choose = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + choose + kSha256RoundConstants[i] + w[i];
    const uint32_t s0 =
        RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::Update(const void* data, size_t size) {
  auto compress = [this](const uint8_t* block) { Compress(block); };
  Absorb(compress, block_, block_used_, length_, data, size);
}

Sha256::Digest Sha256::Final() {
  auto compress = [this](const uint8_t* block) { Compress(block); };
  Pad(compress, block_, block_used_, length_);
  Digest digest;
  for (int i = 0; i < 8; ++i) StoreBigEndian32(state_[i], &digest[4 * i]);
  return digest;
}

Sha1::Digest Sha1Of(std::string_view data) {
  Sha1 sha;
  sha.Update(data);
  return sha.Final();
}

Sha256::Digest Sha256Of(std::string_view data) {
  Sha256 sha;
  sha.Update(data);
  return sha.Final();
}

// Two lower-case digits per byte, high nibble first. For example, 0x3c gives "3c", so the output
// is always twice the input length.
std::string HexEncode(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[data[i] >> 4]);
    hex.push_back(kDigits[data[i] & 0xf]);
  }
  return hex;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool HexDecode(std::string_view hex, std::string* bytes) {
  // An odd length fails before `*bytes` is touched.
  if (hex.size() % 2 != 0) return false;
  // From here on `*bytes` is overwritten. If a bad digit appears later, it holds the pairs decoded
  // so far.
  bytes->clear();
  bytes->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    // Either case of letter is accepted. For example, "0aF1" decodes to the bytes 0x0a and 0xf1.
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

}  // namespace platform
