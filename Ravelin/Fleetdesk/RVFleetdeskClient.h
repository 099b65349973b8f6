#ifndef RAVELIN_FLEETDESK_RVFLEETDESKCLIENT_H_
#define RAVELIN_FLEETDESK_RVFLEETDESKCLIENT_H_

// Fleetdesk, the device-management client that the update agent loads: the
// client (RVFleetdeskClient below) over the device-management and
// update-policy schemas (proto/), the token and policy-cache storage
// (RVFleetdeskStorage.h), the update policy model (RVTarrantPolicySettings.h)
// and the signing-key record (RVCachedPolicyInfo.h), the policy validator
// with the value rules (RVPolicyValidator.h), and the request bodies and
// requests (RVFleetdeskMessages.h, RVFleetdeskRequest.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ravelin/Fleetdesk/RVFleetdeskStorage.h"
#include "Ravelin/Fleetdesk/RVPolicyValidationResult.h"
#include "platform/updater/synchronous_http_request.h"

class RVFleetdeskRequest;

// The machine's registration state, as the storage holds it.
enum RVRegistrationState : int64_t {
  RVRegistrationStateUnmanaged = 0,
  RVRegistrationStatePending = 1,
  RVRegistrationStateRegistered = 2,
  RVRegistrationStateDeregistered = 3,
};

// The library's public face for the update agent: the machine's registration
// state; enrolment with the enrolment token; fetching, validating and caching
// the machine-level update policy; and reporting validation findings back.
// Every operation runs synchronously on the caller's thread and blocks each
// HTTP exchange up to the caller's time-out. A 410 reply revokes the device:
// its DM token is deleted or marked deregistered, and the policy cache goes.
// No line this class logs carries a token.
class RVFleetdeskClient {
 public:
  using ValidationResults =
      std::vector<std::shared_ptr<RVPolicyValidationResult>>;

  // A client on the built-in server.
  static std::unique_ptr<RVFleetdeskClient> instance();
  // A client on `serverAddress` (the built-in server when absent or empty),
  // with a storage object of its own.
  static std::unique_ptr<RVFleetdeskClient> instanceWithServer(
      const std::optional<std::string>& serverAddress);
  // Nothing, after an error line, without a storage or an address.
  static std::unique_ptr<RVFleetdeskClient> initWithStorage(
      std::shared_ptr<RVFleetdeskStorage> storage,
      const std::optional<std::string>& serverAddress);

  RVRegistrationState registrationState() const;

  // Registers when the state is pending; YES when nothing needed doing, the DM
  // token was stored, or the server revoked the device.
  bool registerIfNeededWithTimeout(double timeout);
  // Fetches the policies, validates them, appends the results worth reporting
  // to `validationResults` (when given) and replaces the cache with the good
  // ones. YES when nothing needed doing, the cache was written, or the server
  // revoked the device.
  bool refreshPoliciesWithTimeout(double timeout,
                                  ValidationResults* validationResults);
  // One report exchange per reportable result; NO on a deregistered device.
  bool uploadPolicyValidationReportIfNeeded(
      const ValidationResults& validationResults, double timeout);

  // Internal steps.
  bool registerDeviceWithTimeout(double timeout);
  // After an exchange that did not end in 200: a 410 revokes the device and
  // answers YES; anything else answers NO and changes nothing.
  bool handleFleetdeskResponseErrorWithRequest(
      const RVTolerantSynchronousHttpRequest& request);

  const std::shared_ptr<RVFleetdeskStorage>& storage() const {
    return storage_;
  }
  const std::string& serverAddress() const { return serverAddress_; }

 private:
  RVFleetdeskClient(std::shared_ptr<RVFleetdeskStorage> storage,
                    std::string serverAddress)
      : storage_(std::move(storage)),
        serverAddress_(std::move(serverAddress)) {}

  struct Exchange {
    std::unique_ptr<RVTolerantSynchronousHttpRequest> http;
    int64_t status = 0;  // 0: no reply
    bool succeeded() const;
  };
  static Exchange MakeExchange(const RVFleetdeskRequest& request,
                               double timeout);

  const std::shared_ptr<RVFleetdeskStorage> storage_;
  const std::string serverAddress_;
};

#endif  // RAVELIN_FLEETDESK_RVFLEETDESKCLIENT_H_
