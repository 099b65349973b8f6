/*
 * Implements the FIPS 202 sponge over KeccakF1600. Write gathers input in buffer_ and xors each
 * full rate-sized block into the first rate/8 lanes before permuting. The first Read pads the
 * pending bytes with the domain byte and a final 0x80, permutes, and copies a rate-sized block of
 * output into the same buffer. Read then hands out bytes and refills the buffer by permuting
 * again. The squeezing_ flag switches the meaning of cursor_ and count_ and the branch Permute
 * takes. Sum reads from a copy, so the sponge can keep absorbing.
 */
#include "sha3/sha3.h"

#include <algorithm>
#include <cstring>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "sha3/keccak_f1600.h"

namespace sha3 {
namespace {

// Byte 0 ends up lowest: bytes 01 02 ... 08 load as 0x0807060504030201.
inline uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void StoreLittleEndian64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Takes the sponge by value and reads exactly N bytes, which for each caller below equals that
// sponge's output size.
template <size_t N>
std::array<uint8_t, N> OneShot(Sha3 sponge, const uint8_t* data, size_t len) {
  std::array<uint8_t, N> digest;
  sponge.Write(data, len);
  sponge.Read(digest.data(), digest.size());
  return digest;
}

}  // namespace

Sha3::Sha3(int rate, uint8_t domain, int output_size)
    : rate_(rate), domain_(domain), output_size_(output_size) {
  // XorIn and CopyOut work in whole lanes, so a rate that is not a multiple of 8 would lose its
  // trailing bytes.
  CHECK(rate > 0 && rate < kBufferSize && rate % 8 == 0)
      << "sha3: bad rate " << rate;
  Reset();
}

Sha3::Sha3(const Sha3& other) { *this = other; }

Sha3& Sha3::operator=(const Sha3& other) {
  if (this == &other) return *this;
  std::memcpy(state_, other.state_, sizeof(state_));
  std::memcpy(buffer_, other.buffer_, sizeof(buffer_));
  // cursor_ points into this object's own buffer, so it is rebased by offset; a copied pointer
  // would read the other sponge's buffer.
  cursor_ = buffer_ + (other.cursor_ - other.buffer_);
  count_ = other.count_;
  rate_ = other.rate_;
  domain_ = other.domain_;
  output_size_ = other.output_size_;
  squeezing_ = other.squeezing_;
  return *this;
}

void Sha3::Reset() {
  std::memset(state_, 0, sizeof(state_));
  std::memset(buffer_, 0, sizeof(buffer_));
  cursor_ = buffer_;
  count_ = 0;
  squeezing_ = 0;
}

// Called with a whole number of lanes (a rate or a full buffer); byte i of the block goes into
// lane i / 8.
void Sha3::XorIn(const uint8_t* data, size_t len) {
  for (size_t i = 0; i < len / 8; ++i)
    state_[i] ^= LoadLittleEndian64(data + 8 * i);
}

void Sha3::CopyOut(uint8_t* out, size_t len) const {
  for (size_t i = 0; i < len / 8; ++i)
    StoreLittleEndian64(out + 8 * i, state_[i]);
}

// When absorbing, count_ equals rate_ here, so the whole buffered block is xored in. When
// squeezing, the next rate_ output bytes are exposed from the buffer's start.
void Sha3::Permute() {
  if (!squeezing_) {
    XorIn(buffer_, count_);
    count_ = 0;
    KeccakF1600(state_);
  } else {
    KeccakF1600(state_);
    CopyOut(buffer_, rate_);
    cursor_ = buffer_;
    count_ = rate_;
  }
}

void Sha3::PadAndPermute(uint8_t padding) {
  // pad10*1 with the domain bits folded into the first padding byte: when only
  // one byte of the block is free, the padding byte and the final 0x80 share
  // it.
  uint8_t* const end = cursor_ + count_;
  *end = padding;
  // With count_ = rate - 1 this zeroes nothing and the 0x80 lands on the padding byte: SHA3-256
  // with 135 bytes buffered gets buffer_[135] = 0x06 ^ 0x80 = 0x86.
  std::memset(end + 1, 0, buffer_ + rate_ - (end + 1));
  buffer_[rate_ - 1] ^= 0x80;
  count_ = rate_;
  Permute();
  squeezing_ = 1;
  // The absorbing Permute above already produced the first output state; copying it avoids a
  // second permutation.
  CopyOut(buffer_, rate_);
  cursor_ = buffer_;
  count_ = rate_;
}

void Sha3::Write(const uint8_t* data, size_t len) {
  if (squeezing_) LOG(FATAL) << "sha3: write to sponge after read";
  const size_t rate = static_cast<size_t>(rate_);
  while (len > 0) {
    // The direct path is taken only with an empty buffer, so input bytes stay in order.
    if (count_ == 0 && len >= rate) {
      // Whole blocks go straight into the lanes.
      XorIn(data, rate);
      KeccakF1600(state_);
      data += rate;
      len -= rate;
      continue;
    }
    const size_t take = std::min(rate - count_, len);
    std::memcpy(cursor_ + count_, data, take);
    count_ += take;
    data += take;
    len -= take;
    // A full buffer is absorbed at once, so count_ stays below the rate between calls and
    // PadAndPermute has a free byte.
    if (count_ == rate) Permute();
  }
}

void Sha3::Read(uint8_t* out, size_t len) {
  if (!squeezing_) PadAndPermute(domain_);
  while (len > 0) {
    // SHA3-256 reading 200 bytes takes 136 from the first block, permutes, then takes 64 from the
    // next.
    const size_t take = std::min<uint64_t>(count_, len);
    std::memcpy(out, cursor_, take);
    cursor_ += take;
    count_ -= take;
    out += take;
    len -= take;
    // Refill as soon as the block is used up, so the buffer never sits empty
    // between calls.
    if (count_ == 0) Permute();
  }
}

void Sha3::Sum(uint8_t* out) const {
  // Read pads and switches to squeezing, after which Write is fatal, so only the copy is read.
  Sha3 copy(*this);
  copy.Read(out, output_size_);
}

// Digest goes after existing contents: a 10-byte vector becomes 42 bytes for SHA3-256.
void Sha3::Sum(std::vector<uint8_t>& out) const {
  const size_t start = out.size();
  out.resize(start + output_size_);
  Sum(out.data() + start);
}

std::vector<uint8_t> Sha3::Sum() const {
  std::vector<uint8_t> out;
  Sum(out);
  return out;
}

// Each rate is 200 minus twice the digest size: 200 - 56 = 144 for SHA3-224.
Sha3 NewSha3_224() { return Sha3(144, 0x06, 28); }
Sha3 NewSha3_256() { return Sha3(136, 0x06, 32); }
Sha3 NewSha3_384() { return Sha3(104, 0x06, 48); }
Sha3 NewSha3_512() { return Sha3(72, 0x06, 64); }
// The output size of 0 makes Sum yield no bytes, so output is taken with Read.
Sha3 NewShake256() { return Sha3(136, 0x1F, 0); }

std::array<uint8_t, 28> Sum224(const uint8_t* data, size_t len) {
  return OneShot<28>(NewSha3_224(), data, len);
}
std::array<uint8_t, 32> Sum256(const uint8_t* data, size_t len) {
  return OneShot<32>(NewSha3_256(), data, len);
}
std::array<uint8_t, 48> Sum384(const uint8_t* data, size_t len) {
  return OneShot<48>(NewSha3_384(), data, len);
}
std::array<uint8_t, 64> Sum512(const uint8_t* data, size_t len) {
  return OneShot<64>(NewSha3_512(), data, len);
}

}  // namespace sha3
