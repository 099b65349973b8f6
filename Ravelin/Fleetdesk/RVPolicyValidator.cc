/*
 * Checks one fetched policy response before it is trusted, against this device's DM token and
 * device ID, the timestamp and signing key recorded in cached policy info, and a built-in
 * verification key. verifyPolicyResponse parses the signed policy data once and keeps it in
 * policyData_ for the later steps. It then runs the checks in a fixed short-circuit order, so the
 * first failing step sets the status on validationResult_ and no later step runs. extractPublicKey
 * must run before verifyPolicySignature, because it fills theNewPublicKey_, the key the policy
 * signature is checked with: either the recorded key, or a new one taken from verification data
 * signed by the built-in key. Extracting a key twice on one validator raises an assertion report.
 */
#include "Ravelin/Fleetdesk/RVPolicyValidator.h"

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "Ravelin/Shared/RVAssertionReport.h"
#include "platform/foundation/error.h"
#include "platform/foundation/string_case.h"
#include "platform/updater/error.h"
#include "platform/updater/logging.h"
#include "platform/updater/out_parameter.h"
#include "platform/updater/signature_verifier.h"

namespace {

using enterprise_management::PolicyData;
using enterprise_management::PolicyFetchResponse;
using enterprise_management::PublicKeyVerificationData;

// Function names used as the prefixes of log lines, one for each step, so that a logged failure
// points to the check that made it.
constexpr char kInit[] =
    "-[RVPolicyValidator "
    "initWithVerificationKeyData:policyInfo:fleetdeskToken:deviceID:]";
constexpr char kVerifyPolicyResponse[] =
    "-[RVPolicyValidator verifyPolicyResponse:]";
constexpr char kVerifyFleetdeskToken[] =
    "-[RVPolicyValidator verifyFleetdeskTokenForPolicy:]";
constexpr char kVerifyDeviceID[] =
    "-[RVPolicyValidator verifyDeviceIDForPolicy:]";
constexpr char kVerifyTimestamp[] =
    "-[RVPolicyValidator verifyTimestampForPolicy:]";
constexpr char kExtractPublicKey[] = "-[RVPolicyValidator extractPublicKey:]";
constexpr char kCheckVerificationSignature[] =
    "-[RVPolicyValidator checkPublicKeyVerificationSignature:]";
constexpr char kVerifyPolicyType[] = "-[RVPolicyValidator verifyPolicyType:]";
constexpr char kVerifyPolicySignature[] =
    "-[RVPolicyValidator verifyPolicySignature:]";
constexpr char kVerifyData[] =
    "-[RVPolicyValidator verifyData:signature:signedBy:using:]";

// The signature algorithms: the one the fetch request asks the server to sign
// policies with, and the one of the built-in key over new signing keys.
constexpr int64_t kPolicySignatureAlgorithm =
    RVSignatureVerifier::kAlgorithmSha1Rsa;
constexpr int64_t kVerificationKeySignatureAlgorithm =
    RVSignatureVerifier::kAlgorithmSha256Rsa;

// What "%@" shows for a string that may be absent: "(null)" when it is.
const char* OrNull(const std::optional<std::string>& text) {
  return text.has_value() ? text->c_str() : nullptr;
}

}  // namespace

RVPolicyValidator::RVPolicyValidator(
    std::string verificationKey, std::shared_ptr<const RVCachedPolicyInfo> info,
    std::string fleetdeskToken, std::string deviceID)
    : verificationData_(std::move(verificationKey)),
      info_(std::move(info)),
      fleetdeskToken_(std::move(fleetdeskToken)),
      deviceID_(std::move(deviceID)),
      validationResult_(RVPolicyValidationResult::resultWithStatus(
          RVPolicyValidationStatusSuccess)) {}

RVPolicyValidator::~RVPolicyValidator() = default;

