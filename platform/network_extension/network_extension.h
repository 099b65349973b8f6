#ifndef PLATFORM_NETWORK_EXTENSION_NETWORK_EXTENSION_H_
#define PLATFORM_NETWORK_EXTENSION_NETWORK_EXTENSION_H_

// Everything of the network-extension stand-in: packets and packet flows (in
// memory and over TUN), UDP sessions, TCP connections, tunnel network settings
// and the provider's services.

#include "platform/network_extension/endpoint.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/network_extension_error.h"
#include "platform/network_extension/packet.h"
#include "platform/network_extension/packet_tunnel_flow.h"
#include "platform/network_extension/packet_tunnel_provider.h"
#include "platform/network_extension/tcp_connection.h"
#include "platform/network_extension/tun_packet_flow.h"
#include "platform/network_extension/tunnel_network_settings.h"
#include "platform/network_extension/udp_session.h"

#endif  // PLATFORM_NETWORK_EXTENSION_NETWORK_EXTENSION_H_
