/*
 * Keeps a process-wide registry that maps provider class names to factories. A mutex guards it, so
 * registrations and lookups may come from any thread.
 */
#include "platform/network_extension/system_extension/provider_class.h"

#include <map>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"

namespace platform {
namespace {

struct Classes {
  base::Mutex mu;
  std::map<std::string, PacketTunnelProviderFactory, std::less<>> factories
      ABSL_GUARDED_BY(mu);
};

Classes& TheClasses() {
  // Built on first use and never destroyed, so static initialisers in other files find it
  // regardless of their order.
  static auto* classes = new Classes;
  return *classes;
}

}  // namespace

void RegisterPacketTunnelProviderClass(std::string name,
                                       PacketTunnelProviderFactory factory) {
  Classes& classes = TheClasses();
  base::MutexLock lock(classes.mu);
  // emplace leaves an existing entry untouched, so a repeated name keeps its first factory.
  classes.factories.emplace(std::move(name), std::move(factory));
}

PacketTunnelProviderFactory PacketTunnelProviderClass(absl::string_view name) {
  Classes& classes = TheClasses();
  base::MutexLock lock(classes.mu);
  auto it = classes.factories.find(name);
  return it == classes.factories.end() ? PacketTunnelProviderFactory()
                                       : it->second;
}

}  // namespace platform
