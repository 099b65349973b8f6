#ifndef PRIVACY_NET_TUNDRA_ENDPOINT_H_
#define PRIVACY_NET_TUNDRA_ENDPOINT_H_

#include <sys/socket.h>

#include <string>
#include <utility>

#include "absl/status/statusor.h"

namespace privacy::tundra {

enum class IPProtocol {
  kUnknown = 0,
  kIPv4 = 1,
  kIPv6 = 2,
};

// An egress socket address: a literal IP address and a port, with the text it
// was made from.
class Endpoint {
 public:
  // A socket address ready for the system calls.
  struct SockAddrInfo {
    sockaddr_storage sockaddr;
    socklen_t socklen;
  };

  Endpoint() = default;
  Endpoint(std::string host_port, std::string address, int port,
           IPProtocol ip_protocol)
      : host_port_(std::move(host_port)),
        address_(std::move(address)),
        port_(port),
        ip_protocol_(ip_protocol) {}

  // The socket address of the endpoint, in its own family.
  absl::StatusOr<SockAddrInfo> GetSockAddr() const;
  // The socket address for an IPv6-only socket: an IPv4 endpoint becomes
  // ::ffff:a.b.c.d.
  absl::StatusOr<SockAddrInfo> GetSockAddrV6Only() const;

  // The text the endpoint was made from, unchanged.
  const std::string& host_port() const { return host_port_; }
  // The address without brackets or port.
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  IPProtocol ip_protocol() const { return ip_protocol_; }

 private:
  std::string host_port_;
  std::string address_;
  int port_ = 0;
  IPProtocol ip_protocol_ = IPProtocol::kUnknown;
};

// Parses "a.b.c.d:port" or "[v6]:port". Only literal addresses are accepted,
// and the port must be there; its range is not checked here (GetSockAddr
// refuses ports outside 0-65535).
absl::StatusOr<Endpoint> GetEndpointFromHostPort(std::string host_port);

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_ENDPOINT_H_
