/*
 * Drives a device's exchanges with the device-management server: registering with an enrolment
 * token to get a management token, fetching policies with that token, and uploading validation
 * reports. The state is read from RVFleetdeskStorage on each call rather than kept in the client.
 * Every request goes through MakeExchange, which posts synchronously and records the HTTP status.
 * Every non-OK reply goes to handleFleetdeskResponseErrorWithRequest. A Gone status there either
 * deletes the management token or deregisters the device, and then all stored policies are
 * deleted.
 */
#include "Ravelin/Fleetdesk/RVFleetdeskClient.h"

#include <vector>

#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"
#include "Ravelin/Fleetdesk/RVFleetdeskDeployment.h"
#include "Ravelin/Fleetdesk/RVFleetdeskMessages.h"
#include "Ravelin/Fleetdesk/RVFleetdeskRequest.h"
#include "Ravelin/Shared/RVAssertionReport.h"
#include "platform/foundation/value.h"
#include "platform/updater/logging.h"
#include "platform/updater/synchronous_http_request.h"

namespace {

// These are log and assertion tags. registerDeviceWithTimeout also logs under kHandleError when it
// has no request to send.
constexpr char kInit[] = "-[RVFleetdeskClient initWithStorage:serverAddress:]";
constexpr char kRegistrationState[] = "-[RVFleetdeskClient registrationState]";
constexpr char kRegisterIfNeeded[] =
    "-[RVFleetdeskClient registerIfNeededWithTimeout:]";
constexpr char kRegisterDevice[] =
    "-[RVFleetdeskClient registerDeviceWithTimeout:]";
constexpr char kRefreshPolicies[] =
    "-[RVFleetdeskClient refreshPoliciesWithTimeout:validationResults:]";
constexpr char kUploadReport[] =
    "-[RVFleetdeskClient uploadPolicyValidationReportIfNeeded:timeout:]";
constexpr char kHandleError[] =
    "-[RVFleetdeskClient handleFleetdeskResponseErrorWithRequest:]";

// 0 stands for no reply at all. It matches neither OK nor Gone, so it always takes the
// unexpected-error path.
int64_t StatusOf(const RVTolerantSynchronousHttpRequest& request) {
  const auto response = request.getResponse();
  return response == nullptr ? 0 : response->status_code();
}

}  // namespace

// Only the exact OK status counts as success; every other status, including 0, is a failure.
bool RVFleetdeskClient::Exchange::succeeded() const {
  return status == kRVHTTPStatusOK;
}

std::unique_ptr<RVFleetdeskClient> RVFleetdeskClient::instance() {
  return instanceWithServer(std::nullopt);
}

std::unique_ptr<RVFleetdeskClient> RVFleetdeskClient::instanceWithServer(
    const std::optional<std::string>& serverAddress) {
  // A missing address and an empty one both fall back to the default server address.
  return initWithStorage(RVFleetdeskStorage::instance(),
                         serverAddress.value_or("").empty()
                             ? fleetdesk::DefaultServerAddress()
                             : *serverAddress);
}

std::unique_ptr<RVFleetdeskClient> RVFleetdeskClient::initWithStorage(
    std::shared_ptr<RVFleetdeskStorage> storage,
    const std::optional<std::string>& serverAddress) {
  // Null storage or an empty address gives no client, after one error line.
  if (storage == nullptr || serverAddress.value_or("").empty()) {
    RVLogError(kInit, "Failed to create device management client class.");
    return nullptr;
  }
  return std::unique_ptr<RVFleetdeskClient>(
      new RVFleetdeskClient(std::move(storage), *serverAddress));
}

// The order decides the state. Deregistered wins over any token, and a management token wins over
// an enrolment token. For example, a device holding both tokens is Registered, and a device
// holding neither is Unmanaged. Without storage, a failure is reported and the answer is
// Unmanaged.
RVRegistrationState RVFleetdeskClient::registrationState() const {
  if (storage_ == nullptr) {
    RVReportAssertionFailure(
        kRegistrationState, __FILE__, __LINE__,
        "Device management client needs storage to get registration state.");
    return RVRegistrationStateUnmanaged;
  }
  if (storage_->deviceIsDeregistered()) return RVRegistrationStateDeregistered;
  if (!storage_->fleetdeskToken().value_or("").empty()) {
    return RVRegistrationStateRegistered;
  }
  if (!storage_->enrollmentToken().value_or("").empty()) {
    return RVRegistrationStatePending;
  }
  return RVRegistrationStateUnmanaged;
}

RVFleetdeskClient::Exchange RVFleetdeskClient::MakeExchange(
    const RVFleetdeskRequest& request, double timeout) {
  Exchange exchange;
  // A URL that cannot be made goes out as none: the POST then gets no reply.
  exchange.http = RVTolerantSynchronousHttpRequest::requestWithServer(
      request.fullURL().value_or(""));
  exchange.http->postWithHeaders(request.headers(), request.data().value_or(""),
                                 timeout);
  exchange.status = StatusOf(*exchange.http);
  return exchange;
}