std::unique_ptr<RVPolicyValidator>
RVPolicyValidator::validatorWithVerificationKeyData(
    std::optional<std::string> verificationKey,
    std::shared_ptr<const RVCachedPolicyInfo> info,
    const std::optional<std::string>& fleetdeskToken,
    const std::optional<std::string>& deviceID) {
  // Returns null when the verification key is missing, or when the DM token or device ID is
  // missing or empty. An empty verification key string passes because only its presence is
  // checked, and null cached info is accepted as well.
  if (!verificationKey.has_value() || fleetdeskToken.value_or("").empty() ||
      deviceID.value_or("").empty()) {
    RVLogError(kInit, "Failed to create RVPolicyValidator class.");
    return nullptr;
  }
  return std::unique_ptr<RVPolicyValidator>(
      new RVPolicyValidator(*std::move(verificationKey), std::move(info),
                            *fleetdeskToken, *deviceID));
}

bool RVPolicyValidator::verifyPolicyResponse(
    const PolicyFetchResponse& response) {
  // The data is parsed into a temporary, so policyData_ is set only when parsing succeeds.
  auto policy = std::make_unique<PolicyData>();
  if (absl::Status parsed =
          fleetdesk::ParseWireMessage(response.policy_data(), policy.get());
      !parsed.ok()) {
    RVLogError(kVerifyPolicyResponse,
               "Failed to parse policy data for device policy fetch: %@.",
               parsed);
    validationResult_->setStatus(RVPolicyValidationStatusPayloadParseError);
    return false;
  }
  policyData_ = std::move(policy);
  // The token is recorded before any check runs, so the report of a rejected policy still carries
  // it.
  if (policyData_->has_policy_token()) {
    validationResult_->setPolicyToken(policyData_->policy_token());
  }
  // The && chain stops at the first false step. Because verifyPolicyType comes after
  // extractPublicKey, a policy that fails an earlier step has no type recorded, and the log line
  // shows it as null.
  const bool passed =
      verifyFleetdeskTokenForPolicy(*policyData_) &&
      verifyDeviceIDForPolicy(*policyData_) &&
      verifyTimestampForPolicy(*policyData_) && extractPublicKey(response) &&
      verifyPolicyType(response) && verifyPolicySignature(response) &&
      verifyTarrantPolicyIfMatch(response);
  if (passed) {
    RVLogInfo(kVerifyPolicyResponse, "Policy [%@] passed validation.",
              OrNull(validationResult_->policyType()));
  } else {
    RVLogInfo(kVerifyPolicyResponse, "Validation of policy [%@] failed.",
              OrNull(validationResult_->policyType()));
  }
  return passed;
}

bool RVPolicyValidator::verifyFleetdeskTokenForPolicy(
    const PolicyData& policy) {
  if (!policy.has_request_token()) {
    RVLogError(kVerifyFleetdeskToken,
               "No device management token found in policy data.");
    validationResult_->setStatus(RVPolicyValidationStatusBadDmToken);
    return false;
  }
  // The comparison ignores case: a request token of "DM-TOKEN-1" matches "dm-token-1".
  if (!platform::CaseInsensitiveEquals(policy.request_token(),
                                       fleetdeskToken_)) {
    RVLogError(kVerifyFleetdeskToken,
               "Policy data is for another device management token than the "
               "one of this device.");
    validationResult_->setStatus(RVPolicyValidationStatusBadDmToken);
    return false;
  }
  return true;
}

bool RVPolicyValidator::verifyDeviceIDForPolicy(const PolicyData& policy) {
  if (!policy.has_device_id()) {
    RVLogError(kVerifyDeviceID, "No device ID found in policy data.");
    validationResult_->setStatus(RVPolicyValidationStatusBadDeviceId);
    return false;
  }
  if (!platform::CaseInsensitiveEquals(policy.device_id(), deviceID_)) {
    RVLogError(kVerifyDeviceID,
               "Policy data is for Device ID: %@, expected: %@",
               policy.device_id(), deviceID_);
    validationResult_->setStatus(RVPolicyValidationStatusBadDeviceId);
    return false;
  }
  return true;
}

