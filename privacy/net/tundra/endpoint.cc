/*
 * Turns host-and-port text into an Endpoint and an Endpoint into socket addresses.
 * GetEndpointFromHostPort refuses NUL bytes, splits the text with utils::ParseHostPort, takes the
 * family from the host and the bracket on the raw text, and then checks the port.
 * CheckHostPortText runs the same split but also lets a host name through, and it reports reasons
 * without echoing the text. GetSockAddr parses the stored address again on each call, and
 * GetSockAddrV6Only builds on its result.
 */
#include "privacy/net/tundra/endpoint.h"

#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/tundra/utils/ip_range.h"

namespace privacy::tundra {

namespace {

// Looks at the raw text, because the split hands back the host with its brackets removed.
bool IsBracketed(absl::string_view host_port) {
  return !host_port.empty() && host_port.front() == '[';
}

// The family of a literal host as the endpoint text writes it: IPv4 only
// without brackets, IPv6 with or without them.
IPProtocol LiteralProtocol(absl::string_view host, bool bracketed) {
  if (!bracketed && utils::IsV4Literal(host)) return IPProtocol::kIPv4;
  if (utils::IsV6Literal(host)) return IPProtocol::kIPv6;
  return IPProtocol::kUnknown;
}

}  // namespace

absl::StatusOr<Endpoint> GetEndpointFromHostPort(std::string host_port) {
  // The text is echoed escaped: it may hold any byte, a NUL included.
  if (host_port.find('\0') != std::string::npos) {
    return absl::InvalidArgumentError(
        absl::StrCat("invalid endpoint: ", absl::CEscape(host_port)));
  }
  std::string host;
  std::string port_text;
  absl::Status status = utils::ParseHostPort(host_port, &host, &port_text);
  if (!status.ok()) return status;
  // The family test runs before the port test, so "" and "egress:443" are reported as invalid
  // endpoints rather than as missing a port.
  const IPProtocol protocol = LiteralProtocol(host, IsBracketed(host_port));
  if (protocol == IPProtocol::kUnknown) {
    return absl::InvalidArgumentError(
        absl::StrCat("invalid endpoint: ", absl::CEscape(host_port)));
  }
  if (port_text.empty())
    return absl::InvalidArgumentError("endpoint missing port");
  std::optional<int> port = utils::ParsePort(port_text);
  if (!port.has_value()) {
    return absl::InvalidArgumentError(
        absl::StrCat("endpoint has invalid port ", absl::CEscape(port_text)));
  }
  // The text is stored unchanged, and the host, without brackets, becomes address().
  return Endpoint(std::move(host_port), std::move(host), *port, protocol);
}

absl::Status CheckHostPortText(absl::string_view text) {
  if (text.find('\0') != absl::string_view::npos) {
    return absl::InvalidArgumentError("contains a NUL byte");
  }
  std::string host;
  std::string port_text;
  // Every failure from the split is reported as this one reason.
  if (absl::Status status = utils::ParseHostPort(text, &host, &port_text);
      !status.ok()) {
    return absl::InvalidArgumentError("unbalanced brackets");
  }
  if (IsBracketed(text)) {
    if (LiteralProtocol(host, /*bracketed=*/true) != IPProtocol::kIPv6) {
      return absl::InvalidArgumentError(
          "brackets around something other than an IPv6 address");
    }
  } else if (host.find(':') != std::string::npos) {
    // Only a bare IPv6 address gets here (one colon would have split off a
    // port): it cannot carry a port.
    return absl::InvalidArgumentError("IPv6 address without brackets");
  } else if (absl::Status name = utils::CheckHostName(host); !name.ok()) {
    // The host-name checker's own reason is returned unchanged, for example "empty host name" for
    // ":80".
    return name;
  }
  if (port_text.empty()) return absl::InvalidArgumentError("missing port");
  if (!utils::ParsePort(port_text).has_value()) {
    return absl::InvalidArgumentError("port is not a number from 1 to 65535");
  }
  return absl::OkStatus();
}

absl::StatusOr<Endpoint::SockAddrInfo> Endpoint::GetSockAddr() const {
  // A default Endpoint has an empty address, so the parse fails here.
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
  // Errors and IPv6 addresses are returned as they came.
  if (!info.ok() || info->sockaddr.ss_family == AF_INET6) return info;
  const sockaddr_in v4 = *reinterpret_cast<const sockaddr_in*>(&info->sockaddr);
  SockAddrInfo mapped;
  // Zeroing sets flowinfo, scope_id and the first ten address bytes to zero.
  std::memset(&mapped.sockaddr, 0, sizeof(mapped.sockaddr));
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&mapped.sockaddr);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = v4.sin_port;
  // ::ffff:a.b.c.d is ten zero bytes, two 0xFF bytes and the IPv4 address.
  v6->sin6_addr.s6_addr[10] = 0xFF;
  v6->sin6_addr.s6_addr[11] = 0xFF;
  // sin_addr is already in network byte order, so its four bytes are copied in as they are.
  std::memcpy(&v6->sin6_addr.s6_addr[12], &v4.sin_addr, sizeof(v4.sin_addr));
  mapped.socklen = sizeof(sockaddr_in6);
  return mapped;
}

}  // namespace privacy::tundra
