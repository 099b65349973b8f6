#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_ENCRYPTOR_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_ENCRYPTOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "privacy/net/tundra/datapath/ipsec/esp_key_material.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"
#include "privacy/net/tundra/datapath/packet.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra::datapath::ipsec {

class IpSecEncryptorPeer;  // test-only access to the IV source

// Seals uplink IP packets into ESP datagrams (RFC 4303 with AES-256-GCM as RFC
// 4106 uses it: nonce = salt | IV, additional data = SPI | sequence number, no
// extended sequence numbers), in place in an IpSecPacket.
//
// Encrypt may run on many threads at once: the AEAD context is only read and
// the sequence counter is atomic, so every datagram gets its own number, in the
// order in which the calls take them.
class IpSecEncryptor {
 public:
  // Builds a sealer for |uplink_spi| over the uplink key and salt of |params|;
  // the first datagram carries sequence number 0. Fails with InvalidArgument
  // for missing or wrong-sized key material (see LoadEspKeyMaterial).
  static absl::StatusOr<std::unique_ptr<IpSecEncryptor>> Create(
      uint32_t uplink_spi, const TransformParams& params);

  IpSecEncryptor(const IpSecEncryptor&) = delete;
  IpSecEncryptor& operator=(const IpSecEncryptor&) = delete;

  // Seals |packet| (an IP packet of |protocol|; kUnknown reads the version from
  // its first byte) into |output|, whose datagram() is then the whole UDP
  // payload. Fails with Internal for an empty packet of unknown protocol, an
  // unexpected IP version, a packet over 1390 bytes, or a sealing failure
  // (whose sequence number is then spent).
  absl::Status Encrypt(absl::string_view packet, IPProtocol protocol,
                       IpSecPacket* output);

 private:
  friend class IpSecEncryptorPeer;
  using IvSource = std::string (*)(int);

  IpSecEncryptor(uint32_t uplink_spi, EspKeyMaterial key_material);

  const EspKeyMaterial key_material_;
  const uint32_t uplink_spi_;
  std::atomic<uint32_t> sequence_number_{0};
  // Null: the secure random source. Tests fix the IVs through the peer.
  IvSource iv_source_ = nullptr;
};

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_ENCRYPTOR_H_
