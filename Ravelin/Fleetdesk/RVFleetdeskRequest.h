#ifndef RAVELIN_FLEETDESK_RVFLEETDESKREQUEST_H_
#define RAVELIN_FLEETDESK_RVFLEETDESKREQUEST_H_

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Ravelin/Fleetdesk/RVCachedPolicyInfo.h"
#include "Ravelin/Fleetdesk/RVPolicyValidationResult.h"

// One HTTP exchange with the device-management server: the URL with its five
// query items, the two header fields and the binary body. The kinds below set
// what goes in them; nothing is cached, every accessor computes its answer
// again.
class RVFleetdeskRequest {
 public:
  virtual ~RVFleetdeskRequest() = default;
  RVFleetdeskRequest(const RVFleetdeskRequest&) = delete;
  RVFleetdeskRequest& operator=(const RVFleetdeskRequest&) = delete;

  // The server address with its whole query replaced by, in this order,
  // "request", "apptype", "agent", "platform" and "deviceid" (no value when the
  // machine has no readable serial number). Nothing when the address does not
  // parse as a URL.
  std::optional<std::string> fullURL() const;
  // "Authorization" ("<tokenType> token=<token>") and "Content-Type".
  std::map<std::string, std::string> headers() const;

  // "Ravelin-<version of the bundle holding this library>", "0.0.0.0" standing
  // in for a missing version.
  std::string agent() const;
  // "macOS-<OSVersion>".
  std::string platform() const;
  // The running system's version as "major.minor.patch".
  std::string OSVersion() const;
  // The machine's local host name, else its computer name, else nothing.
  std::optional<std::string> machineName() const;

  // The value of the query item "request", the first word of the
  // authorisation, and the body: nothing in the base.
  virtual std::optional<std::string> requestType() const;
  virtual std::optional<std::string> tokenType() const;
  virtual std::optional<std::string> data() const;

  const std::string& serverAddress() const { return serverAddress_; }

 protected:
  // Both must be present and non-empty: the kinds give no request otherwise.
  static bool CanInitWithServerAddress(
      const std::optional<std::string>& serverAddress,
      const std::optional<std::string>& token);
  RVFleetdeskRequest(std::string serverAddress, std::string token)
      : serverAddress_(std::move(serverAddress)), token_(std::move(token)) {}

 private:
  const std::string serverAddress_;
  const std::string token_;
};

// Enrols the machine with the enrolment token.
class RVRegistrationRequest : public RVFleetdeskRequest {
 public:
  static std::unique_ptr<RVRegistrationRequest> requestWithServerAddress(
      const std::optional<std::string>& serverAddress,
      const std::optional<std::string>& token);

  std::optional<std::string> requestType() const override;
  std::optional<std::string> tokenType() const override;
  std::optional<std::string> data() const override;

 private:
  using RVFleetdeskRequest::RVFleetdeskRequest;
};

// Fetches the machine-level policy with the DM token, naming the signing key
// version of `policyInfo` when there is one.
class RVPolicyFetchRequest : public RVFleetdeskRequest {
 public:
  // The policy type asked for. Validation and the cache key on
  // kRVVantorUpdatePolicyType instead: the server answers this request with
  // the update policy.
  static constexpr char kFetchedPolicyType[] = "vantor/machine-level-apps";

  static std::unique_ptr<RVPolicyFetchRequest> requestWithServerAddress(
      const std::optional<std::string>& serverAddress,
      const std::optional<std::string>& token,
      std::shared_ptr<const RVCachedPolicyInfo> policyInfo);

  std::optional<std::string> requestType() const override;
  std::optional<std::string> tokenType() const override;
  std::optional<std::string> data() const override;

 private:
  RVPolicyFetchRequest(std::string serverAddress, std::string token,
                       std::shared_ptr<const RVCachedPolicyInfo> policyInfo)
      : RVFleetdeskRequest(std::move(serverAddress), std::move(token)),
        policyInfo_(std::move(policyInfo)) {}

  const std::shared_ptr<const RVCachedPolicyInfo> policyInfo_;
};

// Reports one validation result with the DM token; no body when the result
// has nothing to report.
class RVPolicyErrorReportRequest : public RVFleetdeskRequest {
 public:
  static std::unique_ptr<RVPolicyErrorReportRequest> requestWithServerAddress(
      const std::optional<std::string>& serverAddress,
      const std::optional<std::string>& token,
      std::shared_ptr<const RVPolicyValidationResult> result);

  std::optional<std::string> requestType() const override;
  std::optional<std::string> tokenType() const override;
  std::optional<std::string> data() const override;

 private:
  RVPolicyErrorReportRequest(
      std::string serverAddress, std::string token,
      std::shared_ptr<const RVPolicyValidationResult> result)
      : RVFleetdeskRequest(std::move(serverAddress), std::move(token)),
        result_(std::move(result)) {}

  const std::shared_ptr<const RVPolicyValidationResult> result_;
};

#endif  // RAVELIN_FLEETDESK_RVFLEETDESKREQUEST_H_
