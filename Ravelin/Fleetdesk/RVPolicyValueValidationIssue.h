#ifndef RAVELIN_FLEETDESK_RVPOLICYVALUEVALIDATIONISSUE_H_
#define RAVELIN_FLEETDESK_RVPOLICYVALUEVALIDATIONISSUE_H_

#include <cstdint>
#include <memory>
#include <string>

// How much a doubtful policy value matters: a warning lets the policy through,
// an error rejects it. The validation report sends 1 and 2 for them.
enum RVPolicyValueValidationSeverity : int64_t {
  RVPolicyValueValidationSeverityWarning = 0,
  RVPolicyValueValidationSeverityError = 1,
};

// One finding of the value rules: which policy field, how bad, and a short
// text that the report sends as the issue's debug message. Immutable.
class RVPolicyValueValidationIssue {
 public:
  static std::shared_ptr<const RVPolicyValueValidationIssue>
  issueWithPolicyName(std::string policyName,
                      RVPolicyValueValidationSeverity severity,
                      std::string message) {
    return std::make_shared<const RVPolicyValueValidationIssue>(
        std::move(policyName), severity, std::move(message));
  }

  RVPolicyValueValidationIssue(std::string policyName,
                               RVPolicyValueValidationSeverity severity,
                               std::string message)
      : policyName_(std::move(policyName)),
        severity_(severity),
        message_(std::move(message)) {}

  // The policy field the issue is about, e.g. "updatesSuppressed.startHour".
  const std::string& policyName() const { return policyName_; }
  RVPolicyValueValidationSeverity severity() const { return severity_; }
  const std::string& message() const { return message_; }

 private:
  const std::string policyName_;
  const RVPolicyValueValidationSeverity severity_;
  const std::string message_;
};

#endif  // RAVELIN_FLEETDESK_RVPOLICYVALUEVALIDATIONISSUE_H_
