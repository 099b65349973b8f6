/*
 * A provider fake that logs each settings update, TCP connection and UDP session request in one
 * ordered list under mu_, then hands the request to the platform provider it extends.
 * updateTunnelNetworkSettings waits on the default clock and turns a time-out into its own error.
 * createUDPSessionToEndpoint also remembers the latest session, so the next session event can
 * record that session's state. events() copies the list, and settings_requested and sessions
 * filter that copy by kind.
 */
#include "iPhone/Shared/Zarn/Tundra/Classes/fake_zarn_provider.h"

#include <utility>

#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "platform/dispatch/clock.h"

namespace privacy::tundra::testing {

FakeZarnProvider::FakeZarnProvider(
    std::shared_ptr<platform::PacketTunnelFlow> packet_flow)
    : platform::PacketTunnelProvider(std::move(packet_flow)) {}

platform::ErrorPtr FakeZarnProvider::updateTunnelNetworkSettings(
    std::shared_ptr<const platform::TunnelNetworkSettings> settings) {
  {
    // The event is recorded before the update runs, so it appears even when the update fails or
    // times out. The lock is dropped before the wait so that readers of events are not blocked by
    // it.
    base::MutexLock lock(mu_);
    Event event{Event::kSettings};
    event.settings = settings;
    events_.push_back(std::move(event));
  }
  platform::TunnelSettingsUpdateResult result =
      platform::UpdateTunnelNetworkSettingsAndWait(
          *this, std::move(settings), platform::kTunnelSettingsUpdateTimeout,
          platform::DefaultClock());
  // A time-out becomes an error in the Zarn domain; otherwise whatever the update returned is
  // passed back.
  if (result.timed_out) {
    // What the extension host answers when the platform takes too long.
    return platform::Error::Create(
        std::string(ZarnErrorDomain), 4,
        {{std::string(platform::kLocalizedDescriptionKey),
          platform::Value("Timed out updating the tunnel network settings")}});
  }
  return result.error;
}

std::shared_ptr<platform::TCPConnection>
FakeZarnProvider::createTCPConnectionThroughTunnelToEndpoint(
    const platform::HostEndpoint& endpoint, bool enableTLS,
    std::shared_ptr<const platform::TLSParameters> TLSParameters,
    std::shared_ptr<platform::Object> delegate) {
  {
    base::MutexLock lock(mu_);
    Event event{Event::kTcpConnection};
    // Only the endpoint's text form is kept.
    event.endpoint = endpoint.description();
    events_.push_back(std::move(event));
  }
  return CreateTCPConnectionThroughTunnel(endpoint, enableTLS,
                                          std::move(TLSParameters));
}

std::shared_ptr<platform::PacketTunnelFlow> FakeZarnProvider::packetFlow()
    const {
  return packet_flow();
}

std::shared_ptr<platform::UDPSession>
FakeZarnProvider::createUDPSessionToEndpoint(
    const platform::HostEndpoint& endpoint,
    const std::optional<platform::HostEndpoint>& fromEndpoint) {
  // The session is created outside mu_. previous_session_state is read from last_session_ before
  // that field is replaced, so each event describes the session that came before it.
  std::shared_ptr<platform::UDPSession> session =
      CreateUDPSession(endpoint, fromEndpoint);
  base::MutexLock lock(mu_);
  Event event{Event::kSession};
  event.session = session;
  event.previous_session_state = platform::UDPSession::StateOf(last_session_);
  events_.push_back(std::move(event));
  last_session_ = session;
  return session;
}

std::vector<FakeZarnProvider::Event> FakeZarnProvider::events() const {
  base::MutexLock lock(mu_);
  return events_;
}

std::vector<std::shared_ptr<const platform::TunnelNetworkSettings>>
FakeZarnProvider::settings_requested() const {
  std::vector<std::shared_ptr<const platform::TunnelNetworkSettings>> settings;
  // Each filter takes one locked copy through events() and walks it without holding mu_.
  for (const Event& event : events()) {
    if (event.kind == Event::kSettings) settings.push_back(event.settings);
  }
  return settings;
}

std::vector<std::shared_ptr<platform::UDPSession>> FakeZarnProvider::sessions()
    const {
  std::vector<std::shared_ptr<platform::UDPSession>> sessions;
  for (const Event& event : events()) {
    if (event.kind == Event::kSession) sessions.push_back(event.session);
  }
  return sessions;
}

}  // namespace privacy::tundra::testing
