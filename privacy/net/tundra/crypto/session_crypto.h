#ifndef PRIVACY_NET_TUNDRA_CRYPTO_SESSION_CRYPTO_H_
#define PRIVACY_NET_TUNDRA_CRYPTO_SESSION_CRYPTO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "openssl/base.h"
#include "openssl/bn.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "tink/keyset_handle.h"
#include "tink/util/secret_data.h"

namespace privacy {
namespace tundra {
namespace crypto {

// The key material of one provisioning of the data plane: the client's X25519
// key pair and nonce, the downlink SPI it chooses, and an Ed25519 key that
// authorises the next rekey. Derives the data-path keys and salts from an
// X25519 agreement with the egress and HKDF-SHA256. No threads of its own: the
// owner serialises all calls.
class SessionCrypto {
 public:
  // The client's half of the key exchange, raw bytes: the 32-byte X25519 public
  // value and the 16-byte nonce.
  struct KeyMaterial {
    std::string public_value;
    std::string nonce;
  };

  // Draws a fresh key pair, nonce, downlink SPI and signing key. Reads only
  // datapath_protocol and cipher_suite_key_length of the configuration.
  static absl::StatusOr<std::unique_ptr<SessionCrypto>> Create(
      const TundraConfig& config);

  SessionCrypto(const SessionCrypto&) = delete;
  SessionCrypto& operator=(const SessionCrypto&) = delete;

  KeyMaterial GetMyKeyMaterial() const {
    return KeyMaterial{public_value_, local_nonce_};
  }
  uint32_t downlink_spi() const { return downlink_spi_; }
  // The previous key's signature of this object's public value, set at a rekey.
  const std::optional<std::string>& rekey_signature() const {
    return rekey_signature_;
  }

  // The public half of the signing key in Tink's binary keyset form, as the
  // service parses it.
  absl::StatusOr<std::string> GetRekeyVerificationKey() const;

  // A Tink signature of data (0x01, the 4-byte key id, then 64 bytes of Ed25519
  // signature).
  absl::StatusOr<std::string> GenerateSignature(absl::string_view data);

  // Keeps the rekey signature, replacing an earlier one.
  void SetSignature(absl::string_view signature) {
    rekey_signature_ = std::string(signature);
  }

  // Takes the egress's 32-byte public value and 16-byte nonce. The public value
  // is stored as soon as its length is right, even when the nonce is then
  // refused.
  absl::Status SetRemoteKeyMaterial(absl::string_view public_value,
                                    absl::string_view nonce);

  // The 32-byte X25519 shared secret with the stored remote public value.
  absl::StatusOr<std::string> SharedKey() const;

  // The data-path keys, computed afresh: IPsec (two 32-byte keys, two 4-byte
  // salts and the downlink SPI) or bridge (two keys of the configured length),
  // by the configured data-path protocol.
  absl::StatusOr<TransformParams> GetTransformParams();

  // Test hooks: replace a nonce without a length check; the shared key in
  // standard Base64.
  void SetLocalNonceTestOnly(absl::string_view nonce) {
    local_nonce_ = std::string(nonce);
  }
  void SetRemoteNonceTestOnly(absl::string_view nonce) {
    remote_nonce_ = std::string(nonce);
  }
  absl::StatusOr<std::string> SharedKeyBase64TestOnly() const;

 private:
  friend class SessionCryptoTestPeer;

  // A source of random bytes with RAND_bytes' contract: 1 on success.
  using RandomBytesFunction = int (*)(uint8_t* out, size_t len);

  explicit SessionCrypto(const TundraConfig& config);

  absl::Status Init();
  // `length` bytes of HKDF-SHA256 over the shared key, salted with the local
  // then the remote nonce: the one derivation both data paths slice.
  absl::StatusOr<::crypto::tink::util::SecretData> DeriveKeyMaterial(
      size_t length) const;
  absl::StatusOr<TransformParams> ComputeIpSecKeyMaterial();
  absl::StatusOr<TransformParams> ComputeBridgeKeyMaterial();

  std::string local_nonce_;
  std::string remote_nonce_;
  std::string private_key_;
  std::string public_value_;
  std::string remote_public_value_;
  uint32_t downlink_spi_ = 0;
  std::unique_ptr<::crypto::tink::KeysetHandle> signing_keyset_;
  bssl::UniquePtr<BN_CTX> bn_ctx_;
  std::optional<std::string> rekey_signature_;
  const TundraConfig config_;
  // Where the nonce comes from; only tests put a failing source here.
  RandomBytesFunction random_bytes_;
};

}  // namespace crypto
}  // namespace tundra
}  // namespace privacy

#endif  // PRIVACY_NET_TUNDRA_CRYPTO_SESSION_CRYPTO_H_
