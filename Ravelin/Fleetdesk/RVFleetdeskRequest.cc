/*
 * Builds the HTTP requests the client sends to the device-management server. A base class gives
 * every request its URL query, authorization and content-type headers, agent and platform strings.
 * Subclasses supply the request type, token type and body for registration, policy fetch and
 * validation reports. Each factory returns null unless both a server address and a token are
 * non-empty, and each body comes from RVFleetdeskMessages.
 */
#include "Ravelin/Fleetdesk/RVFleetdeskRequest.h"

#include "Ravelin/Fleetdesk/RVFleetdeskMessages.h"
#include "Ravelin/Fleetdesk/RVFleetdeskStorage.h"
#include "Ravelin/Shared/RVBundle.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "platform/foundation/url_components.h"
#include "platform/system/dynamic_store.h"
#include "platform/system/operating_system_version.h"

namespace {

constexpr char kAppType[] = "Vireo";
constexpr char kMissingAgentVersion[] = "0.0.0.0";
constexpr char kOSPlatform[] = "Mac";
constexpr char kDynamicStoreName[] = "ravelin-dm";
constexpr char kDMTokenType[] = "VantorDMToken";

}  // namespace

// An absent value and an empty string are rejected alike, so both must be present and non-empty.
bool RVFleetdeskRequest::CanInitWithServerAddress(
    const std::optional<std::string>& serverAddress,
    const std::optional<std::string>& token) {
  return !serverAddress.value_or("").empty() && !token.value_or("").empty();
}

std::optional<std::string> RVFleetdeskRequest::fullURL() const {
  std::optional<platform::URLComponents> url =
      platform::URLComponents::FromString(serverAddress_);
  // An address that does not parse as a URL yields no URL at all.
  if (!url.has_value()) return std::nullopt;
  // Every name and value is percent-encoded whole, so no value (a version
  // read from a file, a serial number) can add an item or end the query.
  url->SetQueryItems({
      {"request", requestType()},
      {"apptype", kAppType},
      {"agent", agent()},
      {"platform", platform()},
      {"deviceid", RVFleetdeskStorage::deviceID()},
  });
  return url->String();
}

std::map<std::string, std::string> RVFleetdeskRequest::headers() const {
  // The header reads "<type> token=<token>". Without a token type, the literal "(null)" stands in
  // its place.
  return {
      {"Authorization",
       absl::StrCat(tokenType().value_or("(null)"), " token=", token_)},
      {"Content-Type", "application/x-protobuf"},
  };
}

std::string RVFleetdeskRequest::agent() const {
  std::optional<std::string> version =
      RVBundle::myRavelinVersionWithError(nullptr);
  if (version.value_or("").empty()) version = kMissingAgentVersion;
  return absl::StrCat("Ravelin-", *version);
}

std::string RVFleetdeskRequest::platform() const {
  return absl::StrCat("macOS-", OSVersion());
}

std::string RVFleetdeskRequest::OSVersion() const {
  const platform::OperatingSystemVersion version =
      platform::CurrentOperatingSystemVersion();
  // Each part is printed as a plain integer, for example 14, 2 and 1 become "14.2.1".
  return absl::StrFormat("%d.%d.%d", version.major_version,
                         version.minor_version, version.patch_version);
}

std::optional<std::string> RVFleetdeskRequest::machineName() const {
  const std::unique_ptr<platform::DynamicStore> store =
      platform::DynamicStore::Create(kDynamicStoreName);
  if (store == nullptr) return std::nullopt;
  // The local host name is preferred; the computer name is tried only when it is absent.
  if (std::optional<std::string> name = store->LocalHostName()) return name;
  return store->ComputerName();
}

// The base class supplies no request type, token type or body; the subclasses below supply them.
std::optional<std::string> RVFleetdeskRequest::requestType() const {
  return std::nullopt;
}
std::optional<std::string> RVFleetdeskRequest::tokenType() const {
  return std::nullopt;
}
std::optional<std::string> RVFleetdeskRequest::data() const {
  return std::nullopt;
}

std::unique_ptr<RVRegistrationRequest>
RVRegistrationRequest::requestWithServerAddress(
    const std::optional<std::string>& serverAddress,
    const std::optional<std::string>& token) {
  if (!CanInitWithServerAddress(serverAddress, token)) return nullptr;
  return std::unique_ptr<RVRegistrationRequest>(
      new RVRegistrationRequest(*serverAddress, *token));
}

std::optional<std::string> RVRegistrationRequest::requestType() const {
  return "register_policy_agent";
}
std::optional<std::string> RVRegistrationRequest::tokenType() const {
  return "VantorEnrollmentToken";
}
std::optional<std::string> RVRegistrationRequest::data() const {
  // The machine name is looked up each time the body is built, and may be absent when neither
  // store name is available.
  return RVFleetdeskMessages::registrationDataWithMachineName(
      machineName(), kOSPlatform, OSVersion());
}

std::unique_ptr<RVPolicyFetchRequest>
RVPolicyFetchRequest::requestWithServerAddress(
    const std::optional<std::string>& serverAddress,
    const std::optional<std::string>& token,
    std::shared_ptr<const RVCachedPolicyInfo> policyInfo) {
  if (!CanInitWithServerAddress(serverAddress, token)) return nullptr;
  return std::unique_ptr<RVPolicyFetchRequest>(
      new RVPolicyFetchRequest(*serverAddress, *token, std::move(policyInfo)));
}

std::optional<std::string> RVPolicyFetchRequest::requestType() const {
  return "policy";
}
std::optional<std::string> RVPolicyFetchRequest::tokenType() const {
  return kDMTokenType;
}
std::optional<std::string> RVPolicyFetchRequest::data() const {
  // Always asks for the single fetched policy type, passing the cached info so a known key version
  // is included.
  return RVFleetdeskMessages::policyFetchDataForType(kFetchedPolicyType,
                                                     policyInfo_);
}

std::unique_ptr<RVPolicyErrorReportRequest>
RVPolicyErrorReportRequest::requestWithServerAddress(
    const std::optional<std::string>& serverAddress,
    const std::optional<std::string>& token,
    std::shared_ptr<const RVPolicyValidationResult> result) {
  if (!CanInitWithServerAddress(serverAddress, token)) return nullptr;
  return std::unique_ptr<RVPolicyErrorReportRequest>(
      new RVPolicyErrorReportRequest(*serverAddress, *token,
                                     std::move(result)));
}

std::optional<std::string> RVPolicyErrorReportRequest::requestType() const {
  return "policy_validation_report";
}
std::optional<std::string> RVPolicyErrorReportRequest::tokenType() const {
  return kDMTokenType;
}
std::optional<std::string> RVPolicyErrorReportRequest::data() const {
  // Gives no body when the result has nothing to report.
  return RVFleetdeskMessages::policyValidationReportDataForResult(result_);
}
