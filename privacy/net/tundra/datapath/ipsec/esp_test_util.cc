/*
 * Provides the fixed keys, mirrored parameters, raw ESP datagrams and synthetic IP packets that
 * the ESP tests share. SealRawEsp builds a datagram without the encryptor. It writes an 8-byte
 * header and an 8-byte IV, then the AES-256-GCM ciphertext with its 16-byte tag. The header serves
 * as additional data, and salt followed by IV forms the nonce.
 */
#include "privacy/net/tundra/datapath/ipsec/esp_test_util.h"

#include <string>

#include "absl/log/check.h"
#include "absl/strings/escaping.h"
#include "openssl/aead.h"

namespace privacy::tundra::datapath::ipsec::testing {
namespace {

// Returns |count| consecutive byte values starting at |first|; e.g. Bytes(0x20, 32) gives 0x20
// through 0x3f.
std::string Bytes(int first, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(first + i));
  return bytes;
}

}  // namespace

std::string TestUplinkKey() { return Bytes(0x00, 32); }
std::string TestUplinkSalt() { return absl::HexStringToBytes("cafebabe"); }
std::string TestDownlinkKey() { return Bytes(0x20, 32); }
std::string TestDownlinkSalt() { return absl::HexStringToBytes("deadbeef"); }

TransformParams TestTransformParams() {
  TransformParams params;
  IpSecTransformParams* ipsec = params.mutable_ipsec();
  ipsec->set_uplink_key(TestUplinkKey());
  ipsec->set_uplink_salt(TestUplinkSalt());
  ipsec->set_downlink_key(TestDownlinkKey());
  ipsec->set_downlink_salt(TestDownlinkSalt());
  return params;
}

// Only the ipsec fields are carried over, crossed between uplink and downlink. If |params| holds
// no ipsec record, its defaults give the mirror empty keys and salts.
TransformParams MirrorTransformParams(const TransformParams& params) {
  TransformParams mirror;
  IpSecTransformParams* ipsec = mirror.mutable_ipsec();
  ipsec->set_uplink_key(params.ipsec().downlink_key());
  ipsec->set_uplink_salt(params.ipsec().downlink_salt());
  ipsec->set_downlink_key(params.ipsec().uplink_key());
  ipsec->set_downlink_salt(params.ipsec().uplink_salt());
  return mirror;
}

std::string SealRawEsp(absl::string_view key, absl::string_view salt,
                       uint32_t spi, uint32_t sequence_number,
                       absl::string_view iv, absl::string_view plaintext) {
  // Sizes are enforced with CHECK, so a wrong key, salt or IV aborts the test instead of producing
  // a malformed datagram.
  CHECK_EQ(key.size(), 32u);
  CHECK_EQ(salt.size(), 4u);
  CHECK_EQ(iv.size(), 8u);
  std::string header(8, '\0');
  // SPI and sequence number are written big-endian: byte i takes value >> (24 - 8i), so spi
  // 0x12345678 becomes 12 34 56 78.
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<char>(spi >> (24 - 8 * i));
    header[4 + i] = static_cast<char>(sequence_number >> (24 - 8 * i));
  }
  // The 12-byte GCM nonce is the 4-byte salt followed by the 8-byte IV, which is also sent in
  // clear.
  const std::string nonce = std::string(salt) + std::string(iv);
  bssl::ScopedEVP_AEAD_CTX ctx;
  CHECK(EVP_AEAD_CTX_init(ctx.get(), EVP_aead_aes_256_gcm(),
                          reinterpret_cast<const uint8_t*>(key.data()),
                          key.size(), 16, nullptr));
  // Room for the plaintext plus the 16-byte tag. The header is passed as additional data, so it is
  // authenticated but not encrypted.
  std::string sealed(plaintext.size() + 16, '\0');
  size_t sealed_size = 0;
  CHECK(EVP_AEAD_CTX_seal(
      ctx.get(), reinterpret_cast<uint8_t*>(sealed.data()), &sealed_size,
      sealed.size(), reinterpret_cast<const uint8_t*>(nonce.data()),
      nonce.size(), reinterpret_cast<const uint8_t*>(plaintext.data()),
      plaintext.size(), reinterpret_cast<const uint8_t*>(header.data()),
      header.size()));
  sealed.resize(sealed_size);
  // The datagram is header, IV, then ciphertext with tag; e.g. a 20-byte plaintext gives 8 + 8 +
  // 36 = 52 bytes.
  return header + std::string(iv) + sealed;
}

std::string MakeIpPacket(int version, size_t size) {
  std::string packet;
  for (size_t i = 0; i < size; ++i)
    packet.push_back(static_cast<char>((i * 7 + 3) & 0xff));
  // Byte 0 takes |version| in its high four bits and 5 in its low ones; e.g. version 4 gives 0x45.
  if (size > 0) packet[0] = static_cast<char>((version << 4) | 5);
  return packet;
}

}  // namespace privacy::tundra::datapath::ipsec::testing
