#include "privacy/net/tundra/endpoint.h"

#include <netinet/in.h>

#include <cstring>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/tundra/utils/ip_range.h"

namespace privacy::tundra {

absl::StatusOr<Endpoint> GetEndpointFromHostPort(std::string host_port) {
  std::string host;
  std::string port_text;
  absl::Status status = utils::ParseHostPort(host_port, &host, &port_text);
  if (!status.ok()) return status;
  IPProtocol protocol;
  if (utils::IsValidV4Address(host_port)) {
    protocol = IPProtocol::kIPv4;
  } else if (utils::IsValidV6Address(host_port)) {
    protocol = IPProtocol::kIPv6;
  } else {
    return absl::InvalidArgumentError(
        absl::StrCat("invalid endpoint: ", host_port));
  }
  if (port_text.empty())
    return absl::InvalidArgumentError("endpoint missing port");
  int port;
  if (!absl::SimpleAtoi(port_text, &port)) {
    return absl::InvalidArgumentError(
        absl::StrCat("endpoint has invalid port ", port_text));
  }
  return Endpoint(std::move(host_port), std::move(host), port, protocol);
}

absl::StatusOr<Endpoint::SockAddrInfo> Endpoint::GetSockAddr() const {
  absl::StatusOr<utils::IPRange> range = utils::IPRange::Parse(address_);
  if (!range.ok()) return range.status();
  SockAddrInfo info;
  absl::Status status =
      range->GenericAddress(port_, &info.sockaddr, &info.socklen);
  if (!status.ok()) return status;
  return info;
}

absl::StatusOr<Endpoint::SockAddrInfo> Endpoint::GetSockAddrV6Only() const {
  absl::StatusOr<SockAddrInfo> info = GetSockAddr();
  if (!info.ok() || info->sockaddr.ss_family == AF_INET6) return info;
  const sockaddr_in v4 = *reinterpret_cast<const sockaddr_in*>(&info->sockaddr);
  SockAddrInfo mapped;
  std::memset(&mapped.sockaddr, 0, sizeof(mapped.sockaddr));
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&mapped.sockaddr);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = v4.sin_port;
  // ::ffff:a.b.c.d is ten zero bytes, two 0xFF bytes and the IPv4 address.
  v6->sin6_addr.s6_addr[10] = 0xFF;
  v6->sin6_addr.s6_addr[11] = 0xFF;
  std::memcpy(&v6->sin6_addr.s6_addr[12], &v4.sin_addr, sizeof(v4.sin_addr));
  mapped.socklen = sizeof(sockaddr_in6);
  return mapped;
}

}  // namespace privacy::tundra
