/*
 * Looks up the private trace context manager in the service registry, asking under no scope tags.
 * By default the result is cached for the process, null included. Once CHNDisableCaching sets the
 * atomic flag, every call asks the registry again. The public manager is taken from whatever
 * private one the lookup yields.
 */
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNTraceContextManager.h"

#include <atomic>

#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"
#include "iPhone/Shared/ServiceRegistry/SRLScopeTagSet.h"

namespace {
std::atomic<bool> gTraceContextManagerDisableCaching{false};
}  // namespace

std::shared_ptr<CHNTraceContextManagerPrivate>
InjectOptionalCHNTraceContextManagerPrivate() {
  const SRLScopeTagSet tags = SRLScopeTagSetCreateWithZeroTags();
  // The cast yields null when the registry gives nothing or an object of another type.
  return std::dynamic_pointer_cast<CHNTraceContextManagerPrivate>(
      SRLRegistrySharedInstanceForProviders()->internalOptionalService(
          &SRLGenerated_CHNTraceContextManagerPrivate_API, tags));
}

bool HasCHNTraceContextManagerPrivate() {
  return SRLRegistrySharedInstanceForProviders()
      ->internalHasImplementationForService(
          &SRLGenerated_CHNTraceContextManagerPrivate_API);
}

std::shared_ptr<CHNTraceContextManagerPrivate>
CHNGetTraceContextManagerPrivate() {
  // Once caching is off, each call does a fresh registry lookup and the cached value is ignored.
  if (gTraceContextManagerDisableCaching.load(std::memory_order_seq_cst))
    return InjectOptionalCHNTraceContextManagerPrivate();
  // Written once; never destroyed, since lookups may come during exit.
  static const auto* const cached =
      new std::shared_ptr<CHNTraceContextManagerPrivate>(
          InjectOptionalCHNTraceContextManagerPrivate());
  return *cached;
}

std::shared_ptr<CHNTraceContextManager> CHNGetTraceContextManager() {
  std::shared_ptr<CHNTraceContextManagerPrivate> manager =
      CHNGetTraceContextManagerPrivate();
  // Checks for null so that an unbound manager gives null instead of a call through null.
  return manager != nullptr ? manager->traceContextManager() : nullptr;
}

void CHNDisableCaching() {
  gTraceContextManagerDisableCaching.store(true, std::memory_order_seq_cst);
}
