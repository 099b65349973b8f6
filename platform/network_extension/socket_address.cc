/*
 * Turns a host endpoint into a socket address that the socket calls can use. The port text is
 * checked first. The host is then tried as a numeric IPv4 address, then as IPv6, and only after
 * both fail is it handed to the resolver. Each path fills the same sockaddr_storage through a cast
 * view and sets length to the size of that family's struct.
 */
#include "platform/network_extension/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace platform {

absl::StatusOr<SocketAddress> ResolveEndpoint(const HostEndpoint& endpoint) {
  const std::string& port_text = endpoint.port();
  unsigned port = 0;
  auto [ptr, ec] = std::from_chars(port_text.data(),
                                   port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit, so ptr must reach the end. "80x" parses as 80 but
  // leaves ptr at "x" and is rejected. "-1" fails outright because port is unsigned. "70000"
  // parses and is caught by the range check.
  if (port_text.empty() || ec != std::errc() ||
      ptr != port_text.data() + port_text.size() || port > 65535) {
    return absl::InvalidArgumentError(
        absl::StrCat("bad port \"", port_text, "\""));
  }
  SocketAddress address;
  // Both views alias address.storage; only the one matching the family written below holds
  // meaning.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (inet_pton(AF_INET, endpoint.hostname().c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    address.length = sizeof(sockaddr_in);
    return address;
  }
  if (inet_pton(AF_INET6, endpoint.hostname().c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  // Checked only after the numeric tries, so an empty name never reaches getaddrinfo.
  if (endpoint.hostname().empty())
    return absl::InvalidArgumentError("empty host name");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* results = nullptr;
  const int rc =
      getaddrinfo(endpoint.hostname().c_str(), nullptr, &hints, &results);
  if (rc != 0 || results == nullptr) {
    return absl::NotFoundError(absl::StrCat(
        "cannot resolve ", endpoint.hostname(), ": ", gai_strerror(rc)));
  }
  // Only the first result is used, and it is copied before freeaddrinfo releases the list. The
  // port is filled in afterwards, since no service was given to the resolver.
  std::memcpy(&address.storage, results->ai_addr, results->ai_addrlen);
  address.length = results->ai_addrlen;
  freeaddrinfo(results);
  if (address.family() == AF_INET) {
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else if (address.family() == AF_INET6) {
    v6->sin6_port = htons(static_cast<uint16_t>(port));
  } else {
    // A first result of another family yields NotFound rather than an address without a port.
    return absl::NotFoundError(
        absl::StrCat("no IP address for ", endpoint.hostname()));
  }
  return address;
}

}  // namespace platform
