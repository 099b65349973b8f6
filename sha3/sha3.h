#ifndef SHA3_SHA3_H_
#define SHA3_SHA3_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sha3 {

// One Keccak sponge of FIPS 202: absorbs any number of Write calls, then
// squeezes any number of Read calls. A sponge is a plain value of fixed size
// with no allocation on the hashing path; copying one copies its whole state.
// Writing after the first Read is a programming error and stops the process.
class Sha3 {
 public:
  // rate: block size in bytes (a multiple of 8, at most 168). domain: the first
  // padding byte, which marks the function (0x06 for SHA3-*, 0x1F for SHAKE).
  // output_size: the digest length that Sum produces, 0 for SHAKE.
  Sha3(int rate, uint8_t domain, int output_size);

  Sha3(const Sha3& other);
  Sha3& operator=(const Sha3& other);

  // Zeroes the state and empties the buffer, ready to absorb again; rate,
  // domain and output size stay.
  void Reset();

  // Absorbs len bytes. Fatal after Read.
  void Write(const uint8_t* data, size_t len);
  void Write(const std::vector<uint8_t>& data) {
    Write(data.data(), data.size());
  }

  // Squeezes len bytes; successive calls continue one output stream. The first
  // call pads the input.
  void Read(uint8_t* out, size_t len);
  // Fills the vector to its present size.
  void Read(std::vector<uint8_t>& out) { Read(out.data(), out.size()); }

  // Writes output_size bytes of digest, read from a copy, so the sponge itself
  // is untouched.
  void Sum(uint8_t* out) const;
  // Appends output_size bytes of digest.
  void Sum(std::vector<uint8_t>& out) const;
  std::vector<uint8_t> Sum() const;

  int output_size() const { return output_size_; }

 private:
  static constexpr int kBufferSize =
      169;  // one more than the largest rate (SHAKE128's 168)

  void XorIn(const uint8_t* data, size_t len);
  void CopyOut(uint8_t* out, size_t len) const;
  void Permute();
  void PadAndPermute(uint8_t padding);

  uint64_t state_[25];
  // Absorbing: the buffer's start, and the next input byte goes at cursor_ +
  // count_. Squeezing: the next output byte to hand out, with count_ bytes left
  // after it.
  uint8_t* cursor_;
  uint64_t count_;
  int32_t rate_;
  uint8_t domain_;
  uint8_t buffer_[kBufferSize];
  int32_t output_size_;
  int32_t squeezing_;
};

// Sponges for the functions of FIPS 202 this library offers.
Sha3 NewSha3_224();
Sha3 NewSha3_256();
Sha3 NewSha3_384();
Sha3 NewSha3_512();
Sha3 NewShake256();

// One-shot digests of len bytes of data.
std::array<uint8_t, 28> Sum224(const uint8_t* data, size_t len);
std::array<uint8_t, 32> Sum256(const uint8_t* data, size_t len);
std::array<uint8_t, 48> Sum384(const uint8_t* data, size_t len);
std::array<uint8_t, 64> Sum512(const uint8_t* data, size_t len);

}  // namespace sha3

#endif  // SHA3_SHA3_H_
