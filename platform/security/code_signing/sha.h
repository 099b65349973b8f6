#ifndef PLATFORM_SECURITY_CODE_SIGNING_SHA_H_
#define PLATFORM_SECURITY_CODE_SIGNING_SHA_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// SHA-1 and SHA-256 (FIPS 180-4) of our own, so that code which must link only
// the system's C and C++ runtimes (the setuid launcher) can hash certificates
// and files. Feed bytes with Update in any number of pieces, then take the
// digest once with Final; the object is spent afterwards.
class Sha1 {
 public:
  static constexpr size_t kDigestSize = 20;
  using Digest = std::array<uint8_t, kDigestSize>;

  Sha1();
  void Update(const void* data, size_t size);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  Digest Final();

 private:
  void Compress(const uint8_t* block);

  uint32_t state_[5];
  uint64_t length_ = 0;  // bytes fed so far
  uint8_t block_[64];
  size_t block_used_ = 0;
};

class Sha256 {
 public:
  static constexpr size_t kDigestSize = 32;
  using Digest = std::array<uint8_t, kDigestSize>;

  Sha256();
  void Update(const void* data, size_t size);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  Digest Final();

 private:
  void Compress(const uint8_t* block);

  uint32_t state_[8];
  uint64_t length_ = 0;
  uint8_t block_[64];
  size_t block_used_ = 0;
};

// One-shot digests.
Sha1::Digest Sha1Of(std::string_view data);
Sha256::Digest Sha256Of(std::string_view data);

// Lowercase hexadecimal, two digits per byte.
std::string HexEncode(const uint8_t* data, size_t size);
template <size_t N>
std::string HexEncode(const std::array<uint8_t, N>& digest) {
  return HexEncode(digest.data(), digest.size());
}
inline std::string HexEncode(std::string_view bytes) {
  return HexEncode(reinterpret_cast<const uint8_t*>(bytes.data()),
                   bytes.size());
}

// Decodes hexadecimal digits of either case into bytes; false (and `bytes`
// unspecified) on an odd count or a character that is not a digit.
bool HexDecode(std::string_view hex, std::string* bytes);

}  // namespace platform

#endif  // PLATFORM_SECURITY_CODE_SIGNING_SHA_H_
