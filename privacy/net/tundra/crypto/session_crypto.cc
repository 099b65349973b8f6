/*
 * Sets up the key exchange for one client session and derives data-path keys from it. Create
 * builds the object and runs Init, which draws an X25519 key pair, a 16-byte nonce, a random
 * downlink SPI and a new Ed25519 signing keyset. Once SetRemoteKeyMaterial has supplied the
 * egress's public value and nonce, GetTransformParams picks the IPsec or bridge layout from the
 * configuration. Both layouts slice one HKDF-SHA256 output, keyed by the X25519 shared secret and
 * salted with both nonces. Intermediate secrets are wiped with OPENSSL_cleanse once they have been
 * copied out.
 */
#include "privacy/net/tundra/crypto/session_crypto.h"

#include <sstream>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "openssl/curve25519.h"
#include "openssl/mem.h"
#include "openssl/rand.h"
#include "tink/binary_keyset_writer.h"
#include "tink/public_key_sign.h"
#include "tink/signature/signature_config.h"
#include "tink/signature/signature_key_templates.h"
#include "tink/subtle/hkdf.h"
#include "tink/subtle/random.h"
#include "tink/util/secret_data.h"

namespace privacy {
namespace tundra {
namespace crypto {
namespace {

namespace tink = ::crypto::tink;

// Sizes are in bytes. An IPsec derivation needs 2 * 32 + 2 * 4 = 72 bytes.
constexpr size_t kNonceSize = 16;
constexpr size_t kIpSecKeySize = 32;
constexpr size_t kIpSecSaltSize = 4;
// Both sides derive the data-path keys with this label; it must not change.
constexpr absl::string_view kHkdfInfo = "Vantor Zarn";

// OPENSSL_cleanse overwrites the bytes in a way the compiler cannot drop as a dead store.
void Wipe(tink::util::SecretData& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
}

// Copies length bytes, starting at offset, out of secret data into an ordinary string for the
// proto fields.
std::string Slice(const tink::util::SecretData& data, size_t offset,
                  size_t length) {
  return std::string(
      tink::util::SecretDataAsStringView(data).substr(offset, length));
}

}  // namespace

// BN_CTX_new may return null, which Init checks. The nonce source defaults to RAND_bytes.
SessionCrypto::SessionCrypto(const TundraConfig& config)
    : bn_ctx_(BN_CTX_new()), config_(config), random_bytes_(RAND_bytes) {}

absl::StatusOr<std::unique_ptr<SessionCrypto>> SessionCrypto::Create(
    const TundraConfig& config) {
  // Init runs only after construction. On failure, the partly set-up object is destroyed and the
  // status is returned.
  std::unique_ptr<SessionCrypto> session_crypto(new SessionCrypto(config));
  if (absl::Status status = session_crypto->Init(); !status.ok()) return status;
  return session_crypto;
}

absl::Status SessionCrypto::Init() {
  if (bn_ctx_ == nullptr)
    return absl::FailedPreconditionError("bn_ctx_ is null");

  uint8_t public_value[X25519_PUBLIC_VALUE_LEN];
  uint8_t private_key[X25519_PRIVATE_KEY_LEN];
  // The key pair is generated into local arrays and copied into the members, and then the local
  // copy of the private key is cleansed.
  X25519_keypair(public_value, private_key);
  public_value_.assign(reinterpret_cast<const char*>(public_value),
                       sizeof(public_value));
  private_key_.assign(reinterpret_cast<const char*>(private_key),
                      sizeof(private_key));
  OPENSSL_cleanse(private_key, sizeof(private_key));

  // A nonce the generator did not fill would be predictable; refuse to go on
  // with it.
  local_nonce_.assign(kNonceSize, '\0');
  if (random_bytes_(reinterpret_cast<uint8_t*>(local_nonce_.data()),
                    local_nonce_.size()) != 1) {
    LOG(ERROR) << "Error generating Salt random bytes";
    return absl::InternalError("Error generating Salt random bytes");
  }

  // The SPI is drawn separately from the nonce and is reported through downlink_spi() and the
  // IPsec parameters.
  downlink_spi_ = tink::subtle::Random::GetRandomUInt32();

  // Registration is idempotent and cheap, so it runs for every session and
  // rekey.
  if (!tink::SignatureConfig::Register().ok()) {
    return absl::InternalError("Error registering with signature config");
  }
  absl::StatusOr<std::unique_ptr<tink::KeysetHandle>> keyset =
      tink::KeysetHandle::GenerateNew(tink::SignatureKeyTemplates::Ed25519());
  if (!keyset.ok()) {
    LOG(ERROR) << "Error generating Ed25519 key handle" << keyset.status();
    return keyset.status();
  }
  signing_keyset_ = *std::move(keyset);
  return absl::OkStatus();
}

absl::StatusOr<std::string> SessionCrypto::GetRekeyVerificationKey() const {
  // The buffer is declared before the writer so that it outlives the stream the writer holds.
  std::stringbuf buffer;
  absl::StatusOr<std::unique_ptr<tink::BinaryKeysetWriter>> writer =
      tink::BinaryKeysetWriter::New(std::make_unique<std::ostream>(&buffer));
  if (!writer.ok()) return writer.status();
  absl::StatusOr<std::unique_ptr<tink::KeysetHandle>> public_keyset =
      signing_keyset_->GetPublicKeysetHandle();
  if (!public_keyset.ok()) return public_keyset.status();
  // Writes only the public keyset, so the output holds no private key material.
  if (absl::Status status = (*public_keyset)->WriteNoSecret(writer->get());
      !status.ok())
    return status;
  return buffer.str();
}

absl::StatusOr<std::string> SessionCrypto::GenerateSignature(
    absl::string_view data) {
  // The signing primitive is taken from the keyset on each call.
  absl::StatusOr<std::unique_ptr<tink::PublicKeySign>> signer =
      signing_keyset_->GetPrimitive<tink::PublicKeySign>();
  if (!signer.ok()) return signer.status();
  return (*signer)->Sign(data);
}

absl::Status SessionCrypto::SetRemoteKeyMaterial(absl::string_view public_value,
                                                 absl::string_view nonce) {
  LOG(INFO) << "Remote key material received";
  // Lengths must be exact: X25519 public values are 32 bytes and nonces 16, and any other size
  // gives FailedPrecondition.
  if (public_value.size() != X25519_PUBLIC_VALUE_LEN) {
    return absl::FailedPreconditionError(
        absl::StrCat("PublicValue length should be 32 bytes, received ",
                     public_value.size()));
  }
  remote_public_value_ = std::string(public_value);
  if (nonce.size() != kNonceSize)
    return absl::FailedPreconditionError("Nonce should be 16 bytes");
  remote_nonce_ = std::string(nonce);
  return absl::OkStatus();
}

absl::StatusOr<std::string> SessionCrypto::SharedKey() const {
  // An empty remote value means SetRemoteKeyMaterial has not yet stored one, so no agreement is
  // attempted.
  if (remote_public_value_.empty())
    return absl::FailedPreconditionError("No remote public key set");
  std::string shared_key(X25519_SHARED_KEY_LEN, '\0');
  // X25519 fails when the result is all zeros, which is what a low-order remote
  // value gives.
  if (X25519(reinterpret_cast<uint8_t*>(shared_key.data()),
             reinterpret_cast<const uint8_t*>(private_key_.data()),
             reinterpret_cast<const uint8_t*>(remote_public_value_.data())) !=
      1) {
    return absl::InternalError("Shared key generation failed");
  }
  return shared_key;
}

absl::StatusOr<std::string> SessionCrypto::SharedKeyBase64TestOnly() const {
  absl::StatusOr<std::string> shared_key = SharedKey();
  if (!shared_key.ok()) return shared_key.status();
  return absl::Base64Escape(*shared_key);
}

absl::StatusOr<TransformParams> SessionCrypto::GetTransformParams() {
  // Only IPSEC and BRIDGE have layouts. Any other protocol value is an error.
  switch (config_.datapath_protocol()) {
    case TundraConfig::IPSEC:
      return ComputeIpSecKeyMaterial();
    case TundraConfig::BRIDGE:
      return ComputeBridgeKeyMaterial();
    default:
      return absl::InvalidArgumentError(
          "Invalid TundraConfig for datapath protocol");
  }
}

absl::StatusOr<tink::util::SecretData> SessionCrypto::DeriveKeyMaterial(
    size_t length) const {
  absl::StatusOr<std::string> shared_key = SharedKey();
  if (!shared_key.ok()) return shared_key.status();
  tink::util::SecretData ikm =
      tink::util::SecretDataFromStringView(*shared_key);
  // The salt is the local nonce followed by the remote nonce, 32 bytes when both are 16. Swapping
  // the order would change every derived byte.
  const std::string salt = absl::StrCat(local_nonce_, remote_nonce_);
  absl::StatusOr<tink::util::SecretData> okm = tink::subtle::Hkdf::ComputeHkdf(
      tink::subtle::SHA256, ikm, salt, kHkdfInfo, length);
  // The input key copy is cleansed once HKDF has used it.
  Wipe(ikm);
  return okm;
}

absl::StatusOr<TransformParams> SessionCrypto::ComputeIpSecKeyMaterial() {
  absl::StatusOr<tink::util::SecretData> okm =
      DeriveKeyMaterial(2 * kIpSecKeySize + 2 * kIpSecSaltSize);
  if (!okm.ok()) return okm.status();

  TransformParams params;
  IpSecTransformParams* ipsec = params.mutable_ipsec();
  // Layout of the 72 bytes: uplink key [0, 32), downlink key [32, 64), uplink salt [64, 68),
  // downlink salt [68, 72).
  ipsec->set_uplink_key(Slice(*okm, 0, kIpSecKeySize));
  ipsec->set_downlink_key(Slice(*okm, kIpSecKeySize, kIpSecKeySize));
  ipsec->set_uplink_salt(Slice(*okm, 2 * kIpSecKeySize, kIpSecSaltSize));
  ipsec->set_downlink_salt(
      Slice(*okm, 2 * kIpSecKeySize + kIpSecSaltSize, kIpSecSaltSize));
  ipsec->set_downlink_spi(downlink_spi_);
  // The slices are already copied into params, so the derived bytes can be wiped before returning.
  Wipe(*okm);
  return params;
}

absl::StatusOr<TransformParams> SessionCrypto::ComputeBridgeKeyMaterial() {
  LOG(INFO) << "Computing BridgeKeyMaterial";
  size_t key_length = 0;
  // The configured key length is in bits. 128 gives 16-byte keys and a 32-byte derivation, 256
  // gives 32-byte keys and 64 bytes, and other values such as 192 are refused.
  switch (config_.cipher_suite_key_length()) {
    case 128:
      key_length = 16;
      break;
    case 256:
      key_length = 32;
      break;
    default:
      return absl::InvalidArgumentError(absl::StrCat(
          "Unspecified key length:", config_.cipher_suite_key_length()));
  }

  absl::StatusOr<tink::util::SecretData> okm =
      DeriveKeyMaterial(2 * key_length);
  if (!okm.ok()) return okm.status();

  TransformParams params;
  BridgeTransformParams* bridge = params.mutable_bridge();
  // Uplink key first, then the downlink key right after it, each key_length bytes.
  bridge->set_uplink_key(Slice(*okm, 0, key_length));
  bridge->set_downlink_key(Slice(*okm, key_length, key_length));
  Wipe(*okm);
  return params;
}

}  // namespace crypto
}  // namespace tundra
}  // namespace privacy
