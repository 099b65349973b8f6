#ifndef IPHONE_SHARED_SERVICEREGISTRY_BUILTINBINDINGSMODULE_TUNNELEX_SRLBUILTINBINDINGSMODULE_SRLBINDINGSMODULE_H_
#define IPHONE_SHARED_SERVICEREGISTRY_BUILTINBINDINGSMODULE_TUNNELEX_SRLBUILTINBINDINGSMODULE_SRLBINDINGSMODULE_H_

#include "iPhone/Shared/ServiceRegistry/SRLRegistrationData.h"

// The network extension's bindings module: six service APIs of libraries the
// program links but never runs, each bound to nothing. Linking this object
// library registers the module with the shared registry before main.

extern const SRLAPIRegistrationData SRLGenerated_BRDUserTokenCacheService_API;
extern const SRLAPIRegistrationData SRLGenerated_BRDDeviceTokenCacheService_API;
extern const SRLAPIRegistrationData
    SRLGenerated_BRDHermeticOverridesService_API;
extern const SRLAPIRegistrationData
    SRLGenerated_CHNTraceContextManagerPrivate_API;
extern const SRLAPIRegistrationData
    SRLGenerated_TLYTallylineGlobalLogTransformer_API;
extern const SRLAPIRegistrationData
    SRLGenerated_DecoratedSessionFetcherServiceFactory_API;

// The module record and its class method on the registry.
extern const SRLBindingsRegistrationData
    Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule;
const SRLBindingsRegistrationData*
srl_bindings_Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule();
SRLConfigurationProviderMap
Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule_ConfigProviders();

// The generated injector functions, null-terminated. Nothing calls them.
extern const void* const
    Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule_SRLGenerated_AllInjectorFunctions
        [];

#endif  // IPHONE_SHARED_SERVICEREGISTRY_BUILTINBINDINGSMODULE_TUNNELEX_SRLBUILTINBINDINGSMODULE_SRLBINDINGSMODULE_H_
