/*
 * Builds the request bodies the client sends and reads the replies it gets back. Registration,
 * fetch and report requests each become a serialized FleetdeskRequest. Registration replies yield
 * a DM token, fetch replies yield validated policies keyed by type, and error replies yield a
 * delete-token decision. Every operation is static and keeps no state between calls. Fetch
 * handling reads the current verification key from RVFleetdeskDeployment and runs one
 * RVPolicyValidator per policy. Validation results are handed back so that
 * policyValidationReportDataForResult can later turn them into report bodies. Failures are logged
 * with the method's name as a tag and answered with an empty optional or false.
 */
#include "Ravelin/Fleetdesk/RVFleetdeskMessages.h"

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"
#include "Ravelin/Fleetdesk/RVFleetdeskDeployment.h"
#include "Ravelin/Fleetdesk/RVPolicyValidator.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "platform/updater/logging.h"

namespace {

using enterprise_management::FleetdeskRequest;
using enterprise_management::FleetdeskResponse;
using enterprise_management::PolicyFetchRequest;
using enterprise_management::PolicyFetchResponse;

// Log tags naming the method that wrote each line, so each method's lines can be filtered apart.
constexpr char kFleetdeskTokenFromResponse[] =
    "+[RVFleetdeskMessages fleetdeskTokenFromResponse:]";
constexpr char kPoliciesFromResponse[] =
    "+[RVFleetdeskMessages "
    "policiesFromResponse:validateWithPolicyInfo:fleetdeskToken:deviceID:"
    "validationResults:]";
constexpr char kShouldDeleteDMToken[] =
    "+[RVFleetdeskMessages shouldDeleteDMToken:]";

}  // namespace

// The range check comes first, then a fixed shift of one. Per the test table, status 2 becomes 3
// and 14 becomes 15, while 15, -1 and 1000 all become 0 (unspecified).
int64_t RVFleetdeskMessages::translatePolicyValidationResult(int64_t status) {
  if (status < RVPolicyValidationStatusSuccess ||
      status > RVPolicyValidationStatusValueError) {
    return enterprise_management::PolicyValidationReportRequest::
        ValidationResultTypeErrorUnspecified;
  }
  return status + 1;
}

int64_t RVFleetdeskMessages::translatePolicyValidationResultSeverity(
    int64_t severity) {
  using enterprise_management::PolicyValueValidationIssue;
  // Only the two known severities map; any other value, such as 7 or -1, becomes unspecified.
  switch (severity) {
    case RVPolicyValueValidationSeverityWarning:
      return PolicyValueValidationIssue::ValueValidationIssueSeverityWarning;
    case RVPolicyValueValidationSeverityError:
      return PolicyValueValidationIssue::ValueValidationIssueSeverityError;
    default:
      return PolicyValueValidationIssue::
          ValueValidationIssueSeverityUnspecified;
  }
}

std::string RVFleetdeskMessages::registrationDataWithMachineName(
    const std::optional<std::string>& machineName,
    const std::string& osPlatform, const std::string& osVersion) {
  FleetdeskRequest request;
  auto* registration = request.mutable_register_browser_request();
  // An absent name leaves the field unset, so has_machine_name stays false rather than holding an
  // empty string.
  if (machineName.has_value()) registration->set_machine_name(*machineName);
  registration->set_os_platform(osPlatform);
  registration->set_os_version(osVersion);
  return fleetdesk::SerializeWireMessage(request);
}

std::optional<std::string> RVFleetdeskMessages::fleetdeskTokenFromResponse(
    const std::optional<std::string>& body) {
  // Only an absent body fails here. An empty but present body parses as an empty reply and yields
  // "" at the end.
  if (!body.has_value()) {
    RVLogError(kFleetdeskTokenFromResponse,
               "Unexpected empty response data to parse for device management "
               "token.");
    return std::nullopt;
  }
  FleetdeskResponse response;
  if (absl::Status parsed = fleetdesk::ParseWireMessage(*body, &response);
      !parsed.ok()) {
    RVLogError(kFleetdeskTokenFromResponse,
               "Failed to parse response data in device registration: %@.",
               parsed);
    return std::nullopt;
  }
  RVLogInfo(kFleetdeskTokenFromResponse,
            "Received the device registration response with its device "
            "management token.");
  // A reply without a registration part yields the empty string here, not nothing. The token
  // itself is never written to the log.
  return response.register_response().fleetdesk_token();
}

std::string RVFleetdeskMessages::policyFetchDataForType(
    const std::string& policyType,
    const std::shared_ptr<const RVCachedPolicyInfo>& info) {
  FleetdeskRequest request;
  PolicyFetchRequest* fetch = request.mutable_policy_request()->add_requests();
  fetch->set_policy_type(policyType);
  fetch->set_signature_type(PolicyFetchRequest::Sha1Rsa);
  // This identifier tracks any ScopedPolicyVerificationKey in force, so the server is told about
  // the same key that policiesFromResponse verifies with.
  fetch->set_verification_key_hash(fleetdesk::PolicyVerificationKeyHash());
  // A negative version means no key is cached (a fresh RVCachedPolicyInfo reports -1), and the
  // field then stays unset. Version 0 is still sent.
  if (info != nullptr && info->versionOfNewPublicKey() >= 0) {
    fetch->set_public_key_version(info->versionOfNewPublicKey());
  }
  return fleetdesk::SerializeWireMessage(request);
}

