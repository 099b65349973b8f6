#ifndef PRIVACY_NET_TUNDRA_ADD_EGRESS_REQUEST_H_
#define PRIVACY_NET_TUNDRA_ADD_EGRESS_REQUEST_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "absl/time/time.h"
#include "privacy/net/halvane/rpc/halvane.pb.h"
#include "privacy/net/tundra/crypto/session_crypto.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"

namespace privacy::tundra {

// The add-egress request: the client proves its right to an egress with an
// unblinded token and its signature, and hands over its key-agreement value,
// nonce, downlink SPI and rekey verification key. The body is JSON whose
// member names are the wire records' field names; a public-metadata request
// adds the token's public metadata, key version and message mask.
class AddEgressRequest {
 public:
  // What provisioning knows of one request.
  struct ZarnDataplaneRequestParams {
    // Borrowed for the encoding only: supplies the public value, nonce,
    // downlink SPI and rekey verification key.
    crypto::SessionCrypto* crypto = nullptr;
    std::string control_plane_sockaddr;
    privacy::zarn::ZarnDataplaneRequest_CryptoSuite suite =
        privacy::zarn::ZarnDataplaneRequest::UNSPECIFIED_CRYPTO_SUITE;
    privacy::zarn::ZarnDataplaneRequest_DataplaneProtocol dataplane_protocol =
        privacy::zarn::ZarnDataplaneRequest::UNSPECIFIED_DATAPLANE_PROTOCOL;
    // The request replaces an existing egress.
    bool is_rekey = false;
    // The rekey signature, raw bytes.
    std::string signature;
    // The uplink SPI of the egress being replaced.
    uint32_t uplink_spi = 0;
    // The token text sent without public metadata.
    std::string blind_message;
    // The token text sent with public metadata.
    std::string unblinded_token;
    // Already standard Base64 text.
    std::string unblinded_token_signature;
    bool dynamic_mtu_enabled = false;
    std::string apn_type;
    std::string region_token_and_signature;
    // Already standard Base64 text.
    std::string message_mask;
    // The public metadata's debug mode (0 unspecified, 1 DEBUG_ALL).
    uint32_t debug_mode = 0;
    int64_t signing_key_version = 0;
    std::string country;
    std::string city_geo_id;
    std::string service_type;
    absl::Time expiration = absl::UnixEpoch();
  };

  // `api_key`, when present, goes in the "X-Vntr-Api-Key" header;
  // `public_metadata_enabled` selects the body form.
  AddEgressRequest(std::optional<std::string> api_key,
                   bool public_metadata_enabled);

  // The request with its JSON body and headers, without a URL. Cannot fail: a
  // rekey verification key that cannot be exported is left out. `params.crypto`
  // must not be null.
  HttpRequest EncodeToProtoForZarn(
      const ZarnDataplaneRequestParams& params) const;

 private:
  nlohmann::json BuildBodyJson(const ZarnDataplaneRequestParams& params) const;

  std::optional<std::string> api_key_;
  bool public_metadata_enabled_;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_ADD_EGRESS_REQUEST_H_
