#ifndef PLATFORM_NETWORK_EXTENSION_SOCKET_ADDRESS_H_
#define PLATFORM_NETWORK_EXTENSION_SOCKET_ADDRESS_H_

#include <sys/socket.h>

#include "absl/status/statusor.h"
#include "platform/network_extension/endpoint.h"

namespace platform {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
  const sockaddr* get() const {
    return reinterpret_cast<const sockaddr*>(&storage);
  }
};

// The socket address of `endpoint`: a numeric IPv4 or IPv6 host is taken as it
// is, a name is resolved (the first address the resolver gives; this may
// block). The port must be decimal 0 to 65535. InvalidArgument or NotFound.
absl::StatusOr<SocketAddress> ResolveEndpoint(const HostEndpoint& endpoint);

}  // namespace platform

#endif  // PLATFORM_NETWORK_EXTENSION_SOCKET_ADDRESS_H_
