/*
 * Builds providers in three ways: from a callback, which must be non-empty; from a fixed object;
 * or from a generated injector function wrapped in a callback.
 */
#include "iPhone/Shared/ServiceRegistry/VTRProvider.h"

#include "iPhone/Shared/ServiceRegistry/SRLFaultReport.h"

// The generated code keeps the provider helpers through a pointer to them.
extern const void* const gSRLProviderHelpersShouldAlwaysBeAvailable;
const void* const gSRLProviderHelpersShouldAlwaysBeAvailable =
    reinterpret_cast<const void*>(&SRLAppScopedProvider);

std::shared_ptr<VTRProvider> VTRProvider::providerWithBlock(Block block) {
  if (!block) {
    SRL_REPORT_FAULT("VTRProvider expects a block.");
    return nullptr;
  }
  return std::make_shared<VTRProvider>(std::move(block));
}

std::shared_ptr<VTRProvider> VTRProvider::providerWithObject(
    SRLInstance object) {
  // Each get() returns this same object, null included, and no fault is reported for null.
  return std::make_shared<VTRProvider>(
      [object = std::move(object)] { return object; });
}

std::shared_ptr<VTRProvider> SRLAccountScopedProvider(
    SRLAccountScopedInjector injector, SRLInstance account) {
  // The wrapping lambda is never empty, so providerWithBlock always accepts it.
  return VTRProvider::providerWithBlock(
      [injector, account = std::move(account)] { return injector(account); });
}

std::shared_ptr<VTRProvider> SRLAppScopedProvider(
    SRLAppScopedInjector injector) {
  return VTRProvider::providerWithBlock([injector] { return injector(); });
}
