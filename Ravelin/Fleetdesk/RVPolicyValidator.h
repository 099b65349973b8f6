#ifndef RAVELIN_FLEETDESK_RVPOLICYVALIDATOR_H_
#define RAVELIN_FLEETDESK_RVPOLICYVALIDATOR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Ravelin/Fleetdesk/RVCachedPolicyInfo.h"
#include "Ravelin/Fleetdesk/RVPolicyValidationResult.h"
#include "absl/strings/string_view.h"

namespace enterprise_management {
class PolicyData;
class PolicyFetchResponse;
}  // namespace enterprise_management

namespace tarrant {
class ApplicationSettings;
class TarrantSettingsClientProto;
}  // namespace tarrant

// Decides whether one PolicyFetchResponse of a policy reply may be accepted,
// and records why not. In a fixed order it checks that the signed policy data
// is for this device's DM token and device id, is not older than the
// signing-key record, that a signing key is at hand whose chain starts at the
// built-in verification key, that the policy names its type, that the policy
// data's signature verifies with that key, and, for the update agent's own
// policy type, that the payload's values obey the value rules. The first check
// that fails ends the validation.
//
// Made for one response, used once; not thread-safe. Stores nothing.
class RVPolicyValidator {
 public:
  // Nothing, after an error line, when `verificationKey` is absent or
  // `fleetdeskToken` or `deviceID` is absent or empty. `info` may be null.
  static std::unique_ptr<RVPolicyValidator> validatorWithVerificationKeyData(
      std::optional<std::string> verificationKey,
      std::shared_ptr<const RVCachedPolicyInfo> info,
      const std::optional<std::string>& fleetdeskToken,
      const std::optional<std::string>& deviceID);

  ~RVPolicyValidator();
  RVPolicyValidator(const RVPolicyValidator&) = delete;
  RVPolicyValidator& operator=(const RVPolicyValidator&) = delete;

  // Whether `response` may be accepted; the result tells why not. Call once.
  bool verifyPolicyResponse(
      const enterprise_management::PolicyFetchResponse& response);

  // The result, filled whether the response passed or not.
  const std::shared_ptr<RVPolicyValidationResult>& validationResult() const {
    return validationResult_;
  }
  // The policy signing key accepted for the response; empty until the key
  // step succeeded.
  const std::string& theNewPublicKey() const { return theNewPublicKey_; }

  // The steps, in the order verifyPolicyResponse runs them. Each answers
  // whether it passed and, when not, sets the result's status.
  bool verifyFleetdeskTokenForPolicy(
      const enterprise_management::PolicyData& policy);
  bool verifyDeviceIDForPolicy(const enterprise_management::PolicyData& policy);
  bool verifyTimestampForPolicy(
      const enterprise_management::PolicyData& policy);
  bool extractPublicKey(
      const enterprise_management::PolicyFetchResponse& response);
  bool checkPublicKeyVerificationSignature(
      const enterprise_management::PolicyFetchResponse& response);
  bool verifyPolicyType(
      const enterprise_management::PolicyFetchResponse& response);
  bool verifyPolicySignature(
      const enterprise_management::PolicyFetchResponse& response);

  // The value rules of the update agent's policy type (the validator's
  // Tarrant part): whether the payload of the policy data parses and raises
  // no issue of severity error. Other policy types pass at once.
  bool verifyTarrantPolicyIfMatch(
      const enterprise_management::PolicyFetchResponse& response);
  // Each rule adds one issue per doubtful value it finds.
  void validateAutoUpdateCheckPeriodMinutes(
      const tarrant::TarrantSettingsClientProto& settings);
  void validateDownloadPreference(
      const tarrant::TarrantSettingsClientProto& settings);
  void validateUpdatesSuppressed(
      const tarrant::TarrantSettingsClientProto& settings);
  void validateProxySettings(
      const tarrant::TarrantSettingsClientProto& settings);
  // An application's product id: its bundle identifier whenever present (even
  // empty), else its app GUID, else nothing.
  static std::optional<std::string> extractProductID(
      const tarrant::ApplicationSettings& appSettings);
  void validateTargetChannelForProduct(
      const std::string& productID,
      const tarrant::ApplicationSettings& appSettings);
  void validateTargetVersionPrefixForProduct(
      const std::string& productID,
      const tarrant::ApplicationSettings& appSettings);

  // Whether `signature` is a valid signature over `data` by the RSA key whose
  // DER SubjectPublicKeyInfo is `publicKey`, under signature algorithm
  // `algorithm` (1: SHA-1, 2: SHA-256, PKCS #1 v1.5).
  static bool verifyData(absl::string_view data, absl::string_view signature,
                         absl::string_view publicKey, int64_t algorithm);

 private:
  RVPolicyValidator(std::string verificationKey,
                    std::shared_ptr<const RVCachedPolicyInfo> info,
                    std::string fleetdeskToken, std::string deviceID);
  // The policy data the first step parsed or, for a step called on its own,
  // that of `response` parsed into `scratch` as far as it parses.
  const enterprise_management::PolicyData& policyDataOf(
      const enterprise_management::PolicyFetchResponse& response,
      enterprise_management::PolicyData* scratch) const;

  const std::string verificationData_;
  const std::shared_ptr<const RVCachedPolicyInfo> info_;
  const std::string fleetdeskToken_;
  const std::string deviceID_;
  std::string theNewPublicKey_;
  const std::shared_ptr<RVPolicyValidationResult> validationResult_;
  // The policy data of the response, as parsed by the first step.
  std::unique_ptr<enterprise_management::PolicyData> policyData_;
};

#endif  // RAVELIN_FLEETDESK_RVPOLICYVALIDATOR_H_
