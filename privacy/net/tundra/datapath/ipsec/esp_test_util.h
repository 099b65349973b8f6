#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_ESP_TEST_UTIL_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_ESP_TEST_UTIL_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra::datapath::ipsec::testing {

// The key material of the tests. The uplink half seals what the client sends;
// the downlink half opens what the egress answers.
inline constexpr uint32_t kTestUplinkSpi = 0x12345678;
std::string TestUplinkKey();     // bytes 0x00..0x1f
std::string TestUplinkSalt();    // ca fe ba be
std::string TestDownlinkKey();   // bytes 0x20..0x3f
std::string TestDownlinkSalt();  // de ad be ef

// TransformParams holding all four test keys and salts.
TransformParams TestTransformParams();

// The egress's view of the same keys: its uplink is the client's downlink and
// the other way round, so that an encryptor made from it seals what the
// client's decryptor opens.
TransformParams MirrorTransformParams(const TransformParams& params);

// Seals |plaintext| (trailer included: nothing is added) with raw AES-256-GCM
// as the ESP format lays it out, for building datagrams that the encryptor
// itself would never produce.
std::string SealRawEsp(absl::string_view key, absl::string_view salt,
                       uint32_t spi, uint32_t sequence_number,
                       absl::string_view iv, absl::string_view plaintext);

// An IP packet of |size| bytes whose first byte carries |version| in its high
// four bits (0 leaves it empty).
std::string MakeIpPacket(int version, size_t size);

}  // namespace privacy::tundra::datapath::ipsec::testing

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_ESP_TEST_UTIL_H_
