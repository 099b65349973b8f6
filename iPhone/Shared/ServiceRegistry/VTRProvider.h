#ifndef IPHONE_SHARED_SERVICEREGISTRY_VTRPROVIDER_H_
#define IPHONE_SHARED_SERVICEREGISTRY_VTRPROVIDER_H_

#include <functional>
#include <memory>

#include "absl/strings/string_view.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistrationData.h"
#include "platform/foundation/object.h"

// Deferred access to a service: get() makes or finds it when asked.
class VTRProvider final : public platform::Object {
 public:
  using Block = std::function<SRLInstance()>;

  // providerWithBlock: (initWithBlock:) keeps the callback; none is a fault
  // and gives null.
  static std::shared_ptr<VTRProvider> providerWithBlock(Block block);
  // A provider whose get() answers `object` (held strongly).
  static std::shared_ptr<VTRProvider> providerWithObject(SRLInstance object);
  explicit VTRProvider(Block block) : block_(std::move(block)) {}

  // The callback's result; null without a callback.
  SRLInstance get() const { return block_ ? block_() : nullptr; }
  absl::string_view class_name() const override { return "VTRProvider"; }

 private:
  const Block block_;
};

using SRLAccountScopedInjector = SRLInstance (*)(SRLInstance account);
using SRLAppScopedInjector = SRLInstance (*)();

// Providers over generated injector functions: get() calls the injector (with
// the account, which the provider holds).
std::shared_ptr<VTRProvider> SRLAccountScopedProvider(
    SRLAccountScopedInjector injector, SRLInstance account);
std::shared_ptr<VTRProvider> SRLAppScopedProvider(
    SRLAppScopedInjector injector);

#endif  // IPHONE_SHARED_SERVICEREGISTRY_VTRPROVIDER_H_
