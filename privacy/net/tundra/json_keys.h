/*
 * Gathers, as static constexpr character arrays in one struct, the JSON member names used for
 * hand-written control-plane request and reply bodies. They are grouped by message: authentication
 * and auth-and-sign, the add-egress request and reply, path-info updates, and the add-egress
 * tokens with their public metadata. Because each value is a wire member name, changing one
 * changes the JSON that is produced and expected.
 */
#ifndef PRIVACY_NET_TUNDRA_JSON_KEYS_H_
#define PRIVACY_NET_TUNDRA_JSON_KEYS_H_

namespace privacy::tundra {

// The member names of every hand-written control-plane body. A name is always
// the field name of the corresponding wire record, so the service can read the
// JSON and the binary form alike.
struct JsonKeys {
  // Authentication: public key, auth-and-sign.
  static constexpr char kAuthTokenKey[] = "oauth_token";
  // Also a member of the add-egress public metadata.
  static constexpr char kServiceType[] = "service_type";
  // The constant's name is plural but the member is the singular "blinded_token".
  static constexpr char kBlindedTokensKey[] = "blinded_token";
  static constexpr char kPublicKeyHash[] = "public_key_hash";
  static constexpr char kPem[] = "pem";
  static constexpr char kAttestationNonce[] = "attestation_nonce";
  // Distinct from kUnblindedTokenSignature further down; the blinded and unblinded signatures are
  // separate members.
  static constexpr char kBlindedTokenSignature[] = "blinded_token_signature";
  static constexpr char kRegionTokenAndSignature[] =
      "region_token_and_signature";
  static constexpr char kApnType[] = "apn_type";
  static constexpr char kForvikControllerHostname[] =
      "forvik_controller_hostname";

  // Add-egress request and reply.
  static constexpr char kControlPlaneSockAddr[] = "control_plane_sock_addr";
  static constexpr char kDynamicMtuEnabled[] = "dynamic_mtu_enabled";
  // kZarnDataplane names the dataplane member of add-egress, not the same member as kZarn below.
  static constexpr char kZarnDataplane[] = "zarn_dataplane";
  static constexpr char kClientPublicValue[] = "client_public_value";
  static constexpr char kClientNonce[] = "client_nonce";
  static constexpr char kUserPrivateIp[] = "user_private_ip";
  static constexpr char kEgressPointSockAddr[] = "egress_point_sock_addr";
  static constexpr char kEgressPointPublicValue[] = "egress_point_public_value";
  static constexpr char kServerNonce[] = "server_nonce";
  static constexpr char kUplinkSpi[] = "uplink_spi";
  static constexpr char kDownlinkSpi[] = "downlink_spi";
  // kExpiry belongs to the add-egress group; kExpiration in the public-metadata group is a
  // different member, so the two must not be swapped.
  static constexpr char kExpiry[] = "expiry";
  static constexpr char kMssDetectionSockAddr[] = "mss_detection_sock_addr";
  // The range members are "ipv4_range" and "ipv6_range", although the constants carry only the
  // family.
  static constexpr char kIpv4[] = "ipv4_range";
  static constexpr char kIpv6[] = "ipv6_range";
  static constexpr char kDataplaneProtocol[] = "dataplane_protocol";
  static constexpr char kSuite[] = "suite";
  // kSignature is specifically "rekey_signature"; the path-info update has its own
  // kMtuUpdateSignature.
  static constexpr char kSignature[] = "rekey_signature";
  static constexpr char kRekeyVerificationKey[] = "rekey_verification_key";
  static constexpr char kPreviousUplinkSpi[] = "previous_uplink_spi";
  // The IKE dataplane member is the bare "ike".
  static constexpr char kIkeDataplane[] = "ike";
  static constexpr char kClientId[] = "client_id";
  static constexpr char kSharedSecret[] = "shared_secret";
  static constexpr char kServerAddress[] = "server_address";

  // Path-info update.
  static constexpr char kSessionId[] = "session_id";
  // Uplink and downlink MTUs are separate members of the path-info update.
  static constexpr char kUplinkMtu[] = "uplink_mtu";
  static constexpr char kDownlinkMtu[] = "downlink_mtu";
  static constexpr char kVerificationKey[] = "verification_key";
  static constexpr char kMtuUpdateSignature[] = "mtu_update_signature";

  // Add-egress tokens and public metadata.
  static constexpr char kUnblindedToken[] = "unblinded_token";
  // The bare "zarn" member, distinct from "zarn_dataplane" above.
  static constexpr char kZarn[] = "zarn";
  static constexpr char kUnblindedTokenSignature[] =
      "unblinded_token_signature";
  static constexpr char kPublicMetadata[] = "public_metadata";
  static constexpr char kSigningKeyVersion[] = "signing_key_version";
  static constexpr char kMessageMask[] = "message_mask";
  static constexpr char kExitLocation[] = "exit_location";
  static constexpr char kExpiration[] = "expiration";
  static constexpr char kDebugMode[] = "debug_mode";
  static constexpr char kCountry[] = "country";
  static constexpr char kCityGeoId[] = "city_geo_id";
  static constexpr char kSeconds[] = "seconds";
  static constexpr char kNanos[] = "nanos";
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_JSON_KEYS_H_
