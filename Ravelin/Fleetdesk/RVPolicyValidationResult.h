#ifndef RAVELIN_FLEETDESK_RVPOLICYVALIDATIONRESULT_H_
#define RAVELIN_FLEETDESK_RVPOLICYVALIDATIONRESULT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ravelin/Fleetdesk/RVPolicyValueValidationIssue.h"

// Why a policy was rejected. The validation report sends the status plus 1;
// 13 and 14 are never stored, only reported for a status-0 result with
// issues.
enum RVPolicyValidationStatus : int64_t {
  RVPolicyValidationStatusSuccess = 0,
  RVPolicyValidationStatusBadInitialSignature = 1,
  RVPolicyValidationStatusBadSignature = 2,
  RVPolicyValidationStatusErrorCodePresent = 3,
  RVPolicyValidationStatusPayloadParseError = 4,
  RVPolicyValidationStatusWrongPolicyType = 5,
  RVPolicyValidationStatusWrongSettingsEntityId = 6,
  RVPolicyValidationStatusBadTimestamp = 7,
  RVPolicyValidationStatusBadDmToken = 8,
  RVPolicyValidationStatusBadDeviceId = 9,
  RVPolicyValidationStatusBadUser = 10,
  RVPolicyValidationStatusPolicyParseError = 11,
  RVPolicyValidationStatusBadKeyVerificationSignature = 12,
  RVPolicyValidationStatusValueWarning = 13,
  RVPolicyValidationStatusValueError = 14,
};

// The outcome of validating one policy: a status, the policy's type and token
// as far as validation got, and the value issues in the order found. The
// validator fills it; the update agent keeps the reportable ones and hands
// them back for the validation report. Not thread-safe.
class RVPolicyValidationResult {
 public:
  using Issues =
      std::vector<std::shared_ptr<const RVPolicyValueValidationIssue>>;

  static std::shared_ptr<RVPolicyValidationResult> resultWithStatus(
      RVPolicyValidationStatus status) {
    return std::make_shared<RVPolicyValidationResult>(status);
  }

  explicit RVPolicyValidationResult(
      RVPolicyValidationStatus status = RVPolicyValidationStatusSuccess)
      : status_(status) {}

  RVPolicyValidationStatus status() const { return status_; }
  void setStatus(RVPolicyValidationStatus status) { status_ = status; }
  const std::optional<std::string>& policyType() const { return policyType_; }
  void setPolicyType(std::optional<std::string> type) {
    policyType_ = std::move(type);
  }
  const std::optional<std::string>& policyToken() const { return policyToken_; }
  void setPolicyToken(std::optional<std::string> token) {
    policyToken_ = std::move(token);
  }

  const Issues& issues() const { return issues_; }
  // Appends `issue`; a null one is ignored.
  void addIssue(std::shared_ptr<const RVPolicyValueValidationIssue> issue);

  // Whether the server should hear of the result: a status other than 0, or
  // any issue.
  bool shouldReport() const;
  // Whether an issue of severity error stands among the issues.
  bool hasErrorIssues() const;

 private:
  RVPolicyValidationStatus status_;
  std::optional<std::string> policyType_;
  std::optional<std::string> policyToken_;
  Issues issues_;
};

#endif  // RAVELIN_FLEETDESK_RVPOLICYVALIDATIONRESULT_H_
