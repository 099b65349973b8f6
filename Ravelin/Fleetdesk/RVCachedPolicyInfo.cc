/*
 * Rebuilds the cached signing-key record from a stored PolicyFetchResponse through three nested
 * parses. The response comes first, then the PolicyData inside it for the timestamp, then the
 * PublicKeyVerificationData for the key and its version. Each failing step logs one error and
 * returns null, so callers get a complete record or nothing.
 */
#include "Ravelin/Fleetdesk/RVCachedPolicyInfo.h"

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "platform/updater/logging.h"

std::shared_ptr<RVCachedPolicyInfo> RVCachedPolicyInfo::parseFromData(
    absl::string_view data) {
  // Logs carry this tag; the tests match lines on it.
  static constexpr char kFunction[] = "+[RVCachedPolicyInfo parseFromData:]";
  enterprise_management::PolicyFetchResponse response;
  if (absl::Status parsed = fleetdesk::ParseWireMessage(data, &response);
      !parsed.ok()) {
    RVLogError(kFunction,
               "RVCachedPolicyInfo: failed to parse cached policy info data: "
               "%@",
               parsed);
    return nullptr;
  }
  enterprise_management::PolicyData policy;
  if (absl::Status parsed =
          fleetdesk::ParseWireMessage(response.policy_data(), &policy);
      !parsed.ok()) {
    RVLogError(kFunction,
               "RVCachedPolicyInfo: invalid policy data in the cached "
               "response: %@.",
               parsed);
    return nullptr;
  }
  // This is a presence test, not a zero test: a stored timestamp of 0 is accepted.
  if (!policy.has_timestamp()) {
    RVLogError(kFunction,
               "RVCachedPolicyInfo: missing required timestamp in cached "
               "policy info data.");
    return nullptr;
  }
  if (!response.has_new_public_key_verification_data()) {
    RVLogError(kFunction,
               "RVCachedPolicyInfo: missing public key verification data in "
               "response.");
    return nullptr;
  }
  enterprise_management::PublicKeyVerificationData verification;
  if (absl::Status parsed = fleetdesk::ParseWireMessage(
          response.new_public_key_verification_data(), &verification);
      !parsed.ok()) {
    RVLogError(kFunction,
               "RVCachedPolicyInfo: invalid public key verification data in "
               "cached policy: %@.",
               parsed);
    return nullptr;
  }
  auto info = cachedPolicyInfo();
  // The key is set even when the verification data carries none; the getter then yields an empty
  // string, so the record holds "" rather than nullopt.
  info->setTheNewPublicKey(verification.new_public_key());
  info->setTimestamp(policy.timestamp());
  // Only a present version replaces the default -1, so version 0 comes out as 0.
  if (verification.has_new_public_key_version()) {
    info->setVersionOfNewPublicKey(verification.new_public_key_version());
  }
  RVLogDebug(kFunction, "Loaded DM policy cached info.");
  return info;
}
