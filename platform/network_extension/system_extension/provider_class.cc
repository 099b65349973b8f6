#include "platform/network_extension/system_extension/provider_class.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct Classes {
  std::mutex mu;
  std::map<std::string, PacketTunnelProviderFactory, std::less<>> factories;
};

Classes& TheClasses() {
  static auto* classes = new Classes;
  return *classes;
}

}  // namespace

void RegisterPacketTunnelProviderClass(std::string name,
                                       PacketTunnelProviderFactory factory) {
  Classes& classes = TheClasses();
  std::lock_guard<std::mutex> lock(classes.mu);
  classes.factories.emplace(std::move(name), std::move(factory));
}

PacketTunnelProviderFactory PacketTunnelProviderClass(absl::string_view name) {
  Classes& classes = TheClasses();
  std::lock_guard<std::mutex> lock(classes.mu);
  auto it = classes.factories.find(name);
  return it == classes.factories.end() ? PacketTunnelProviderFactory()
                                       : it->second;
}

}  // namespace platform