bool RVFleetdeskClient::registerIfNeededWithTimeout(double timeout) {
  RVLogInfo(kRegisterIfNeeded,
            "Register device for management purpose if needed.");
  // Only Pending goes on to register. Unmanaged, Registered and Deregistered return true without
  // contacting the server.
  const RVRegistrationState state = registrationState();
  switch (state) {
    case RVRegistrationStateUnmanaged:
      RVLogInfo(kRegisterIfNeeded,
                "Registration is not needed for unmanaged device.");
      return true;
    case RVRegistrationStateRegistered:
      RVLogInfo(kRegisterIfNeeded, "Device is already registered.");
      return true;
    case RVRegistrationStateDeregistered:
      RVLogInfo(kRegisterIfNeeded,
                "Registration is skipped for deregistered device.");
      return true;
    case RVRegistrationStatePending:
      RVLogInfo(kRegisterIfNeeded, "Device registration pending.");
      break;
    // An unlisted value is reported and then goes on like Pending.
    default:
      RVReportAssertionFailure(kRegisterIfNeeded, __FILE__, __LINE__,
                               "Unexpected device registration status: %ld.",
                               static_cast<int64_t>(state));
      break;
  }
  // The device ID comes from the static storage accessor. Without one, registration fails before
  // any request is built.
  if (RVFleetdeskStorage::deviceID().value_or("").empty()) {
    RVLogError(kRegisterIfNeeded,
               "Device registration aborted without device ID.");
    return false;
  }
  return registerDeviceWithTimeout(timeout);
}

bool RVFleetdeskClient::registerDeviceWithTimeout(double timeout) {
  // The method does not return after either of the two assertion reports below; it goes on to
  // build the request.
  const std::optional<std::string> enrollmentToken =
      storage_->enrollmentToken();
  if (enrollmentToken.value_or("").empty()) {
    RVReportAssertionFailure(kRegisterDevice, __FILE__, __LINE__,
                             "Try to register without enrollment token.");
  }
  if (!storage_->fleetdeskToken().value_or("").empty()) {
    RVReportAssertionFailure(kRegisterDevice, __FILE__, __LINE__,
                             "Device is already enrolled.");
  }
  RVLogInfo(kRegisterDevice, "Doing device registration, server address: %@",
            serverAddress_);
  const std::unique_ptr<RVRegistrationRequest> request =
      RVRegistrationRequest::requestWithServerAddress(serverAddress_,
                                                      enrollmentToken);
  if (request == nullptr) {
    // Without an enrolment token there is nothing to send: as a failed
    // exchange without a reply.
    RVLogError(kRegisterDevice,
               "Device registration failed with HTTP status: %ld", int64_t{0});
    RVLogError(kHandleError,
               "Unexpected HTTP error from device management server: %ld",
               int64_t{0});
    return false;
  }
  // On OK, the body must carry a non-empty management token. The result is whatever storing that
  // token returns.
  const Exchange exchange = MakeExchange(*request, timeout);
  if (exchange.succeeded()) {
    const std::optional<std::string> token =
        RVFleetdeskMessages::fleetdeskTokenFromResponse(
            exchange.http->getData());
    if (token.value_or("").empty()) {
      RVLogError(kRegisterDevice,
                 "Device management registration response does not have a "
                 "management token.");
      return false;
    }
    return RVFleetdeskStorage::storeFleetdeskToken(*token);
  }
  // Any other status is handed to the error handler. The method returns true only for a Gone
  // reply, after the token or the registration has been cleared.
  RVLogError(kRegisterDevice,
             "Device registration failed with HTTP status: %ld",
             exchange.status);
  return handleFleetdeskResponseErrorWithRequest(*exchange.http);
}

