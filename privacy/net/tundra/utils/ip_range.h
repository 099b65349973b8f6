#ifndef PRIVACY_NET_TUNDRA_UTILS_IP_RANGE_H_
#define PRIVACY_NET_TUNDRA_UTILS_IP_RANGE_H_

#include <sys/socket.h>

#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"

namespace privacy::tundra::utils {

// Splits "host:port", "[v6]:port", "[v6]" or a bare host into its parts. Either
// output may be null. The port is not examined. On failure (InvalidArgument)
// the outputs are left unchanged.
absl::Status ParseHostPort(absl::string_view host_port, std::string* host,
                           std::string* port);

// Whether the text is a literal IPv4 address, optionally followed by ":port".
// Text with a NUL byte is never valid.
bool IsValidV4Address(absl::string_view address);
// Whether the text is a literal IPv6 address, optionally bracketed and followed
// by ":port".
bool IsValidV6Address(absl::string_view address);

// Whether the text is exactly a literal IPv4 (IPv6) address: no port, no
// brackets, no NUL byte.
bool IsV4Literal(absl::string_view address);
bool IsV6Literal(absl::string_view address);

// A port written as plain decimal digits (no sign, no blank) from 1 to 65535;
// nothing for any other text.
std::optional<int> ParsePort(absl::string_view text);

// Checks a host name that came from outside before anything resolves or
// compares it: a DNS name of letters, digits, '-', '.' and '_' (which covers
// literal IPv4 addresses), or a literal IPv6 address without brackets. A NUL
// byte, a port, brackets, blanks or any other byte are refused with
// InvalidArgument saying why, without the text itself.
absl::Status CheckHostName(absl::string_view host);

// An IP address with an optional prefix length, as "10.0.0.0/8" or "fd00::/64".
class IPRange {
 public:
  IPRange() = default;

  // Parses "address" or "address/prefix". The address must be a literal IPv4
  // or IPv6 address on its own: a NUL byte, a port or brackets are refused
  // with InvalidArgument. The prefix must be plain decimal digits from 1 to 32
  // (IPv4) or 1 to 128 (IPv6).
  static absl::StatusOr<IPRange> Parse(absl::string_view text);
  // Takes the address unchecked from a tunnel-description entry; fails only for
  // an unknown family.
  static absl::StatusOr<IPRange> FromProto(const TunFdData::IpRange& proto);

  // "a.b.c.d:port" for IPv4, "[address]:port" otherwise. The prefix is not
  // printed.
  std::string HostPortString(int port) const;

  // Fills a socket address for `port` (zeroed first; no length byte is set on
  // platforms that have one). Fails with InvalidArgument for a port outside
  // 0-65535 or a family other than IPv4/IPv6, and with Internal when the
  // address text does not convert.
  absl::Status GenericAddress(int port, sockaddr_storage* addr,
                              socklen_t* addr_len) const;

  // AF_INET, AF_INET6, or 0 in a default-made value.
  int family() const { return family_; }
  const std::string& address() const { return address_; }
  std::optional<int> prefix() const { return prefix_; }

 private:
  absl::Status ParseInternal(absl::string_view text);

  int family_ = 0;
  std::string address_;
  std::optional<int> prefix_;
};

// Resolves a host name with the system resolver and returns the first answer as
// numeric text (IPv4 or IPv6, whichever the resolver lists first). Blocks the
// calling thread. A name with a NUL byte is refused (InvalidArgument) rather
// than cut short at it.
absl::StatusOr<std::string> ResolveIPAddress(const std::string& hostname);

// One-line log text of a network: "NetworkInfo{type = WIFI, family = V4V6}".
std::string NetworkInfoDebugString(const NetworkInfo& network_info);

}  // namespace privacy::tundra::utils

#endif  // PRIVACY_NET_TUNDRA_UTILS_IP_RANGE_H_
