/*
 * Appends value issues to a validation result and drops nulls, and answers whether the result
 * needs reporting and whether any issue has error severity.
 */
#include "Ravelin/Fleetdesk/RVPolicyValidationResult.h"

#include <algorithm>

void RVPolicyValidationResult::addIssue(
    std::shared_ptr<const RVPolicyValueValidationIssue> issue) {
  if (issue != nullptr) issues_.push_back(std::move(issue));
}

bool RVPolicyValidationResult::shouldReport() const {
  return status_ != RVPolicyValidationStatusSuccess || !issues_.empty();
}

bool RVPolicyValidationResult::hasErrorIssues() const {
  return std::any_of(issues_.begin(), issues_.end(), [](const auto& issue) {
    // addIssue is the only code that fills issues_ and it never stores a null, so each issue can
    // be dereferenced here.
    return issue->severity() == RVPolicyValueValidationSeverityError;
  });
}
