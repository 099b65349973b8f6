#ifndef RAVELIN_FLEETDESK_RVFLEETDESKMESSAGES_H_
#define RAVELIN_FLEETDESK_RVFLEETDESKMESSAGES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ravelin/Fleetdesk/RVCachedPolicyInfo.h"
#include "Ravelin/Fleetdesk/RVPolicyValidationResult.h"
#include "absl/strings/string_view.h"

// Turns the client's intentions into binary request bodies (FleetdeskRequest)
// and the server's binary replies (FleetdeskResponse) into what the client
// needs: the DM token of a registration, the validated policies of a fetch,
// whether a revocation asks for the DM token's deletion, and the body of a
// validation report. Class operations only; no state, no disk, nothing
// thrown: each failure is an error line and an empty answer.
class RVFleetdeskMessages {
 public:
  using ValidationResults =
      std::vector<std::shared_ptr<RVPolicyValidationResult>>;

  // The wire's validation result type for a status: the status plus 1 for 0
  // to 14, else 0 (unspecified).
  static int64_t translatePolicyValidationResult(int64_t status);
  // The wire's issue severity: 1 for a warning, 2 for an error, else 0.
  static int64_t translatePolicyValidationResultSeverity(int64_t severity);

  // A registration body; an absent machine name leaves its field unset.
  static std::string registrationDataWithMachineName(
      const std::optional<std::string>& machineName,
      const std::string& osPlatform, const std::string& osVersion);

  // The DM token of a registration reply; "" when the reply carries none;
  // nothing when the body is absent or does not parse.
  static std::optional<std::string> fleetdeskTokenFromResponse(
      const std::optional<std::string>& body);

  // A fetch body asking for one policy of `policyType`, signed with SHA-1 and
  // RSA, naming the built-in verification key, and the key version of `info`
  // when it has one.
  static std::string policyFetchDataForType(
      const std::string& policyType,
      const std::shared_ptr<const RVCachedPolicyInfo>& info);

  // Validates every policy of a fetch reply with the built-in verification
  // key, `info`, the DM token and the device id; appends each result worth
  // reporting to `validationResults` (when given), and answers the accepted
  // policies, each serialized again whole, by policy type, plus under
  // kCachedPolicyInfoKey the first accepted one that brought key-rotation
  // data. Nothing when the body does not parse, holds no policy, or no
  // validator can be made (no DM token or device id); the map may be empty.
  static std::optional<std::map<std::string, std::string>> policiesFromResponse(
      absl::string_view body,
      const std::shared_ptr<const RVCachedPolicyInfo>& info,
      const std::optional<std::string>& fleetdeskToken,
      const std::optional<std::string>& deviceID,
      ValidationResults* validationResults);

  // Whether a revocation reply asks for the DM token to be deleted (rather
  // than the device marked deregistered).
  static bool shouldDeleteDMToken(const std::optional<std::string>& body);

  // The report body of a result; nothing when it has nothing to report.
  static std::optional<std::string> policyValidationReportDataForResult(
      const std::shared_ptr<const RVPolicyValidationResult>& result);

  RVFleetdeskMessages() = delete;
};

#endif  // RAVELIN_FLEETDESK_RVFLEETDESKMESSAGES_H_
