/*
 * Defines the six API records, a sorted entry table whose entries all share an empty
 * implementation list, one injector per API, an empty configuration-provider map and the module
 * record that ties them together. SRL_BINDINGS_MODULE at the end places the record's class method
 * in the linker section and adds the load hook that makes the registry read every module before
 * main. The registry then finds entries by bisecting on identifier length. The injectors are only
 * listed in a null-terminated table of addresses.
 */
#include "iPhone/Shared/ServiceRegistry/BuiltInBindingsModule/Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule.h"

#include <iterator>
#include <optional>
#include <vector>

#include "iPhone/Shared/ServiceRegistry/SRLBindingsModule.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"

// Each record's identifier is the name plus "_API". The static_assert checks the given length
// against the literal without its NUL: BRDUserTokenCacheService has 24 characters, plus 4 gives
// 28.
#define SRL_API(name, length, api_scope, multi)           \
  const SRLAPIRegistrationData SRLGenerated_##name##_API{ \
      .identifier = #name "_API",                         \
      .instanceType = {.protocolName = #name},            \
      .scope = api_scope,                                 \
      .identifierLength = length,                         \
      .kind = SRLInstanceTypeKindNames,                   \
      .multiBound = multi};                               \
  static_assert(sizeof(#name "_API") - 1 == length, #name " length")

SRL_API(BRDUserTokenCacheService, 28, SRLScopeTypeAccount, 0);
SRL_API(BRDDeviceTokenCacheService, 30, SRLScopeTypeApp, 0);
SRL_API(BRDHermeticOverridesService, 31, SRLScopeTypeApp, 0);
SRL_API(CHNTraceContextManagerPrivate, 33, SRLScopeTypeApp, 0);
SRL_API(TLYTallylineGlobalLogTransformer, 36, SRLScopeTypeApp, 1);
SRL_API(DecoratedSessionFetcherServiceFactory, 41, SRLScopeTypeApp, 0);

#undef SRL_API

namespace {

// A single null pointer is an empty, null-terminated implementation list that every entry shares.
const SRLImplementationRegistrationData* const kNoImplementations[] = {nullptr};

// Sorted by identifier length, as the registry's bisection needs.
const SRLBindingRegistrationData kEntries[] = {
    {&SRLGenerated_BRDUserTokenCacheService_API, kNoImplementations},
    {&SRLGenerated_BRDDeviceTokenCacheService_API, kNoImplementations},
    {&SRLGenerated_BRDHermeticOverridesService_API, kNoImplementations},
    {&SRLGenerated_CHNTraceContextManagerPrivate_API, kNoImplementations},
    {&SRLGenerated_TLYTallylineGlobalLogTransformer_API, kNoImplementations},
    {&SRLGenerated_DecoratedSessionFetcherServiceFactory_API,
     kNoImplementations},
};

// The generated injectors: account-scoped ones take the account.
SRLInstance BRDUserTokenCacheServiceInjector(SRLInstance account) {
  // A null account, or one that is not an SRLScopeTag, leaves `tag` null. The injector then
  // returns nullptr when SRLAssertParameterIsNotNil answers false.
  auto tag = std::dynamic_pointer_cast<const SRLScopeTag>(account);
  if (!SRLAssertParameterIsNotNil(tag.get())) return nullptr;
  return SRLRegistrySharedInstanceForProviders()->internalOptionalService(
      &SRLGenerated_BRDUserTokenCacheService_API,
      SRLScopeTagSetCreateWithOneTag(std::move(tag)));
}

// One instantiation per API pointer gives each app-scoped API a distinct function address for the
// table.
template <const SRLAPIRegistrationData* api>
SRLInstance AppScopedInjector() {
  return SRLRegistrySharedInstanceForProviders()->internalOptionalService(
      api, SRLScopeTagSetCreateWithZeroTags());
}

// The multi-bound API yields an optional vector instead of a single instance.
std::optional<std::vector<SRLInstance>>
TLYTallylineGlobalLogTransformerInjector() {
  return SRLRegistrySharedInstanceForProviders()->internalMultiBoundService(
      &SRLGenerated_TLYTallylineGlobalLogTransformer_API,
      SRLScopeTagSetCreateWithZeroTags());
}

}  // namespace

// Returns an empty map with its maximum load factor set to 1.0.
SRLConfigurationProviderMap
Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule_ConfigProviders() {
  SRLConfigurationProviderMap providers;
  providers.max_load_factor(1.0f);
  return providers;
}

// Spans all of kEntries, so the registry sees six entries. allowsMultipleModules is 0, so this
// must be the program's only module.
const SRLBindingsRegistrationData
    Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule{
        .entriesBegin = std::begin(kEntries),
        .entriesEnd = std::end(kEntries),
        .configurationProviders =
            &Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule_ConfigProviders,
        .flag = 0,
        .allowsMultipleModules = 0,
        .symbolRenamingFunction = nullptr};

// The class method whose name begins with "srl_bindings", as SRL_BINDINGS_MODULE requires.
const SRLBindingsRegistrationData*
srl_bindings_Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule() {
  return &Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule;
}

// Listed in kEntries' order. The trailing nullptr ends the table, which the tests count as six
// functions.
const void* const
    Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule_SRLGenerated_AllInjectorFunctions
        [] = {
            reinterpret_cast<const void*>(&BRDUserTokenCacheServiceInjector),
            reinterpret_cast<const void*>(
                &AppScopedInjector<
                    &SRLGenerated_BRDDeviceTokenCacheService_API>),
            reinterpret_cast<const void*>(
                &AppScopedInjector<
                    &SRLGenerated_BRDHermeticOverridesService_API>),
            reinterpret_cast<const void*>(
                &AppScopedInjector<
                    &SRLGenerated_CHNTraceContextManagerPrivate_API>),
            reinterpret_cast<const void*>(
                &TLYTallylineGlobalLogTransformerInjector),
            reinterpret_cast<const void*>(
                &AppScopedInjector<
                    &SRLGenerated_DecoratedSessionFetcherServiceFactory_API>),
            nullptr,
};

// The module's extension of the registry class: its class method and its load
// hook.
SRL_BINDINGS_MODULE(
    srl_bindings_Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule);