bool RVFleetdeskClient::refreshPoliciesWithTimeout(
    double timeout, ValidationResults* validationResults) {
  // Deregistered and unmanaged devices succeed without sending a request.
  if (storage_->deviceIsDeregistered()) {
    RVLogInfo(kRefreshPolicies,
              "Device is deregistered, no policy refresh is needed.");
    return true;
  }
  const std::optional<std::string> dmToken = storage_->fleetdeskToken();
  if (dmToken.value_or("").empty()) {
    RVLogDebug(kRefreshPolicies,
               "Device is not managed, no policy refresh is needed.");
    return true;
  }
  RVLogInfo(kRefreshPolicies, "Refreshing device polices, server address: %@",
            serverAddress_);
  // The same cached key record goes to both the request and policiesFromResponse, so the reply is
  // checked against the key state the request described.
  const std::shared_ptr<const RVCachedPolicyInfo> info =
      RVFleetdeskStorage::loadCachedPolicyInfo();
  const std::unique_ptr<RVPolicyFetchRequest> request =
      RVPolicyFetchRequest::requestWithServerAddress(serverAddress_, dmToken,
                                                     info);
  const Exchange exchange = MakeExchange(*request, timeout);
  if (!exchange.succeeded()) {
    RVLogError(kRefreshPolicies,
               "Device management policy refresh failed with HTTP status: %ld",
               exchange.status);
    return handleFleetdeskResponseErrorWithRequest(*exchange.http);
  }
  RVLogInfo(kRefreshPolicies,
            "Got policy refresh response from device management server.");
  // The device ID is passed along so the response check can compare the policies against this
  // device.
  const std::optional<std::string> deviceID = RVFleetdeskStorage::deviceID();
  const std::optional<std::map<std::string, std::string>> policies =
      RVFleetdeskMessages::policiesFromResponse(
          exchange.http->getData().value_or(""), info, dmToken, deviceID,
          validationResults);
  // An empty result is treated like a failed one: nothing is persisted and false is returned.
  if (!policies.has_value() || policies->empty()) {
    RVLogError(kRefreshPolicies, "No good new policies are received.");
    return false;
  }
  // Only the policy type names are logged, never the policy bytes.
  platform::Value::Array types;
  for (const auto& [type, bytes] : *policies) types.emplace_back(type);
  RVLogInfo(kRefreshPolicies, "Got new policies, policy type array: %@",
            platform::Value(std::move(types)));
  return RVFleetdeskStorage::persistPolicies(*policies);
}

bool RVFleetdeskClient::uploadPolicyValidationReportIfNeeded(
    const ValidationResults& validationResults, double timeout) {
  // Unlike a policy refresh, reporting on a deregistered device is an error and returns false.
  if (storage_->deviceIsDeregistered()) {
    RVLogError(kUploadReport,
               "Policy validation reporting is not expected for deregistered "
               "device.");
    return false;
  }
  if (storage_->fleetdeskToken().value_or("").empty()) {
    RVLogDebug(kUploadReport,
               "Device is not managed, no policy error report is needed.");
    return true;
  }
  // Each validation result gets its own request. A result whose request cannot be built or has no
  // body is skipped without a log line.
  for (const std::shared_ptr<RVPolicyValidationResult>& result :
       validationResults) {
    RVLogInfo(kUploadReport,
              "Report policy validation errors for [%@], server address: %@",
              result != nullptr && result->policyType().has_value()
                  ? result->policyType()->c_str()
                  : nullptr,
              serverAddress_);
    // The token as the storage holds it now: a revocation earlier in this run
    // changed it.
    const std::unique_ptr<RVPolicyErrorReportRequest> request =
        RVPolicyErrorReportRequest::requestWithServerAddress(
            serverAddress_, storage_->fleetdeskToken(), result);
    if (request == nullptr || !request->data().has_value()) continue;
    const Exchange exchange = MakeExchange(*request, timeout);
    if (!exchange.succeeded()) {
      RVLogError(kUploadReport,
                 "Device management error report failed with HTTP status: %ld",
                 exchange.status);
      // The handler's result is ignored. A failed upload never stops the loop, and the method
      // returns true once the loop is reached.
      handleFleetdeskResponseErrorWithRequest(*exchange.http);
    }
  }
  return true;
}

bool RVFleetdeskClient::handleFleetdeskResponseErrorWithRequest(
    const RVTolerantSynchronousHttpRequest& request) {
  const int64_t status = StatusOf(request);
  // Only Gone changes stored state. Any other failure, including no reply (status 0), returns
  // false and leaves storage untouched.
  if (status != kRVHTTPStatusGone) {
    RVLogError(kHandleError,
               "Unexpected HTTP error from device management server: %ld",
               status);
    return false;
  }
  // The reply body decides between dropping only the management token and marking the device
  // deregistered. If the token then reads empty while an enrolment token remains,
  // registrationState returns Pending, and the next registerIfNeededWithTimeout registers again.
  // After deregisterDevice the state is Deregistered whenever storage reports the device as
  // deregistered, and registration is skipped.
  if (RVFleetdeskMessages::shouldDeleteDMToken(request.getData())) {
    RVLogInfo(kHandleError,
              "Server replied with HTTP status code to delete DM token.");
    storage_->deleteFleetdeskToken();
  } else {
    RVLogInfo(kHandleError,
              "Server replied with HTTP status code to deregister device.");
    storage_->deregisterDevice();
  }
  // In both branches every stored policy is removed and the method returns true, so callers treat
  // the Gone reply as handled.
  RVFleetdeskStorage::deleteAllPolicies();
  return true;
}
