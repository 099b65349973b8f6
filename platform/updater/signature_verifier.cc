/*
 * Checks an RSA signature with BoringSSL's EVP digest-verify interface. verifierWithAlgorithm
 * picks the digest, parses the DER public key and sets up a verify context, returning null on any
 * failure. verifyUpdate feeds data into that context. verifyFinal checks the stored signature
 * once, frees the context and reports failure through an RVOutParameter. Library errors are
 * cleared from the thread's error queue after parsing and after failures, so none remain for later
 * callers.
 */
#include "platform/updater/signature_verifier.h"

#include <openssl/bytestring.h>
#include <openssl/digest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "absl/strings/str_cat.h"
#include "platform/foundation/error.h"

namespace {

// Only 1 and 2 name a digest. Any other number gives null, and verifierWithAlgorithm then returns
// no verifier.
const EVP_MD* DigestForAlgorithm(int64_t algorithm) {
  switch (algorithm) {
    case RVSignatureVerifier::kAlgorithmSha1Rsa:
      return EVP_sha1();
    case RVSignatureVerifier::kAlgorithmSha256Rsa:
      return EVP_sha256();
    default:
      return nullptr;
  }
}

// A null holder means the caller asked for no error, so nothing is built.
void SetError(RVOutParameter* holder, int64_t code, std::string description) {
  if (holder == nullptr) return;
  holder->setValue(platform::Error::Create(
      std::string(RVSignatureVerifier::kErrorDomain), code,
      {{std::string(platform::kLocalizedDescriptionKey),
        platform::Value(std::move(description))}}));
}

}  // namespace

std::unique_ptr<RVSignatureVerifier> RVSignatureVerifier::verifierWithAlgorithm(
    int64_t algorithm, std::string signature, absl::string_view publicKeyData) {
  const EVP_MD* digest = DigestForAlgorithm(algorithm);
  if (digest == nullptr) return nullptr;
  CBS der;
  CBS_init(&der, reinterpret_cast<const uint8_t*>(publicKeyData.data()),
           publicKeyData.size());
  bssl::UniquePtr<EVP_PKEY> key(EVP_parse_public_key(&der));
  // Whatever went wrong stays out of the thread's error queue.
  ERR_clear_error();
  // A non-zero leftover length means bytes follow the key, so the input must be exactly one key
  // structure. The key-type check rejects parsed keys that are not RSA.
  if (key == nullptr || CBS_len(&der) != 0 ||
      EVP_PKEY_id(key.get()) != EVP_PKEY_RSA) {
    return nullptr;
  }
  bssl::UniquePtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestVerifyInit(context.get(), nullptr, digest,
                                                 nullptr, key.get()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  // release() hands ownership of the context to the verifier, and its destructor frees it.
  return std::unique_ptr<RVSignatureVerifier>(
      new RVSignatureVerifier(std::move(signature), context.release()));
}

RVSignatureVerifier::RVSignatureVerifier(std::string signature,
                                         env_md_ctx_st* context)
    : signature_(std::move(signature)), context_(context) {}

// EVP_MD_CTX_free ignores null, so destroying a verifier after verifyFinal is fine.
RVSignatureVerifier::~RVSignatureVerifier() { EVP_MD_CTX_free(context_); }

void RVSignatureVerifier::verifyUpdate(absl::string_view data) {
  // After verifyFinal has run, further data is ignored.
  if (context_ == nullptr) return;
  EVP_DigestVerifyUpdate(context_, data.data(), data.size());
}

bool RVSignatureVerifier::verifyFinal(RVOutParameter* error) {
  if (context_ == nullptr) {
    SetError(error, kAlreadyFinishedError,
             "The verifier has already given its answer.");
    return false;
  }
  const bool valid =
      EVP_DigestVerifyFinal(context_,
                            reinterpret_cast<const uint8_t*>(signature_.data()),
                            signature_.size()) == 1;
  // The context is freed whatever the outcome, which makes every later verifyFinal take the
  // already-finished branch.
  EVP_MD_CTX_free(context_);
  context_ = nullptr;
  if (!valid) {
    // A queued library reason, if there is one, is appended to the description. Zero means nothing
    // was queued, for example when the signature is merely wrong, so the plain message is used.
    const uint32_t reason = ERR_peek_last_error();
    char text[256] = {};
    if (reason != 0) ERR_error_string_n(reason, text, sizeof(text));
    ERR_clear_error();
    SetError(error, kInvalidSignatureError,
             reason != 0 ? absl::StrCat("The signature is not valid: ", text)
                         : "The signature is not valid.");
  }
  return valid;
}
