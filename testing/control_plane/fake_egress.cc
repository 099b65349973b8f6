/*
 * Emulates the egress side of the key exchange. AddEgress checks the client's X25519 public value
 * and nonce, then picks or keeps an uplink SPI. It derives IPsec keys and salts by running
 * HKDF-SHA256 over a fresh X25519 shared secret, salted with both nonces, and stores the
 * parameters the client is expected to derive. It then returns the data-plane answer. A first
 * exchange sets the uplink SPI. A rekey must name that SPI and carry a signature over its new
 * public value that verifies under the Tink key handed over in the previous exchange. The SPI, the
 * verification key and the last parameters persist between calls.
 */
#include "testing/control_plane/fake_egress.h"

#include <memory>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "openssl/curve25519.h"
#include "openssl/digest.h"
#include "openssl/hkdf.h"
#include "openssl/rand.h"
#include "privacy/net/tundra/utils/time_util.h"
#include "tink/keyset_handle.h"
#include "tink/public_key_verify.h"

namespace privacy::tundra::fakes {
namespace {

// sizeof minus one later drops the terminator, so only the visible characters enter HKDF.
constexpr char kHkdfInfo[] = "Vantor Zarn";
constexpr size_t kPublicValueLength = 32;
constexpr size_t kNonceLength = 16;
// 72 bytes split as a 32-byte uplink key, a 32-byte downlink key, then 4-byte uplink and downlink
// salts.
constexpr size_t kKeyMaterialLength = 72;

std::string RandomBytes(size_t length) {
  std::string bytes(length, '\0');
  RAND_bytes(reinterpret_cast<uint8_t*>(bytes.data()), length);
  return bytes;
}

uint32_t RandomNonZeroSpi() {
  uint32_t spi = 0;
  // The draw repeats until the SPI is neither 0 nor 0xFFFFFFFF. Zero must be excluded because
  // uplink_spi_ == 0 means no egress exists yet.
  while (spi == 0 || spi == 0xFFFFFFFF) {
    RAND_bytes(reinterpret_cast<uint8_t*>(&spi), sizeof(spi));
  }
  return spi;
}

}  // namespace

absl::Status VerifyClientSignature(const std::string& verification_key,
                                   const std::string& signature,
                                   const std::string& signed_text) {
  // The verification key is a serialized keyset holding only public material; the call fails on
  // anything else.
  auto keyset = ::crypto::tink::KeysetHandle::ReadNoSecret(verification_key);
  if (!keyset.ok()) return keyset.status();
  auto verifier = (*keyset)->GetPrimitive<::crypto::tink::PublicKeyVerify>();
  if (!verifier.ok()) return verifier.status();
  return (*verifier)->Verify(signature, signed_text);
}

FakeEgress::FakeEgress(FakeEgressOptions options)
    : options_(std::move(options)) {}

absl::StatusOr<privacy::zarn::ZarnDataplaneResponse> FakeEgress::AddEgress(
    const FakeEgressRequest& request) {
  if (request.client_public_value.size() != kPublicValueLength) {
    return absl::InvalidArgumentError(
        absl::StrCat("client_public_value has ",
                     request.client_public_value.size(), " bytes"));
  }
  if (request.client_nonce.size() != kNonceLength) {
    return absl::InvalidArgumentError(absl::StrCat(
        "client_nonce has ", request.client_nonce.size(), " bytes"));
  }
  if (request.is_rekey) {
    // Zero means no first exchange has set an SPI.
    if (uplink_spi_ == 0) {
      return absl::FailedPreconditionError("rekey without an egress");
    }
    if (request.previous_uplink_spi != uplink_spi_) {
      return absl::InvalidArgumentError(
          absl::StrCat("previous_uplink_spi ", request.previous_uplink_spi,
                       " is not the egress's ", uplink_spi_));
    }
    // The signed text is the client's new public value, so the signature covers exactly the key
    // being installed.
    if (absl::Status verified = VerifyClientSignature(
            rekey_verification_key_, request.rekey_signature,
            request.client_public_value);
        !verified.ok()) {
      return absl::PermissionDeniedError(
          absl::StrCat("rekey signature refused: ", verified.message()));
    }
  } else {
    // A nonzero configured SPI is used; otherwise a random one. A rekey keeps the existing SPI.
    uplink_spi_ =
        options_.uplink_spi != 0 ? options_.uplink_spi : RandomNonZeroSpi();
  }

  uint8_t public_value[X25519_PUBLIC_VALUE_LEN];
  uint8_t private_key[X25519_PRIVATE_KEY_LEN];
  // A fresh server key pair is made for every exchange, including rekeys.
  X25519_keypair(public_value, private_key);
  uint8_t shared[X25519_SHARED_KEY_LEN];
  // X25519 fails for low-order peer points, whose shared secret would be all zeros.
  if (!X25519(shared, private_key,
              reinterpret_cast<const uint8_t*>(
                  request.client_public_value.data()))) {
    return absl::InvalidArgumentError("client_public_value is of low order");
  }
  const std::string server_nonce = RandomBytes(kNonceLength);
  // The salt is the 16-byte client nonce followed by the 16-byte server nonce, 32 bytes in total.
  const std::string salt = request.client_nonce + server_nonce;
  uint8_t key_material[kKeyMaterialLength];
  if (!HKDF(key_material, sizeof(key_material), EVP_sha256(), shared,
            sizeof(shared), reinterpret_cast<const uint8_t*>(salt.data()),
            salt.size(), reinterpret_cast<const uint8_t*>(kHkdfInfo),
            sizeof(kHkdfInfo) - 1)) {
    return absl::InternalError("HKDF failed");
  }
  const char* bytes = reinterpret_cast<const char*>(key_material);
  TransformParams params;
  IpSecTransformParams* ipsec = params.mutable_ipsec();
  ipsec->set_uplink_key(std::string(bytes, 32));
  ipsec->set_downlink_key(std::string(bytes + 32, 32));
  ipsec->set_uplink_salt(std::string(bytes + 64, 4));
  ipsec->set_downlink_salt(std::string(bytes + 68, 4));
  ipsec->set_downlink_spi(request.downlink_spi);
  client_transform_params_ = std::move(params);
  // Replaces the stored key, so the next rekey must be signed with the key handed over in this
  // exchange.
  rekey_verification_key_ = request.rekey_verification_key;
  ++exchanges_;

  privacy::zarn::ZarnDataplaneResponse response;
  response.add_user_private_ip()->set_ipv4_range(options_.user_private_ipv4);
  response.add_user_private_ip()->set_ipv6_range(options_.user_private_ipv6);
  for (const std::string& address : options_.egress_point_sock_addr) {
    response.add_egress_point_sock_addr(address);
  }
  response.set_egress_point_public_value(std::string(
      reinterpret_cast<const char*>(public_value), sizeof(public_value)));
  response.set_server_nonce(server_nonce);
  response.set_uplink_spi(uplink_spi_);
  if (absl::Status status =
          utils::ToProtoTime(options_.expiry, response.mutable_expiry());
      !status.ok()) {
    return status;
  }
  for (const std::string& address : options_.mss_detection_sock_addr) {
    response.add_mss_detection_sock_addr(address);
  }
  return response;
}

}  // namespace privacy::tundra::fakes
