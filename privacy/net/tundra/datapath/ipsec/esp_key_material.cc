/*
 * Turns the IPsec half of a TransformParams into what an ESP cryptor keeps. LoadEspKeyMaterial
 * picks the uplink or downlink key and salt by direction, checks that each is present and has the
 * right size, builds the AES-256-GCM context over the key, and copies the salt in. The destructor
 * wipes the salt.
 */
#include "privacy/net/tundra/datapath/ipsec/esp_key_material.h"

#include <cstring>
#include <string>

#include "absl/log/log.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "openssl/mem.h"
#include "privacy/net/tundra/crypto/openssl_error.h"
#include "privacy/net/tundra/utils/status.h"

namespace privacy::tundra::datapath::ipsec {

using ::privacy::tundra::utils::LogAndReturn;

// Moving an EspKeyMaterial copies the salt array, so each copy is wiped by its own destructor. The
// AEAD context is released by its UniquePtr.
EspKeyMaterial::~EspKeyMaterial() { OPENSSL_cleanse(salt.data(), salt.size()); }

absl::StatusOr<EspKeyMaterial> LoadEspKeyMaterial(const TransformParams& params,
                                                  EspDirection direction) {
  // Only the ipsec case of the oneof is accepted; an unset or other case fails before any field is
  // read.
  if (params.params_case() != TransformParams::kIpsec) {
    return LogAndReturn(absl::InvalidArgumentError(
        "TransformParams.IpSecTransformParams is null"));
  }
  const IpSecTransformParams& ipsec = params.ipsec();
  // Each name, presence bit and value is picked by direction once, so the checks below run the
  // same way for both halves; e.g. kDownlink checks downlink_key and names "downlink_key" in the
  // error.
  const bool uplink = direction == EspDirection::kUplink;
  const char* const key_name = uplink ? "uplink_key" : "downlink_key";
  const char* const salt_name = uplink ? "uplink_salt" : "downlink_salt";
  const bool has_key =
      uplink ? ipsec.has_uplink_key() : ipsec.has_downlink_key();
  const bool has_salt =
      uplink ? ipsec.has_uplink_salt() : ipsec.has_downlink_salt();
  const std::string& key = uplink ? ipsec.uplink_key() : ipsec.downlink_key();
  const std::string& salt =
      uplink ? ipsec.uplink_salt() : ipsec.downlink_salt();

  // Presence is tested with has_, so a field set to an empty string passes here and is rejected by
  // the size checks below.
  if (!has_key) {
    return LogAndReturn(absl::InvalidArgumentError(absl::StrCat(
        "TransformParams.IpSecTransformParams has no ", key_name)));
  }
  if (!has_salt) {
    return LogAndReturn(absl::InvalidArgumentError(absl::StrCat(
        "TransformParams.IpSecTransformParams has no ", salt_name)));
  }
  if (key.size() != kKeyLen) {
    return LogAndReturn(absl::InvalidArgumentError(
        absl::StrCat("TransformParams.IpSecTransformParams has a ", key_name,
                     " with wrong size")));
  }

  EspKeyMaterial material;
  // The tag length is fixed at kTagLen when the context is made, so every seal and open through it
  // uses that tag size.
  material.aead.reset(EVP_AEAD_CTX_new(
      EVP_aead_aes_256_gcm(), reinterpret_cast<const uint8_t*>(key.data()),
      key.size(), kTagLen));
  // A null context means BoringSSL refused the key; the returned status comes from GetOpenSSLError
  // with this text.
  if (material.aead == nullptr) {
    LOG(ERROR) << "EVP_AEAD_CTX_new failure: keysize=" << kKeyLen;
    return privacy::tundra::crypto::GetOpenSSLError("EVP_AEAD_CTX_new failure");
  }
  // The salt's size is checked only after the context exists; on this failure the context is freed
  // along with |material|.
  if (salt.size() != kSaltLen) {
    return LogAndReturn(absl::InvalidArgumentError(
        absl::StrCat("TransformParams.IpSecTransformParams has a ", salt_name,
                     " with wrong size")));
  }
  // The size check above ensures exactly kSaltLen bytes, the size of the array, so this copy fills
  // it completely.
  std::memcpy(material.salt.data(), salt.data(), kSaltLen);
  return material;
}

}  // namespace privacy::tundra::datapath::ipsec
