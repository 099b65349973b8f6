/*
 * Opens downlink ESP datagrams. It checks the length against a minimum and the output capacity,
 * builds the nonce from the salt and the IV carried in the datagram, and AEAD-opens the ciphertext
 * with the ESP header as associated data. It then reads the two-byte trailer, checks the padding
 * and reports the length of the inner IP packet. The IpSecPacket overload wraps the raw one with
 * kMaxIpsecDataSize as the capacity.
 */
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/tundra/crypto/openssl_error.h"

namespace privacy::tundra::datapath::ipsec {
namespace {

// The shortest datagram worth opening: header, IV and at least one byte.
constexpr size_t kMinDatagramSize = kEspHeaderAndIvLen + 1;

}  // namespace

// Errors from LoadEspKeyMaterial are returned unchanged; only downlink key material is loaded.
absl::StatusOr<std::unique_ptr<IpSecDecryptor>> IpSecDecryptor::Create(
    const TransformParams& params) {
  absl::StatusOr<EspKeyMaterial> key_material =
      LoadEspKeyMaterial(params, EspDirection::kDownlink);
  if (!key_material.ok()) return key_material.status();
  // The constructor is private, so make_unique cannot reach it and a plain new is used instead.
  return std::unique_ptr<IpSecDecryptor>(
      new IpSecDecryptor(*std::move(key_material)));
}

IpSecDecryptor::IpSecDecryptor(EspKeyMaterial key_material)
    : key_material_(std::move(key_material)) {}

absl::Status IpSecDecryptor::Decrypt(absl::string_view datagram, char* output,
                                     size_t capacity, size_t* output_size,
                                     IPProtocol* protocol) const {
  const size_t length = datagram.size();
  // A datagram of just header and IV would carry no ciphertext at all.
  if (length < kMinDatagramSize) {
    if (auto note = refused_datagram_log_limiter_.Admit())
      LOG(ERROR) << "Packet size is too small: " << length << *note;
    return absl::InvalidArgumentError("Packet size is too small");
  }
  // The output must hold the whole sealed size, tag included, because that is the limit passed to
  // the open call. With the IpSecPacket's 1408 bytes, a 1424-byte datagram fits and a 1425-byte
  // one is refused.
  const size_t sealed_size = length - kEspHeaderAndIvLen;  // ciphertext and tag
  if (sealed_size > capacity) {
    if (auto note = refused_datagram_log_limiter_.Admit())
      LOG(ERROR) << "Packet size is too large: " << length << *note;
    return absl::InvalidArgumentError("Packet size is too large");
  }
  // This check runs after the length checks, so a bad length is reported even when the output is
  // null.
  if (output == nullptr) {
    LOG(ERROR) << "output data buffer is null";
    return absl::InvalidArgumentError("output data buffer is null");
  }

  const uint8_t* const wire = reinterpret_cast<const uint8_t*>(datagram.data());
  uint8_t nonce[kNonceLen];
  // The nonce is the key material's salt followed by the IV that follows the ESP header in the
  // datagram.
  std::memcpy(nonce, key_material_.salt.data(), kSaltLen);
  std::memcpy(nonce + kSaltLen, wire + kEspHeaderLen, kIVLen);

  uint8_t* const plain = reinterpret_cast<uint8_t*>(output);
  size_t opened_size = 0;
  // The ESP header (SPI and sequence number) is the associated data, so any change to it makes
  // authentication fail.
  if (!EVP_AEAD_CTX_open(key_material_.aead.get(), plain, &opened_size,
                         sealed_size, nonce, sizeof(nonce),
                         wire + kEspHeaderAndIvLen, sealed_size, wire,
                         kEspHeaderLen)) {
    if (auto note = refused_datagram_log_limiter_.Admit())
      LOG(ERROR) << "EVP_AEAD_CTX_open failed" << *note;
    return privacy::tundra::crypto::GetOpenSSLError("EVP_AEAD_CTX_open failed");
  }

  // The trailer is the padding-length byte followed by the next-header byte, the same two bytes
  // the encryptor writes after its padding.
  if (opened_size < kTrailerLen) {
    LOG(ERROR) << "Unexpected decrypted packet data with size: " << opened_size;
    return absl::InternalError("Unexpected decrypted packet data");
  }
  const uint8_t next_header = plain[opened_size - 1];
  const size_t padding = plain[opened_size - 2];
  *protocol = IPProtocol::kUnknown;
  // *protocol has already been set to kUnknown, so an unsupported next header leaves it there when
  // the error is returned.
  if (next_header == kNextHeaderIPv4) {
    *protocol = IPProtocol::kIPv4;
  } else if (next_header == kNextHeaderIPv6) {
    *protocol = IPProtocol::kIPv6;
  } else {
    return absl::InvalidArgumentError(
        absl::StrCat("Unsupported protocol: ", static_cast<int>(next_header)));
  }
  // The padding length comes from the opened data: opened_size 10 with padding 9 leaves too few
  // bytes for padding and trailer, so the packet is refused.
  if (opened_size < padding + kTrailerLen) {
    LOG(ERROR) << "Packet has wrong padding: " << padding;
    return absl::InternalError("Packet has wrong padding");
  }
  // Padding reads 1, 2, ..., k up to the padding-length byte. Which byte
  // differs first does not matter: any difference is the same failure.
  const size_t padding_end = opened_size - kTrailerLen;
  if (std::memcmp(plain + padding_end - padding, kEspPaddingBytes.data(),
                  padding) != 0) {
    LOG(ERROR) << "Packet has unexpected padding content";
    return absl::InternalError("Packet has unexpected padding content");
  }
  *output_size = opened_size - padding - kTrailerLen;
  return absl::OkStatus();
}

// output must not be null, since its data area is taken before any check, and data_size changes
// only on success.
absl::Status IpSecDecryptor::Decrypt(absl::string_view datagram,
                                     IpSecPacket* output,
                                     IPProtocol* protocol) const {
  size_t output_size = 0;
  absl::Status status = Decrypt(datagram, output->data(), kMaxIpsecDataSize,
                                &output_size, protocol);
  if (status.ok()) output->set_data_size(output_size);
  return status;
}

}  // namespace privacy::tundra::datapath::ipsec