std::optional<std::map<std::string, std::string>>
RVFleetdeskMessages::policiesFromResponse(
    absl::string_view body,
    const std::shared_ptr<const RVCachedPolicyInfo>& info,
    const std::optional<std::string>& fleetdeskToken,
    const std::optional<std::string>& deviceID,
    ValidationResults* validationResults) {
  FleetdeskResponse response;
  if (!fleetdesk::ParseWireMessage(body, &response).ok()) {
    RVLogError(kPoliciesFromResponse, "Failed parse DM response.");
    return std::nullopt;
  }
  if (!response.has_policy_response() ||
      response.policy_response().responses().empty()) {
    RVLogError(kPoliciesFromResponse,
               "DM response does not have any policies.");
    return std::nullopt;
  }
  // The key is read once under the mutex, so every policy in this reply is checked against the
  // same key.
  const std::string verificationKey = fleetdesk::PolicyVerificationKey();
  std::map<std::string, std::string> policies;
  const std::string cachedPolicyInfoKey(kCachedPolicyInfoKey);
  for (const PolicyFetchResponse& fetched :
       response.policy_response().responses()) {
    // A fresh validator is made per policy, since each holds its own validation result. Failing to
    // make one discards the whole answer, but results already appended stay in the caller's list.
    std::unique_ptr<RVPolicyValidator> validator =
        RVPolicyValidator::validatorWithVerificationKeyData(
            verificationKey, info, fleetdeskToken, deviceID);
    if (validator == nullptr) {
      RVLogError(kPoliciesFromResponse, "Failed to create policy validator.");
      return std::nullopt;
    }
    const bool accepted = validator->verifyPolicyResponse(fetched);
    const std::shared_ptr<RVPolicyValidationResult>& result =
        validator->validationResult();
    // Results are collected whether or not the policy was accepted; a rejected policy is usually
    // the one worth reporting.
    if (result->shouldReport() && validationResults != nullptr) {
      validationResults->push_back(result);
    }
    if (!accepted) continue;
    // Kept whole, with every field the server sent.
    const std::string stored = fleetdesk::SerializeWireMessage(fetched);
    if (fetched.has_new_public_key_verification_data()) {
      // emplace never overwrites an existing entry. The rotation record is therefore the first
      // accepted policy with rotation data, and it is stored even when that policy's type turns
      // out to be a duplicate below.
      policies.emplace(cachedPolicyInfoKey, stored);  // the first one stays
    }
    // A result without a policy type files the policy under the empty key.
    const std::string type = result->policyType().value_or("");
    // The first accepted policy of a type wins; later ones are logged and dropped.
    if (!policies.emplace(type, stored).second) {
      RVLogError(kPoliciesFromResponse,
                 "Duplicate PolicyFetchResponse for type: %@.", type);
    }
  }
  return policies;
}

bool RVFleetdeskMessages::shouldDeleteDMToken(
    const std::optional<std::string>& body) {
  FleetdeskResponse response;
  // An absent body parses as an empty reply: it has no error detail, so the answer is false with
  // no error logged.
  if (!fleetdesk::ParseWireMessage(body.value_or(""), &response).ok()) {
    RVLogError(kShouldDeleteDMToken, "Failed to parse DM response.");
    return false;
  }
  // One matching detail anywhere in the list is enough, for example [2, 1] in the test.
  for (int detail : response.error_detail()) {
    if (detail ==
        enterprise_management::VbcmDeletionPolicyPreferenceDeleteToken) {
      return true;
    }
  }
  return false;
}

std::optional<std::string>
RVFleetdeskMessages::policyValidationReportDataForResult(
    const std::shared_ptr<const RVPolicyValidationResult>& result) {
  // Results with nothing to report give no body at all, so the caller can skip the request.
  if (result == nullptr || !result->shouldReport()) return std::nullopt;
  int64_t status = result->status();
  // Only a success status is refined. Success with severities [warning, error, warning] becomes
  // the value-error status (wire 15). Warnings alone give value-warning (wire 14). Unknown
  // severities leave it at success (wire 1).
  if (status == RVPolicyValidationStatusSuccess) {
    // Passed, but with issues: the worst issue names the outcome.
    bool any_warning = false;
    bool any_error = false;
    for (const auto& issue : result->issues()) {
      any_error |= issue->severity() == RVPolicyValueValidationSeverityError;
      any_warning |=
          issue->severity() == RVPolicyValueValidationSeverityWarning;
    }
    if (any_error) {
      status = RVPolicyValidationStatusValueError;
    } else if (any_warning) {
      status = RVPolicyValidationStatusValueWarning;
    }
  }
  FleetdeskRequest request;
  auto* report = request.mutable_policy_validation_report_request();
  // Absent type or token leaves the field unset rather than empty.
  if (result->policyType().has_value()) {
    report->set_policy_type(*result->policyType());
  }
  if (result->policyToken().has_value()) {
    report->set_policy_token(*result->policyToken());
  }
  report->set_validation_result_type(
      static_cast<enterprise_management::
                      PolicyValidationReportRequest_ValidationResultType>(
          translatePolicyValidationResult(status)));
  // Every issue is listed in its original order, whatever the final status, with each severity
  // translated on its own.
  for (const auto& issue : result->issues()) {
    auto* entry = report->add_policy_value_validation_issues();
    entry->set_policy_name(issue->policyName());
    entry->set_severity(
        static_cast<
            enterprise_management::
                PolicyValueValidationIssue_ValueValidationIssueSeverity>(
            translatePolicyValidationResultSeverity(issue->severity())));
    entry->set_debug_message(issue->message());
  }
  return fleetdesk::SerializeWireMessage(request);
}
