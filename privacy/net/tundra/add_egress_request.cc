/*
 * Builds the JSON body and headers of the add-egress HTTP request. EncodeToProtoForZarn calls
 * BuildBodyJson, turns the result into text and adds the API key header when one was given. The
 * public_metadata_enabled_ flag chosen at construction picks which token text is sent and whether
 * the metadata block appears. The borrowed SessionCrypto supplies the key material, downlink SPI
 * and rekey verification key at the moment of encoding.
 */
#include "privacy/net/tundra/add_egress_request.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "absl/log/check.h"
#include "absl/status/statusor.h"
#include "absl/strings/escaping.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/json_keys.h"
#include "privacy/net/tundra/utils/json_util.h"

namespace privacy::tundra {
namespace {

using ::nlohmann::json;

// Seconds since the Unix epoch (rounded down) and the nanoseconds left over.
json ExpirationJson(absl::Time time) {
  // absl rounds toward the infinite past, so nanos is never negative: one nanosecond before the
  // epoch gives seconds -1 and nanos 999999999.
  const int64_t seconds = absl::ToUnixSeconds(time);
  const int64_t nanos =
      (time - absl::FromUnixSeconds(seconds)) / absl::Nanoseconds(1);
  json expiration;
  expiration[JsonKeys::kSeconds] = seconds;
  expiration[JsonKeys::kNanos] = nanos;
  return expiration;
}

}  // namespace

AddEgressRequest::AddEgressRequest(std::optional<std::string> api_key,
                                   bool public_metadata_enabled)
    : api_key_(std::move(api_key)),
      public_metadata_enabled_(public_metadata_enabled) {}

HttpRequest AddEgressRequest::EncodeToProtoForZarn(
    const ZarnDataplaneRequestParams& params) const {
  HttpRequest request;
  request.set_json_body(utils::JsonToString(BuildBodyJson(params)));
  // A present but empty key still produces the header; only nullopt leaves it out.
  if (api_key_.has_value()) {
    (*request.mutable_headers())[kApiKeyHeader] = *api_key_;
  }
  return request;
}

json AddEgressRequest::BuildBodyJson(
    const ZarnDataplaneRequestParams& params) const {
  // Aborts the process on a null crypto, since every key-material member below reads through it.
  CHECK(params.crypto != nullptr) << "crypto";
  json body;
  // Both branches write the same kUnblindedToken member: unblinded_token with public metadata,
  // blind_message without it, so the other field is never sent.
  if (public_metadata_enabled_) {
    json exit_location;
    exit_location[JsonKeys::kCountry] = params.country;
    exit_location[JsonKeys::kCityGeoId] = params.city_geo_id;
    json public_metadata;
    public_metadata[JsonKeys::kExitLocation] = std::move(exit_location);
    public_metadata[JsonKeys::kServiceType] = params.service_type;
    public_metadata[JsonKeys::kExpiration] = ExpirationJson(params.expiration);
    public_metadata[JsonKeys::kDebugMode] = params.debug_mode;
    body[JsonKeys::kPublicMetadata] = std::move(public_metadata);
    body[JsonKeys::kSigningKeyVersion] = params.signing_key_version;
    body[JsonKeys::kMessageMask] = params.message_mask;
    body[JsonKeys::kUnblindedToken] = params.unblinded_token;
  } else {
    body[JsonKeys::kUnblindedToken] = params.blind_message;
  }
  body[JsonKeys::kUnblindedTokenSignature] = params.unblinded_token_signature;
  body[JsonKeys::kRegionTokenAndSignature] = params.region_token_and_signature;

  const crypto::SessionCrypto::KeyMaterial key_material =
      params.crypto->GetMyKeyMaterial();
  json zarn;
  zarn[JsonKeys::kClientPublicValue] =
      absl::Base64Escape(key_material.public_value);
  zarn[JsonKeys::kClientNonce] = absl::Base64Escape(key_material.nonce);
  zarn[JsonKeys::kDownlinkSpi] = params.crypto->downlink_spi();
  zarn[JsonKeys::kApnType] = params.apn_type;
  // When false the member is left out entirely rather than sent as false.
  if (params.dynamic_mtu_enabled) zarn[JsonKeys::kDynamicMtuEnabled] = true;
  // The protobuf _Name functions give empty text for a value outside the enum, so an unknown suite
  // is sent as "" rather than refused.
  zarn[JsonKeys::kDataplaneProtocol] =
      privacy::zarn::ZarnDataplaneRequest_DataplaneProtocol_Name(
          params.dataplane_protocol);
  zarn[JsonKeys::kSuite] =
      privacy::zarn::ZarnDataplaneRequest_CryptoSuite_Name(params.suite);
  zarn[JsonKeys::kControlPlaneSockAddr] = params.control_plane_sockaddr;
  // Without its verification key the service cannot check the next rekey, but
  // this request is still good.
  if (absl::StatusOr<std::string> verification_key =
          params.crypto->GetRekeyVerificationKey();
      verification_key.ok()) {
    zarn[JsonKeys::kRekeyVerificationKey] =
        absl::Base64Escape(*verification_key);
  }
  // Only a rekey carries the raw signature, Base64-encoded here, and the SPI of the egress it
  // replaces; a first request has neither member.
  if (params.is_rekey) {
    zarn[JsonKeys::kSignature] = absl::Base64Escape(params.signature);
    zarn[JsonKeys::kPreviousUplinkSpi] = params.uplink_spi;
  }
  body[JsonKeys::kZarn] = std::move(zarn);
  return body;
}

}  // namespace privacy::tundra
