/*
 * Ties global log transformers to the service registry. One function asks the shared registry for
 * every object multi-bound to the generated global-transformer API. The other registers that
 * protocol by name as extending TLYTallylineLogTransformer.
 */
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineLogTransformer.h"

#include "iPhone/Shared/ServiceRegistry/BuiltInBindingsModule/Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"

std::optional<std::vector<std::shared_ptr<platform::Object>>>
InjectTLYTallylineGlobalLogTransformers() {
  // The lookup uses an empty scope-tag set.
  return SRLRegistrySharedInstanceForProviders()->internalMultiBoundService(
      &SRLGenerated_TLYTallylineGlobalLogTransformer_API,
      SRLScopeTagSetCreateWithZeroTags());
}

const platform::Protocol*
SRLGenerated_TLYTallylineGlobalLogTransformer_API_Protocol() {
  return platform::RegisterProtocol("TLYTallylineGlobalLogTransformer",
                                    {"TLYTallylineLogTransformer"});
}
