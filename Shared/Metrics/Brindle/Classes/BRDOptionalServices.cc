/*
 * Looks up optional services in the shared service registry, either app-scoped with an empty tag
 * set or account-scoped with one account tag. The lookup is paired with a presence check and a
 * protocol registration for each service, and both token-cache protocols name BRDTokenCacheService
 * as their parent.
 */
#include "Shared/Metrics/Brindle/Classes/BRDOptionalServices.h"

#include "iPhone/Shared/ServiceRegistry/BuiltInBindingsModule/Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"

namespace {

// The dynamic cast gives null both when nothing is registered and when the registered object is of
// another type.
template <typename Service>
std::shared_ptr<Service> AppScoped(const SRLAPIRegistrationData* api) {
  return std::dynamic_pointer_cast<Service>(
      SRLRegistrySharedInstanceForProviders()->internalOptionalService(
          api, SRLScopeTagSetCreateWithZeroTags()));
}

bool HasImplementation(const SRLAPIRegistrationData* api) {
  return SRLRegistrySharedInstanceForProviders()
      ->internalHasImplementationForService(api);
}

// Registered during static initialization of this file.
const platform::ProtocolRegistration kTokenCacheProtocol(
    "BRDTokenCacheService");

}  // namespace

std::shared_ptr<BRDHermeticOverridesService>
InjectOptionalBRDHermeticOverridesService() {
  return AppScoped<BRDHermeticOverridesService>(
      &SRLGenerated_BRDHermeticOverridesService_API);
}

bool HasBRDHermeticOverridesService() {
  return HasImplementation(&SRLGenerated_BRDHermeticOverridesService_API);
}

const platform::Protocol*
SRLGenerated_BRDHermeticOverridesService_API_Protocol() {
  return platform::RegisterProtocol("BRDHermeticOverridesService");
}

std::shared_ptr<BRDDeviceTokenCacheService>
InjectOptionalBRDDeviceTokenCacheService() {
  return AppScoped<BRDDeviceTokenCacheService>(
      &SRLGenerated_BRDDeviceTokenCacheService_API);
}

bool HasBRDDeviceTokenCacheService() {
  return HasImplementation(&SRLGenerated_BRDDeviceTokenCacheService_API);
}

const platform::Protocol*
SRLGenerated_BRDDeviceTokenCacheService_API_Protocol() {
  // Lists the shared token-cache protocol as its parent.
  return platform::RegisterProtocol("BRDDeviceTokenCacheService",
                                    {"BRDTokenCacheService"});
}

std::shared_ptr<BRDUserTokenCacheService>
InjectOptionalBRDUserTokenCacheService(SRLScopeTagRef account) {
  // A null account fails the parameter assertion and returns null without a lookup.
  if (!SRLAssertParameterIsNotNil(account.get())) return nullptr;
  // The account becomes the single tag of the scope, so each account resolves its own instance.
  return std::dynamic_pointer_cast<BRDUserTokenCacheService>(
      SRLRegistrySharedInstanceForProviders()->internalOptionalService(
          &SRLGenerated_BRDUserTokenCacheService_API,
          SRLScopeTagSetCreateWithOneTag(std::move(account))));
}

bool HasBRDUserTokenCacheService() {
  return HasImplementation(&SRLGenerated_BRDUserTokenCacheService_API);
}

const platform::Protocol* SRLGenerated_BRDUserTokenCacheService_API_Protocol() {
  return platform::RegisterProtocol("BRDUserTokenCacheService",
                                    {"BRDTokenCacheService"});
}

std::shared_ptr<DecoratedSessionFetcherServiceFactory>
InjectOptionalDecoratedSessionFetcherServiceFactory() {
  return AppScoped<DecoratedSessionFetcherServiceFactory>(
      &SRLGenerated_DecoratedSessionFetcherServiceFactory_API);
}

bool HasDecoratedSessionFetcherServiceFactory() {
  return HasImplementation(
      &SRLGenerated_DecoratedSessionFetcherServiceFactory_API);
}

const platform::Protocol*
SRLGenerated_DecoratedSessionFetcherServiceFactory_API_Protocol() {
  return platform::RegisterProtocol("DecoratedSessionFetcherServiceFactory");
}
