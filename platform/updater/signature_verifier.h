#ifndef PLATFORM_UPDATER_SIGNATURE_VERIFIER_H_
#define PLATFORM_UPDATER_SIGNATURE_VERIFIER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/updater/out_parameter.h"

struct env_md_ctx_st;

// Checks one RSA signature (PKCS #1 v1.5) over data fed in pieces.
class RVSignatureVerifier {
 public:
  // The algorithm numbers: which digest the signature was made over.
  static constexpr int64_t kAlgorithmSha1Rsa = 1;
  static constexpr int64_t kAlgorithmSha256Rsa = 2;

  // The domain of the errors verifyFinal hands out.
  static constexpr absl::string_view kErrorDomain =
      "RVSignatureVerifierErrorDomain";
  static constexpr int64_t kInvalidSignatureError = 1;
  static constexpr int64_t kAlreadyFinishedError = 2;

  // A verifier of `signature` under the RSA key whose DER SubjectPublicKeyInfo
  // is `publicKeyData`. Nothing for an unknown algorithm, or key bytes that are
  // not exactly one RSA SubjectPublicKeyInfo.
  static std::unique_ptr<RVSignatureVerifier> verifierWithAlgorithm(
      int64_t algorithm, std::string signature,
      absl::string_view publicKeyData);

  ~RVSignatureVerifier();
  RVSignatureVerifier(const RVSignatureVerifier&) = delete;
  RVSignatureVerifier& operator=(const RVSignatureVerifier&) = delete;

  // Feeds the next piece of the signed data.
  void verifyUpdate(absl::string_view data);

  // Whether the signature is valid for the data fed so far. On NO, `error`
  // (when given) holds an error of kErrorDomain. A verifier finishes once: a
  // later call answers NO.
  bool verifyFinal(RVOutParameter* error);

 private:
  RVSignatureVerifier(std::string signature, env_md_ctx_st* context);

  std::string signature_;
  env_md_ctx_st* context_;  // owned; null once finished
};

#endif  // PLATFORM_UPDATER_SIGNATURE_VERIFIER_H_
