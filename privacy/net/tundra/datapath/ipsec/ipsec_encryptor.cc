#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"

#include <cstring>
#include <utility>

#include "absl/log/log.h"
#include "privacy/net/tundra/crypto/openssl_error.h"
#include "tink/subtle/random.h"

namespace privacy::tundra::datapath::ipsec {
namespace {

void StoreBigEndian32(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// The ESP next-header byte for |packet|, or an error for a version ESP here
// does not carry.
absl::StatusOr<uint8_t> NextHeaderFor(absl::string_view packet,
                                      IPProtocol protocol) {
  switch (protocol) {
    case IPProtocol::kIPv4:
      return kNextHeaderIPv4;
    case IPProtocol::kIPv6:
      return kNextHeaderIPv6;
    case IPProtocol::kUnknown: {
      if (packet.empty()) return absl::InternalError("Empty packet to encrypt");
      const uint8_t version = static_cast<uint8_t>(packet[0]) >> 4;
      if (version == 4) return kNextHeaderIPv4;
      if (version == 6) return kNextHeaderIPv6;
      break;
    }
  }
  LOG(ERROR) << "Packet with unexpected IPProtocol";
  return absl::InternalError("Packet with unexpected IPProtocol");
}

// Eight fresh bytes from the secure random source, as two 32-bit draws: drawing
// them a byte at a time cost a small packet a third of its sealing time. Kept
// in a register until both the nonce and the datagram take them, since reading
// back bytes just stored in halves stalls the processor.
uint64_t DrawIv() {
  const uint64_t high = ::crypto::tink::subtle::Random::GetRandomUInt32();
  const uint64_t low = ::crypto::tink::subtle::Random::GetRandomUInt32();
  return high << 32 | low;
}

}  // namespace

absl::StatusOr<std::unique_ptr<IpSecEncryptor>> IpSecEncryptor::Create(
    uint32_t uplink_spi, const TransformParams& params) {
  absl::StatusOr<EspKeyMaterial> key_material =
      LoadEspKeyMaterial(params, EspDirection::kUplink);
  if (!key_material.ok()) return key_material.status();
  return std::unique_ptr<IpSecEncryptor>(
      new IpSecEncryptor(uplink_spi, *std::move(key_material)));
}

IpSecEncryptor::IpSecEncryptor(uint32_t uplink_spi, EspKeyMaterial key_material)
    : key_material_(std::move(key_material)), uplink_spi_(uplink_spi) {}

absl::Status IpSecEncryptor::Encrypt(absl::string_view packet,
                                     IPProtocol protocol, IpSecPacket* output) {
  // The IV is drawn first, also for packets that turn out not to be sealable.
  static_assert(sizeof(uint64_t) == kIVLen);
  uint64_t iv;
  if (iv_source_ == nullptr) {
    iv = DrawIv();
  } else {
    const std::string drawn = iv_source_(kIVLen);
    std::memcpy(&iv, drawn.data(), kIVLen);
  }

  absl::StatusOr<uint8_t> next_header = NextHeaderFor(packet, protocol);
  if (!next_header.ok()) return next_header.status();

  const size_t n = packet.size();
  // k = (14 - n) mod 16, kept non-negative: n + k + 2 is then a multiple of the
  // 16-byte block.
  const size_t padding = (14 + 16 - n % 16) % 16;
  const size_t plaintext_size = n + padding + kTrailerLen;
  if (plaintext_size + kTagLen > kMaxIpsecDataSize) {
    LOG(ERROR) << "Input packet is too large to be encrypted";
    return absl::InternalError("Input packet is too large to be encrypted");
  }

  // Taken before the packet is copied: the locked add waits for pending
  // stores, and there are none yet.
  const uint32_t sequence_number =
      sequence_number_.fetch_add(1, std::memory_order_relaxed);

  uint8_t* const data = reinterpret_cast<uint8_t*>(output->data());
  if (n > 0) std::memcpy(data, packet.data(), n);
  std::memcpy(data + n, kEspPaddingBytes.data(), padding);
  data[n + padding] = static_cast<uint8_t>(padding);
  data[n + padding + 1] = *next_header;

  uint8_t nonce[kNonceLen];
  std::memcpy(nonce, key_material_.salt.data(), kSaltLen);
  std::memcpy(nonce + kSaltLen, &iv, kIVLen);

  uint8_t header[kEspHeaderLen];
  StoreBigEndian32(uplink_spi_, header);
  StoreBigEndian32(sequence_number, header + kSpiLen);

  size_t sealed_size = 0;
  if (!EVP_AEAD_CTX_seal(key_material_.aead.get(), data, &sealed_size,
                         kMaxIpsecDataSize, nonce, sizeof(nonce), data,
                         plaintext_size, header, sizeof(header))) {
    LOG(ERROR) << "EVP_AEAD_CTX_seal failure";
    return privacy::tundra::crypto::GetOpenSSLError(
        "EVP_AEAD_CTX_seal failure");
  }

  std::memcpy(output->buffer(), header, kEspHeaderLen);
  std::memcpy(output->buffer() + kEspHeaderLen, &iv, kIVLen);
  output->set_data_size(sealed_size);
  return absl::OkStatus();
}

}  // namespace privacy::tundra::datapath::ipsec
