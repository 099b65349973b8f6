#ifndef SHARED_METRICS_BRINDLE_CLASSES_BRDOPTIONALSERVICES_H_
#define SHARED_METRICS_BRINDLE_CLASSES_BRDOPTIONALSERVICES_H_

#include <memory>
#include <string>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/Values/BRDBrindleExperimentTokens.h"
#include "absl/strings/string_view.h"
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSet.h"
#include "platform/foundation/class_runtime.h"
#include "platform/foundation/error.h"
#include "platform/foundation/object.h"

namespace platform {
class SessionFetcherService;
}  // namespace platform

// The four services a host may bind in the service registry for the flag
// library. With none bound the library works without them: no overrides, no
// cached tokens, a plain fetcher service. The library calls only
// configWithHermeticOverrides, tokenForPackage and
// decoratedSessionFetcherService; the other operations are the services' own.

// Hermetic configuration overrides (application scope).
class BRDHermeticOverridesService : public platform::Object {
 public:
  // configWithHermeticOverrides:package:error: the configuration with the
  // host's overrides applied, or none with `*error` set.
  virtual std::shared_ptr<const BRDBrindleConfiguration>
  configWithHermeticOverrides(
      std::shared_ptr<const BRDBrindleConfiguration> configuration,
      absl::string_view package, platform::ErrorPtr* error) = 0;
};

// A cache of experiment tokens by package.
class BRDTokenCacheService : public platform::Object {
 public:
  virtual std::shared_ptr<const BRDBrindleExperimentTokens> tokenForPackage(
      absl::string_view package) = 0;
  // setLatestToken:forPackage:
  virtual void setLatestToken(
      std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
      absl::string_view package) = 0;
};

// The device's token cache (application scope).
class BRDDeviceTokenCacheService : public BRDTokenCacheService {};
// A signed-in account's token cache (account scope).
class BRDUserTokenCacheService : public BRDTokenCacheService {};

// Makes the fetcher service of the flag store (application scope).
class DecoratedSessionFetcherServiceFactory : public platform::Object {
 public:
  virtual std::shared_ptr<platform::SessionFetcherService>
  decoratedSessionFetcherService() = 0;
  // decorateSessionFetcherService:error:
  virtual bool decorateSessionFetcherService(
      const std::shared_ptr<platform::SessionFetcherService>& service,
      platform::ErrorPtr* error) = 0;
};

// Per service: the bound instance or null, whether an implementation is bound,
// and the protocol object of the service's API. The user token cache is
// resolved for one account; an absent account is a fault report and null.
std::shared_ptr<BRDHermeticOverridesService>
InjectOptionalBRDHermeticOverridesService();
bool HasBRDHermeticOverridesService();
const platform::Protocol*
SRLGenerated_BRDHermeticOverridesService_API_Protocol();

std::shared_ptr<BRDDeviceTokenCacheService>
InjectOptionalBRDDeviceTokenCacheService();
bool HasBRDDeviceTokenCacheService();
const platform::Protocol*
SRLGenerated_BRDDeviceTokenCacheService_API_Protocol();

std::shared_ptr<BRDUserTokenCacheService>
InjectOptionalBRDUserTokenCacheService(SRLScopeTagRef account);
bool HasBRDUserTokenCacheService();
const platform::Protocol* SRLGenerated_BRDUserTokenCacheService_API_Protocol();

std::shared_ptr<DecoratedSessionFetcherServiceFactory>
InjectOptionalDecoratedSessionFetcherServiceFactory();
bool HasDecoratedSessionFetcherServiceFactory();
const platform::Protocol*
SRLGenerated_DecoratedSessionFetcherServiceFactory_API_Protocol();

#endif  // SHARED_METRICS_BRINDLE_CLASSES_BRDOPTIONALSERVICES_H_
