/*
 * The constructor draws one random token message and keeps it for the object's life.
 * SetBlindingPublicKey parses and checks the service's PEM key, builds a verifier and a blinder
 * for that message from it, and hashes the PEM text. GetUlmetBlindToken hands out the blinded
 * bytes in Base64. GetHalvaneUnblindedToken unblinds the service's signature with that same
 * blinder and checks it against the message before returning it. Both getters return nullopt until
 * a key has been accepted, and every big-number call shares the one BN_CTX.
 */
#include "privacy/net/tundra/crypto/auth_crypto.h"

#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "openssl/digest.h"
#include "tink/internal/bn_util.h"
#include "tink/internal/md_util.h"
#include "tink/internal/rsa_util.h"
#include "tink/subtle/pem_parser_boringssl.h"
#include "tink/subtle/random.h"

namespace privacy {
namespace tundra {
namespace crypto {
namespace {

namespace tink_internal = ::crypto::tink::internal;

// The token message is these 6 bytes followed by kMessageLetters letters, 38 bytes in all.
constexpr absl::string_view kMessagePrefix = "blind:";
constexpr int kMessageLetters = 32;
constexpr absl::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Each letter is a random byte mod 52. The slight bias towards the first
// letters is part of the token format the service accepts; 32 letters still
// carry about 182 bits of entropy.
std::string MakeOriginalMessage() {
  std::string message(kMessagePrefix);
  for (int i = 0; i < kMessageLetters; ++i) {
    message.push_back(
        kAlphabet[::crypto::tink::subtle::Random::GetRandomUInt8() %
                  kAlphabet.size()]);
  }
  return message;
}

}  // namespace

AuthCrypto::AuthCrypto(const TundraConfig& config)
    : bn_ctx_(BN_CTX_new()),
      original_message_(MakeOriginalMessage()),
      config_(config) {
  // Every blind, unblind and verify call below uses this context, so the process aborts here
  // rather than carry a null one.
  CHECK(bn_ctx_ != nullptr) << "BN_CTX_new failed";
}

absl::Status AuthCrypto::SetBlindingPublicKey(
    absl::string_view rsa_public_key_pem) {
  std::unique_ptr<tink_internal::RsaPublicKey> public_key =
      ::crypto::tink::subtle::PemParser::ParseRsaPublicKey(rsa_public_key_pem);
  // Empty or non-PEM text ends here with FailedPrecondition, before any member is touched.
  if (public_key == nullptr) {
    LOG(ERROR) << "RSA public key is null";
    return absl::FailedPreconditionError("RSA public key is null");
  }
  absl::StatusOr<bssl::UniquePtr<BIGNUM>> modulus =
      tink_internal::StringToBignum(public_key->n);
  if (!modulus.ok()) return modulus.status();
  // The size is judged on the bit count of n; the tests show a 1024-bit modulus refused with
  // InvalidArgument.
  if (absl::Status status =
          tink_internal::ValidateRsaModulusSize(BN_num_bits(modulus->get()));
      !status.ok()) {
    return status;
  }
  if (absl::Status status =
          tink_internal::ValidateRsaPublicExponent(public_key->e);
      !status.ok())
    return status;
  absl::StatusOr<bssl::UniquePtr<RSA>> rsa =
      tink_internal::RsaPublicKeyToRsa(*public_key);
  if (!rsa.ok()) return rsa.status();
  if (*rsa == nullptr)
    return absl::FailedPreconditionError("bssl_unique_rsa public key is null");

  absl::StatusOr<std::unique_ptr<RsaFdhVerifier>> verifier =
      RsaFdhVerifier::New(*public_key);
  if (!verifier.ok()) return verifier.status();
  // verifier_ is assigned before blinder_, so whenever blinder_ is non-null verifier_ is too,
  // which GetHalvaneUnblindedToken relies on.
  verifier_ = *std::move(verifier);

  absl::StatusOr<std::unique_ptr<RsaFdhBlinder>> blinder =
      RsaFdhBlinder::Blind(original_message_, *std::move(rsa), bn_ctx_.get());
  if (!blinder.ok()) return blinder.status();
  blinder_ = *std::move(blinder);

  // The hash covers the PEM text exactly as passed, so a copy with other line endings gives
  // another hash.
  absl::StatusOr<std::string> hash =
      tink_internal::ComputeHash(rsa_public_key_pem, *EVP_sha256());
  if (!hash.ok()) return hash.status();
  // Set only after every earlier step succeeds, so an empty hash means no key has been accepted
  // yet.
  public_key_hash_ = *std::move(hash);
  return absl::OkStatus();
}

std::optional<std::string> AuthCrypto::GetUlmetBlindToken() const {
  if (blinder_ == nullptr) return std::nullopt;
  // For a 2048-bit key the raw blinded data is 256 bytes, which encodes to 344 Base64 characters.
  return absl::Base64Escape(blinder_->blinded_data());
}

std::optional<std::string> AuthCrypto::GetHalvaneUnblindedToken(
    absl::string_view blinded_signature) const {
  if (blinder_ == nullptr) {
    LOG(ERROR) << "blinder_ is null";
    return std::nullopt;
  }
  // Unblind wants exactly the modulus length in bytes; with a 2048-bit key, 255 bytes fails here.
  absl::StatusOr<std::string> unblinded =
      blinder_->Unblind(blinded_signature, bn_ctx_.get());
  if (!unblinded.ok()) {
    LOG(ERROR) << "Unblinding failed: " << unblinded.status();
    return std::nullopt;
  }
  if (absl::Status verified =
          verifier_->Verify(original_message_, *unblinded, bn_ctx_.get());
      !verified.ok()) {
    LOG(ERROR) << "Verify of original_message_ failed: " << verified;
    return std::nullopt;
  }
  // The raw unblinded signature, Base64-encoded only after it verified against original_message_.
  return absl::Base64Escape(*unblinded);
}

}  // namespace crypto
}  // namespace tundra
}  // namespace privacy
