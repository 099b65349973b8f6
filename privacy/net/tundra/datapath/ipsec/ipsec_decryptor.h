#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_DECRYPTOR_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_DECRYPTOR_H_

#include <cstddef>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "privacy/net/tundra/datapath/ipsec/esp_key_material.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"
#include "privacy/net/tundra/datapath/packet.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/utils/log_rate_limiter.h"

namespace privacy::tundra::datapath::ipsec {

// Opens downlink ESP datagrams sealed by the egress with the downlink key and
// salt (the mirror of IpSecEncryptor).
//
// It keeps no sequence state: a datagram that authenticates is accepted
// whatever its SPI and sequence number, and a replayed one is accepted again.
// Decrypt is safe on several threads at once.
class IpSecDecryptor {
 public:
  // Builds an opener over the downlink key and salt of |params|. Fails with
  // InvalidArgument for missing or wrong-sized key material (see
  // LoadEspKeyMaterial).
  static absl::StatusOr<std::unique_ptr<IpSecDecryptor>> Create(
      const TransformParams& params);

  IpSecDecryptor(const IpSecDecryptor&) = delete;
  IpSecDecryptor& operator=(const IpSecDecryptor&) = delete;

  // Opens |datagram| (a whole UDP payload) into |output|, which has room for
  // |capacity| bytes; on success the IP packet is the first |*output_size|
  // bytes of |output| and |*protocol| its version. Fails with InvalidArgument
  // for an impossible length, a null |output| or an unknown next header, and
  // with Internal when authentication fails or the opened trailer is malformed.
  // |output_size| and |protocol| must not be null.
  absl::Status Decrypt(absl::string_view datagram, char* output,
                       size_t capacity, size_t* output_size,
                       IPProtocol* protocol) const;

  // As above, into the data area of |output| (room for 1408 bytes, so datagrams
  // of up to 1424 bytes), setting its data_size() on success.
  absl::Status Decrypt(absl::string_view datagram, IpSecPacket* output,
                       IPProtocol* protocol) const;

 private:
  explicit IpSecDecryptor(EspKeyMaterial key_material);

  const EspKeyMaterial key_material_;
  // Anyone who can reach the client's port can send datagrams that do not
  // open: their log lines are rate-limited, per decryptor.
  mutable utils::LogRateLimiter refused_datagram_log_limiter_;
};

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_IPSEC_DECRYPTOR_H_
