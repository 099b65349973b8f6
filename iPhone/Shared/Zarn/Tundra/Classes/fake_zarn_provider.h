#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_FAKE_ZARN_PROVIDER_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_FAKE_ZARN_PROVIDER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "base/synchronization/mutex.h"
#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnProviderManaging.h"
#include "platform/network_extension/packet_tunnel_provider.h"

namespace privacy::tundra::testing {

// The extension's provider as the VPN service sees it, for tests: the
// network-extension stand-in's provider (with all its failure hooks) answering
// both manager interfaces. Settings updates block up to 30 s on the default
// dispatch clock and then fail with code 4 of the Zarn error domain, as the
// extension host's provider does. It records every settings update and every
// session in one ordered event list.
class FakeZarnProvider final : public platform::PacketTunnelProvider,
                               public ZarnVirtualNetworkInterfaceManaging,
                               public ZarnUDPSessionManaging {
 public:
  // One thing the VPN service asked for, in order.
  struct Event {
    enum Kind { kSettings, kSession, kTcpConnection };
    Kind kind;
    // kSettings: what was asked to be applied.
    std::shared_ptr<const platform::TunnelNetworkSettings> settings;
    // kSession: the new session, and the state that the session made before it
    // was in at that moment (kInvalid when there was none).
    std::shared_ptr<platform::UDPSession> session;
    platform::UDPSessionState previous_session_state =
        platform::UDPSessionState::kInvalid;
    // kTcpConnection: where it was asked to go.
    std::string endpoint;
  };

  explicit FakeZarnProvider(
      std::shared_ptr<platform::PacketTunnelFlow> packet_flow);

  platform::ErrorPtr updateTunnelNetworkSettings(
      std::shared_ptr<const platform::TunnelNetworkSettings> settings) override;
  std::shared_ptr<platform::TCPConnection>
  createTCPConnectionThroughTunnelToEndpoint(
      const platform::HostEndpoint& endpoint, bool enableTLS,
      std::shared_ptr<const platform::TLSParameters> TLSParameters,
      std::shared_ptr<platform::Object> delegate) override;
  std::shared_ptr<platform::PacketTunnelFlow> packetFlow() const override;
  std::shared_ptr<platform::UDPSession> createUDPSessionToEndpoint(
      const platform::HostEndpoint& endpoint,
      const std::optional<platform::HostEndpoint>& fromEndpoint) override;

  std::vector<Event> events() const;
  std::vector<std::shared_ptr<const platform::TunnelNetworkSettings>>
  settings_requested() const;
  std::vector<std::shared_ptr<platform::UDPSession>> sessions() const;

 private:
  mutable base::Mutex mu_;
  std::vector<Event> events_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<platform::UDPSession> last_session_ ABSL_GUARDED_BY(mu_);
};

}  // namespace privacy::tundra::testing

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_FAKE_ZARN_PROVIDER_H_
