// libFuzzer target for the device-management policy reply as Fleetdesk reads
// it: each input is a reply body handed to the message layer, which parses it
// and runs the validator over every policy in it, and the report bodies of the
// results are built. The same bytes then go through the value rules of the
// update policy as its payload, since no fuzzed policy carries a signature
// that would let it reach them by the reply path.
//
// Whatever the input, nothing crashes, leaks or reads out of bounds, and no
// accepted policy comes without a type.
// Build with fuzz/build.sh.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Ravelin/Fleetdesk/FleetdeskWireFormat.h"
#include "Ravelin/Fleetdesk/RVFleetdeskConstants.h"
#include "Ravelin/Fleetdesk/RVFleetdeskDeployment.h"
#include "Ravelin/Fleetdesk/RVFleetdeskMessages.h"
#include "Ravelin/Fleetdesk/RVPolicyValidator.h"
#include "Ravelin/Fleetdesk/proto/device_management.pb.h"
#include "platform/logger/logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/fleetdesk/rsa_test_key.h"

namespace {

constexpr char kToken[] = "dm-token";
constexpr char kDevice[] = "C02SERIAL";

struct Setup {
  Setup()
      : anchor(vt_testing::RsaTestKey::Shared(0).PublicKeyDer(), "fuzzkey1") {
    // Lines are formatted, then dropped: no writer.
    platform::logger::SetSharedLogger(
        std::make_shared<platform::logger::Logger>());
    info = RVCachedPolicyInfo::cachedPolicyInfo();
    info->setTheNewPublicKey(vt_testing::RsaTestKey::Shared(1).PublicKeyDer());
    info->setTimestamp(5);
    info->setVersionOfNewPublicKey(3);
  }
  fleetdesk::ScopedPolicyVerificationKey anchor;
  std::shared_ptr<RVCachedPolicyInfo> info;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* const setup = new Setup;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  for (const auto& info :
       {std::shared_ptr<const RVCachedPolicyInfo>(),
        std::shared_ptr<const RVCachedPolicyInfo>(setup->info)}) {
    RVFleetdeskMessages::ValidationResults results;
    const auto policies = RVFleetdeskMessages::policiesFromResponse(
        bytes, info, std::string(kToken), std::string(kDevice), &results);
    if (policies.has_value() && policies->count("") != 0) std::abort();
    for (const auto& result : results) {
      if (!result->shouldReport()) std::abort();
      if (!RVFleetdeskMessages::policyValidationReportDataForResult(result)) {
        std::abort();
      }
    }
  }
  RVFleetdeskMessages::shouldDeleteDMToken(bytes);
  RVFleetdeskMessages::fleetdeskTokenFromResponse(bytes);

  // The bytes as the update policy's payload, through the value rules.
  enterprise_management::PolicyData policy;
  policy.set_policy_type(std::string(kRVVantorUpdatePolicyType));
  policy.set_policy_value(bytes);
  enterprise_management::PolicyFetchResponse response;
  response.set_policy_data(fleetdesk::SerializeWireMessage(policy));
  auto validator = RVPolicyValidator::validatorWithVerificationKeyData(
      fleetdesk::PolicyVerificationKey(), setup->info, std::string(kToken),
      std::string(kDevice));
  validator->validationResult()->setPolicyType(
      std::string(kRVVantorUpdatePolicyType));
  const bool passed = validator->verifyTarrantPolicyIfMatch(response);
  // Rejected values show in error issues; a payload that does not parse in
  // the status alone.
  const auto& result = *validator->validationResult();
  if (passed && (result.hasErrorIssues() || result.status() != 0)) std::abort();
  if (!passed && !result.hasErrorIssues() &&
      result.status() != RVPolicyValidationStatusPayloadParseError) {
    std::abort();
  }
  RVFleetdeskMessages::policyValidationReportDataForResult(
      validator->validationResult());
  return 0;
}
