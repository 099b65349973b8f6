/*
 * Supplies the default service factory and the mach service name lookup for the collaborator
 * bundle. The factory wraps a ZarnService behind the SUBSZarnVPNService interface, forwarding each
 * call unchanged. The name is read from the main bundle's Info dictionary.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnProviderCollaborators.h"

#include <utility>

#include "platform/foundation/bundle.h"

namespace {

class ZarnVPNService final : public SUBSZarnVPNService {
 public:
  explicit ZarnVPNService(std::shared_ptr<ZarnService> service)
      : service_(std::move(service)) {}
  // The delegate stays a weak pointer through the wrapper, so the wrapper adds no ownership of it.
  void setDelegate(std::weak_ptr<ZarnServiceDelegate> delegate) override {
    service_->setDelegate(std::move(delegate));
  }
  void start() override { service_->start(); }
  void stop() override { service_->stop(); }
  void setIPGeoLevel(privacy::zarn::IpGeoLevel level) override {
    service_->setIPGeoLevel(level);
  }
  std::shared_ptr<const ZarnTelemetry> collectTelemetry() override {
    return service_->collectTelemetry();
  }

 private:
  const std::shared_ptr<ZarnService> service_;
};

}  // namespace

std::shared_ptr<SUBSZarnVPNService> MakeZarnVPNService(
    const platform::Value::Dictionary& options,
    std::shared_ptr<ZarnOAuthManaging> oauthManager,
    std::weak_ptr<ZarnVirtualNetworkInterfaceManaging> interfaceManager,
    std::weak_ptr<ZarnUDPSessionManaging> udpSessionManager) {
  // The interface and UDP managers are passed as weak pointers, so through them the service holds
  // no ownership of the provider.
  return std::make_shared<ZarnVPNService>(ZarnService::Create(
      options, std::move(oauthManager), std::move(interfaceManager),
      std::move(udpSessionManager)));
}

std::string MachServiceNameFromMainBundle() {
  const platform::Value* extension =
      platform::Bundle::Main()->ObjectForInfoDictionaryKey("NetworkExtension");
  // A missing key or a value of the wrong type at either level gives an empty string instead of
  // failing. For example, a bundle without a NetworkExtension dictionary returns an empty string.
  if (extension == nullptr || !extension->is_dictionary()) return "";
  const platform::Value* name = extension->Find("NEMachServiceName");
  if (name == nullptr || !name->is_string()) return "";
  return *name->string_value();
}
