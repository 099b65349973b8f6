#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_PACKET_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_PACKET_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "absl/log/check.h"
#include "absl/strings/string_view.h"

namespace privacy::tundra::datapath::ipsec {

// The ESP format's sizes. A datagram is SPI (4) | sequence number (4) | IV (8)
// | ciphertext | tag (16); the ciphertext is the IP packet, padding 1..k, the
// padding length k and the next-header byte.
inline constexpr size_t kSpiLen = 4;
inline constexpr size_t kSequenceNumberLen = 4;
inline constexpr size_t kEspHeaderLen = kSpiLen + kSequenceNumberLen;
inline constexpr size_t kIVLen = 8;
inline constexpr size_t kEspHeaderAndIvLen =
    kEspHeaderLen + kIVLen;  // where the ciphertext starts
inline constexpr size_t kTagLen = 16;
inline constexpr size_t kKeyLen = 32;  // AES-256-GCM
inline constexpr size_t kSaltLen = 4;
inline constexpr size_t kNonceLen = kSaltLen + kIVLen;  // salt | IV
inline constexpr size_t kTrailerLen = 2;  // padding length and next header
// Room for ciphertext and tag behind the header and IV.
inline constexpr size_t kMaxIpsecDataSize = 1408;
inline constexpr size_t kIpSecPacketBufferSize =
    kEspHeaderAndIvLen + kMaxIpsecDataSize;  // 1424
// The largest IP packet that seals into one buffer: n + k + 2 + 16 <= 1408 with
// k = (14 - n) mod 16.
inline constexpr size_t kMaxPlaintextPacketSize = 1390;

// The padding bytes of the ESP trailer: k bytes of padding read 1, 2, ..., k,
// for any k a padding-length byte can give (this sealer uses at most 15).
inline constexpr std::array<uint8_t, 255> kEspPaddingBytes = [] {
  std::array<uint8_t, 255> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}();

// Next-header values of the ESP trailer.
inline constexpr uint8_t kNextHeaderIPv4 = 4;
inline constexpr uint8_t kNextHeaderIPv6 = 41;

// A fixed buffer that holds one sealed ESP datagram or one opened IP packet,
// worked on in place.
//
// A sealed datagram is the first data_size() + 16 bytes of the buffer
// (data_size() counts ciphertext and tag); an opened packet is data_size()
// bytes starting at offset 16. The bytes are not cleared when the buffer is
// made.
class IpSecPacket {
 public:
  IpSecPacket() {}  // leaves the bytes uninitialised: pools of these are large

  char* buffer() { return buffer_; }
  const char* buffer() const { return buffer_; }
  // The data area behind the header and IV.
  char* data() { return buffer_ + kEspHeaderAndIvLen; }
  const char* data() const { return buffer_ + kEspHeaderAndIvLen; }

  uint64_t data_size() const { return data_size_; }
  // Sizes above kMaxIpsecDataSize are a programming error.
  void set_data_size(uint64_t size) {
    CHECK_LE(size, kMaxIpsecDataSize);
    data_size_ = size;
  }

  // The whole sealed datagram.
  absl::string_view datagram() const {
    return absl::string_view(buffer_, data_size_ + kEspHeaderAndIvLen);
  }
  // The opened IP packet.
  absl::string_view plaintext() const {
    return absl::string_view(data(), data_size_);
  }

 private:
  char buffer_[kIpSecPacketBufferSize];
  uint64_t data_size_ = 0;
};

static_assert(sizeof(IpSecPacket) == 1432,
              "pools are sized for 1424 data bytes and an 8-byte size");

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_PACKET_H_
