#ifndef PRIVACY_NET_TUNDRA_ENDPOINT_H_
#define PRIVACY_NET_TUNDRA_ENDPOINT_H_

#include <sys/socket.h>

#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"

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

// Parses "a.b.c.d:port" or "[v6]:port". Only literal addresses are accepted
// (an IPv4 address without brackets), and the port must be there, written as
// plain decimal digits from 1 to 65535. Text with a NUL byte is refused whole;
// refusals that quote the text escape it.
absl::StatusOr<Endpoint> GetEndpointFromHostPort(std::string host_port);

// Checks host-and-port text that came from outside before anything else looks
// at it: a literal endpoint as GetEndpointFromHostPort takes it, or a host
// name (see utils::CheckHostName) with a port. A host name passes here, so
// that the address selector can drop it as it drops every non-literal. The
// InvalidArgument refusal says why, without the text itself.
absl::Status CheckHostPortText(absl::string_view text);

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_ENDPOINT_H_
