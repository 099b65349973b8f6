#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_ESP_KEY_MATERIAL_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_ESP_KEY_MATERIAL_H_

#include <array>
#include <cstdint>

#include "absl/status/statusor.h"
#include "openssl/aead.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_packet.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra::datapath::ipsec {

// Which half of the session's key material a cryptor uses: the uplink key and
// salt seal, the downlink ones open.
enum class EspDirection { kUplink, kDownlink };

// What an ESP cryptor keeps of the key material: the AES-256-GCM context over
// the key (16-byte tag) and the salt that starts every nonce. The salt is wiped
// on destruction; BoringSSL wipes the context when it frees it.
struct EspKeyMaterial {
  EspKeyMaterial() = default;
  EspKeyMaterial(EspKeyMaterial&&) = default;
  EspKeyMaterial& operator=(EspKeyMaterial&&) = default;
  ~EspKeyMaterial();

  bssl::UniquePtr<EVP_AEAD_CTX> aead;
  std::array<uint8_t, kSaltLen> salt{};
};

// Checks the IPsec key and salt of |direction| in |params| and builds the AEAD
// context. Failures, each logged at error severity with the returned text:
// InvalidArgument when the IPsec record, the key or the salt is missing or has
// the wrong size; Internal "EVP_AEAD_CTX_new failure" when BoringSSL refuses
// the key.
absl::StatusOr<EspKeyMaterial> LoadEspKeyMaterial(const TransformParams& params,
                                                  EspDirection direction);

}  // namespace privacy::tundra::datapath::ipsec

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_ESP_KEY_MATERIAL_H_