bool RVPolicyValidator::verifyTimestampForPolicy(const PolicyData& policy) {
  if (!policy.has_timestamp()) {
    RVLogError(kVerifyTimestamp, "No timestamp found in policy data.");
    validationResult_->setStatus(RVPolicyValidationStatusBadTimestamp);
    return false;
  }
  // Without cached info the floor is 0. With a cached 1700, a timestamp of 1700 passes and 1699
  // fails; with no info, only a negative timestamp fails.
  const int64_t cached = info_ != nullptr ? info_->timestamp() : 0;
  if (policy.timestamp() < cached) {
    RVLogError(kVerifyTimestamp,
               "Policy data timestamp is older than cached timestamp: %lld vs "
               "%lld.",
               policy.timestamp(), cached);
    validationResult_->setStatus(RVPolicyValidationStatusBadTimestamp);
    return false;
  }
  return true;
}

bool RVPolicyValidator::extractPublicKey(const PolicyFetchResponse& response) {
  // A second call on the same validator reports an assertion failure; the steps below then run as
  // before.
  if (!theNewPublicKey_.empty()) {
    RVReportAssertionFailure(
        kExtractPublicKey, __FILE__, __LINE__,
        "Public key already exists, should not extract more than once.");
  }
  // The key recorded in cached info, or empty when there is no info or no key in it.
  const std::string recorded =
      info_ != nullptr ? info_->theNewPublicKey().value_or("") : std::string();
  if (!response.has_new_public_key_verification_data()) {
    // No rotation: the key in force is the recorded one.
    if (recorded.empty()) {
      RVLogError(kExtractPublicKey, "No public key cached or in response");
      validationResult_->setStatus(RVPolicyValidationStatusBadSignature);
      return false;
    }
    theNewPublicKey_ = recorded;
    return true;
  }
  // The verification data must be signed by the built-in key before any byte
  // of it is read.
  if (!checkPublicKeyVerificationSignature(response)) {
    validationResult_->setStatus(
        RVPolicyValidationStatusBadKeyVerificationSignature);
    return false;
  }
  PublicKeyVerificationData verification;
  if (absl::Status parsed = fleetdesk::ParseWireMessage(
          response.new_public_key_verification_data(), &verification);
      !parsed.ok()) {
    RVLogError(kExtractPublicKey,
               "Failed to extract public key verification data, error: %@",
               parsed);
    validationResult_->setStatus(RVPolicyValidationStatusPayloadParseError);
    return false;
  }
  // A rotation from a known key: the known key must have signed the new one.
  if (!recorded.empty() && (!response.has_new_public_key_signature() ||
                            !verifyData(verification.new_public_key(),
                                        response.new_public_key_signature(),
                                        recorded, kPolicySignatureAlgorithm))) {
    RVLogError(kExtractPublicKey,
               "Verification new public key against cached original public "
               "key failed.");
    validationResult_->setStatus(
        RVPolicyValidationStatusBadKeyVerificationSignature);
    return false;
  }
  // Reached either with no recorded key, where the built-in key's signature alone admits the new
  // key, or after the recorded key has verified the new one.
  RVLogInfo(kExtractPublicKey, "Accepting a public key for domain: %@",
            verification.domain());
  // Always the key of the signed verification data, never the response's own
  // new-key field.
  theNewPublicKey_ = verification.new_public_key();
  return true;
}

bool RVPolicyValidator::checkPublicKeyVerificationSignature(
    const PolicyFetchResponse& response) {
  // Both the verification data and its signature are required; without either, extractPublicKey
  // rejects the rotation.
  if (!response.has_new_public_key_verification_data() ||
      !response.has_new_public_key_verification_data_signature()) {
    RVLogError(kCheckVerificationSignature,
               "Policy missing new public key verification data or its "
               "signature.");
    return false;
  }
  // Checked with SHA-256 RSA against verificationData_, the built-in key given to the factory, not
  // against any key found in the response.
  if (!verifyData(response.new_public_key_verification_data(),
                  response.new_public_key_verification_data_signature(),
                  verificationData_, kVerificationKeySignatureAlgorithm)) {
    RVLogError(kCheckVerificationSignature,
               "Rejected new public key since the verification data is not "
               "properly signed.");
    return false;
  }
  RVLogInfo(kCheckVerificationSignature,
            "Got a new public key with valid verification data.");
  return true;
}

