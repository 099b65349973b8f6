#ifndef IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPROVIDERMANAGING_H_
#define IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPROVIDERMANAGING_H_

#include <memory>
#include <optional>

#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "platform/network_extension/endpoint.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/tcp_connection.h"
#include "platform/network_extension/tunnel_network_settings.h"
#include "platform/network_extension/udp_session.h"

// What the VPN service asks of the extension's packet-tunnel provider. The
// provider implements both interfaces; the VPN service holds it weakly through
// each of them.

class ZarnVirtualNetworkInterfaceManaging {
 public:
  virtual ~ZarnVirtualNetworkInterfaceManaging() = default;

  // Applies `settings` to the tunnel and returns once the platform has applied
  // them (null) or has failed (the error). The caller's thread blocks
  // meanwhile; the provider gives up after 30 s with an error of
  // ZarnErrorDomain and code 4 (deadline exceeded).
  virtual platform::ErrorPtr updateTunnelNetworkSettings(
      std::shared_ptr<const platform::TunnelNetworkSettings> settings) = 0;

  // A TCP connection to `endpoint` that runs through the tunnel.
  virtual std::shared_ptr<platform::TCPConnection>
  createTCPConnectionThroughTunnelToEndpoint(
      const platform::HostEndpoint& endpoint, bool enableTLS,
      std::shared_ptr<const platform::TLSParameters> TLSParameters,
      std::shared_ptr<platform::Object> delegate) = 0;

  // The tunnel's packet flow; null when there is none.
  virtual std::shared_ptr<platform::PacketTunnelFlow> packetFlow() const = 0;
};

class ZarnUDPSessionManaging {
 public:
  virtual ~ZarnUDPSessionManaging() = default;

  // A UDP session to `endpoint` that runs outside the tunnel, from
  // `fromEndpoint` when given.
  virtual std::shared_ptr<platform::UDPSession> createUDPSessionToEndpoint(
      const platform::HostEndpoint& endpoint,
      const std::optional<platform::HostEndpoint>& fromEndpoint) = 0;
};

#endif  // IPHONE_SHARED_ZARN_TUNDRA_CLASSES_ZARNPROVIDERMANAGING_H_