const PolicyData& RVPolicyValidator::policyDataOf(
    const PolicyFetchResponse& response, PolicyData* scratch) const {
  // Reuses the data parsed in verifyPolicyResponse when there is some. Otherwise it parses into
  // the caller's scratch and ignores parse errors, so unparsable data gives an empty PolicyData
  // that fails the type check. The returned reference is valid only while that scratch lives.
  if (policyData_ != nullptr) return *policyData_;
  (void)fleetdesk::ParseWireMessage(response.policy_data(), scratch);
  return *scratch;
}

bool RVPolicyValidator::verifyPolicyType(const PolicyFetchResponse& response) {
  PolicyData scratch;
  const PolicyData& policy = policyDataOf(response, &scratch);
  if (!policy.has_policy_type()) {
    RVLogError(kVerifyPolicyType, "Policy is invalid due to missing type.");
    validationResult_->setStatus(RVPolicyValidationStatusWrongPolicyType);
    return false;
  }
  // The type is recorded only here, once a policy gets this far in the chain.
  validationResult_->setPolicyType(policy.policy_type());
  return true;
}

bool RVPolicyValidator::verifyPolicySignature(
    const PolicyFetchResponse& response) {
  // theNewPublicKey_ is filled by extractPublicKey, which runs earlier in verifyPolicyResponse.
  if (theNewPublicKey_.empty()) {
    RVReportAssertionFailure(
        kVerifyPolicySignature, __FILE__, __LINE__,
        "Response must be signed by server, and verified first.");
  }
  if (!response.has_policy_data_signature()) {
    RVLogError(kVerifyPolicySignature, "Policy data is not signed.");
    validationResult_->setStatus(RVPolicyValidationStatusBadSignature);
    return false;
  }
  // The exact bytes received: a re-serialisation could differ from what the
  // server signed.
  if (!verifyData(response.policy_data(), response.policy_data_signature(),
                  theNewPublicKey_, kPolicySignatureAlgorithm)) {
    RVLogError(kVerifyPolicySignature, "Policy signature verification failed.");
    validationResult_->setStatus(RVPolicyValidationStatusBadSignature);
    return false;
  }
  RVLogInfo(kVerifyPolicySignature, "Policy signature verification passed.");
  return true;
}

bool RVPolicyValidator::verifyData(absl::string_view data,
                                   absl::string_view signature,
                                   absl::string_view publicKey,
                                   int64_t algorithm) {
  // When no verifier can be made from the algorithm, signature and key, valid stays false and the
  // code falls through to the error logging below with no error set.
  std::unique_ptr<RVSignatureVerifier> verifier =
      RVSignatureVerifier::verifierWithAlgorithm(
          algorithm, std::string(signature), publicKey);
  RVOutParameter error = RVOutParameter::parameter();
  bool valid = false;
  if (verifier != nullptr) {
    verifier->verifyUpdate(data);
    // verifyFinal reports its failure through the out-parameter, which is read below only when the
    // check did not pass.
    valid = verifier->verifyFinal(&error);
  }
  if (!valid) {
    // When the error is absent or is not a platform::Error, the cast gives null; if no RVError
    // comes back for the cause, the generic message is logged instead.
    auto cause =
        std::dynamic_pointer_cast<const platform::Error>(error.value());
    if (auto wrapped = RVError::errorWithError(cause)) {
      wrapped->logWithFunctionName(kVerifyData);
    } else {
      RVLogError(kVerifyData,
                 "Signature verification failed with unknown error.");
    }
  }
  return valid;
}
