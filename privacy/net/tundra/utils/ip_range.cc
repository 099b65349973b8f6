/*
 * Parses and checks textual network endpoints: host-port splitting, IPv4 and IPv6 literal tests,
 * port and host-name checks, and IPRange, which holds an address family, an address string and an
 * optional prefix. IPRange::Parse takes "address" or "address/prefix" text and accepts only a bare
 * literal, while FromProto copies a proto entry without checking the text. GenericAddress and
 * HostPortString then turn the stored address into a socket address or a host:port string.
 * ResolveIPAddress turns a name into the numeric text of its first getaddrinfo answer, and
 * NetworkInfoDebugString renders a NetworkInfo for logs.
 */
#include "privacy/net/tundra/utils/ip_range.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "absl/algorithm/container.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"

namespace privacy::tundra::utils {
namespace {

constexpr int kMaxV4Prefix = 32;
constexpr int kMaxV6Prefix = 128;
// Room for the longest numeric IPv6 text and its terminator (INET6_ADDRSTRLEN).
constexpr size_t kNumericHostBufferSize = 46;

constexpr size_t kMaxHostNameLength = 253;
// Three digits cover the largest prefix, 128, and five cover the largest port, 65535.
constexpr size_t kMaxPortDigits = 5;
constexpr size_t kMaxPrefixDigits = 3;
constexpr int kMaxPort = 65535;

bool HasNul(absl::string_view text) {
  return text.find('\0') != absl::string_view::npos;
}

// inet_pton needs a terminated string; the views we get are not. It stops at
// the first NUL, so text with one would convert as its head alone.
bool ConvertsAs(int family, absl::string_view host, void* out) {
  if (HasNul(host)) return false;
  const std::string terminated(host);
  return inet_pton(family, terminated.c_str(), out) == 1;
}

bool IsLiteral(int family, absl::string_view host) {
  in6_addr buffer;  // Large enough for either family.
  return ConvertsAs(family, host, &buffer);
}

// Plain decimal digits only, at most `max_digits` of them: no sign, no blank.
std::optional<int> ParseDigits(absl::string_view text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    // With at most five digits the value stays under 100000, so the running product cannot
    // overflow an int.
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsValidAddress(absl::string_view text, char required, int family) {
  if (text.find(required) == absl::string_view::npos || HasNul(text)) {
    return false;
  }
  std::string host;
  if (!ParseHostPort(text, &host, nullptr).ok()) return false;
  return IsLiteral(family, host);
}

}  // namespace

absl::Status ParseHostPort(absl::string_view host_port, std::string* host,
                           std::string* port) {
  absl::string_view host_part;
  absl::string_view port_part;
  if (!host_port.empty() && host_port.front() == '[') {
    // rfind takes the last ']', so a port after the brackets is split off at that bracket.
    const size_t close = host_port.rfind(']');
    if (close == absl::string_view::npos) {
      return absl::InvalidArgumentError(
          absl::StrCat("Unterminated [ in host-post: ", host_port));
    }
    // Anything after ']' must start with ':'; "[::1]" alone is accepted and leaves the port empty.
    if (close + 1 < host_port.size() && host_port[close + 1] != ':') {
      return absl::InvalidArgumentError(
          absl::StrCat("Missing : after ] in host-post: ", host_port));
    }
    host_part = host_port.substr(1, close - 1);
    // Example "[::1]:443": close is 4, the host is "::1" and the port is "443"; "[::1]:" gives an
    // empty port.
    if (close + 2 <= host_port.size()) port_part = host_port.substr(close + 2);
  } else {
    const size_t colon = host_port.find(':');
    // A second colon means unbracketed IPv6 text such as "fe80::1", kept whole as the host, so a
    // port cannot follow it without brackets.
    if (colon == absl::string_view::npos ||
        host_port.find(':', colon + 1) != absl::string_view::npos) {
      // No port, or a bare IPv6 address.
      host_part = host_port;
    } else {
      host_part = host_port.substr(0, colon);
      port_part = host_port.substr(colon + 1);
    }
  }
  // Either output may be null when the caller wants only the other part; neither part is validated
  // here.
  if (host != nullptr) *host = std::string(host_part);
  if (port != nullptr) *port = std::string(port_part);
  return absl::OkStatus();
}

bool IsValidV4Address(absl::string_view address) {
  return IsValidAddress(address, '.', AF_INET);
}

bool IsValidV6Address(absl::string_view address) {
  return IsValidAddress(address, ':', AF_INET6);
}

bool IsV4Literal(absl::string_view address) {
  return IsLiteral(AF_INET, address);
}

bool IsV6Literal(absl::string_view address) {
  return IsLiteral(AF_INET6, address);
}

std::optional<int> ParsePort(absl::string_view text) {
  std::optional<int> port = ParseDigits(text, kMaxPortDigits);
  // Port 0 is refused here, though GenericAddress accepts it.
  if (!port.has_value() || *port < 1 || *port > kMaxPort) return std::nullopt;
  return port;
}

absl::Status CheckHostName(absl::string_view host) {
  if (host.empty()) return absl::InvalidArgumentError("empty host name");
  if (HasNul(host)) {
    return absl::InvalidArgumentError("host name contains a NUL byte");
  }
  // IPv6 literals pass before the character check, which would reject their colons; IPv4 literals
  // pass the character check itself.
  if (IsLiteral(AF_INET6, host)) return absl::OkStatus();
  if (host.size() > kMaxHostNameLength) {
    return absl::InvalidArgumentError("host name is too long");
  }
  for (char c : host) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '-' &&
        c != '.' && c != '_') {
      return absl::InvalidArgumentError(
          "host name holds a byte other than a letter, digit, '-', '.' or "
          "'_'");
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<IPRange> IPRange::Parse(absl::string_view text) {
  IPRange range;
  // Parse errors are returned as they are, so a partly filled range is not handed out.
  absl::Status status = range.ParseInternal(text);
  if (!status.ok()) return status;
  return range;
}

absl::Status IPRange::ParseInternal(absl::string_view text) {
  if (text.empty())
    return absl::InvalidArgumentError("IP address cannot be null");
  // Checked before anything else reads the text: inet_pton and every later
  // user of the stored address would stop at the NUL.
  if (HasNul(text)) {
    return absl::InvalidArgumentError("IP address contains a NUL byte");
  }
  const std::vector<absl::string_view> pieces = absl::StrSplit(text, '/');
  if (pieces.size() > 2) {
    return absl::InvalidArgumentError(
        absl::StrCat("IPRange ", text, " is not valid"));
  }
  const absl::string_view address = pieces[0];
  int max_prefix;
  if (IsLiteral(AF_INET, address)) {
    family_ = AF_INET;
    max_prefix = kMaxV4Prefix;
  } else if (IsLiteral(AF_INET6, address)) {
    family_ = AF_INET6;
    max_prefix = kMaxV6Prefix;
  } else if (IsValidV4Address(address) || IsValidV6Address(address)) {
    // The address is stored and used as written, so a port or brackets would
    // travel on into the tunnel settings.
    return absl::InvalidArgumentError(
        "IP address must be written without a port or brackets");
  } else {
    return absl::FailedPreconditionError("IPRange is neither v4 or v6");
  }
  // Stored before the prefix is checked; on a prefix error Parse drops the range anyway.
  address_ = std::string(address);
  if (pieces.size() == 2) {
    // Longer digit runs cannot be in range; refusing them early also keeps
    // the conversion from overflowing.
    std::optional<int> prefix = ParseDigits(pieces[1], kMaxPrefixDigits);
    // Separates digit runs too long to be in range, such as "0128", from text that is not a number
    // at all, such as "24a" or an empty prefix after the slash.
    if (!prefix.has_value()) {
      if (!pieces[1].empty() && absl::c_all_of(pieces[1], [](char c) {
            return absl::ascii_isdigit(static_cast<unsigned char>(c));
          })) {
        return absl::InvalidArgumentError("IP address range out of range.");
      }
      return absl::InvalidArgumentError("Invalid IP address range.");
    }
    if (*prefix < 1 || *prefix > max_prefix) {
      return absl::InvalidArgumentError("IP address range out of range.");
    }
    prefix_ = *prefix;
  }
  return absl::OkStatus();
}

absl::StatusOr<IPRange> IPRange::FromProto(const TunFdData::IpRange& proto) {
  IPRange range;
  switch (proto.ip_family()) {
    case TunFdData::IpRange::IPV4:
      range.family_ = AF_INET;
      break;
    case TunFdData::IpRange::IPV6:
      range.family_ = AF_INET6;
      break;
    // UNKNOWN and any unlisted family value are refused; the address text is not checked against
    // the family.
    default:
      return absl::InvalidArgumentError(absl::StrCat(
          "Unknown IpFamily: ", static_cast<int>(proto.ip_family())));
  }
  range.address_ = proto.ip_range();
  // prefix_ is written only when the proto field is present.
  if (proto.has_prefix()) range.prefix_ = proto.prefix();
  return range;
}

std::string IPRange::HostPortString(int port) const {
  // Any family other than AF_INET is written in brackets, as in "[fd00::2]:443".
  if (family_ == AF_INET) return absl::StrCat(address_, ":", port);
  return absl::StrCat("[", address_, "]:", port);
}

absl::Status IPRange::GenericAddress(int port, sockaddr_storage* addr,
                                     socklen_t* addr_len) const {
  // htons would silently truncate a larger value to another port.
  if (port < 0 || port > 65535) {
    return absl::InvalidArgumentError(
        absl::StrCat("Port out of range: ", port));
  }
  // Zeroing clears the unused tail and any fields not set below, such as the IPv6 flow info and
  // scope.
  std::memset(addr, 0, sizeof(*addr));
  if (family_ == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(addr);
    *addr_len = sizeof(sockaddr_in6);
    v6->sin6_family = AF_INET6;
    // Fails for text that is not a literal of the stored family, which FromProto can produce.
    if (!ConvertsAs(AF_INET6, address_, &v6->sin6_addr)) {
      return absl::InternalError("Cannot convert IP address");
    }
    v6->sin6_port = htons(static_cast<uint16_t>(port));
  } else if (family_ == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(addr);
    *addr_len = sizeof(sockaddr_in);
    v4->sin_family = AF_INET;
    if (!ConvertsAs(AF_INET, address_, &v4->sin_addr)) {
      return absl::InternalError("Cannot convert IP address");
    }
    v4->sin_port = htons(static_cast<uint16_t>(port));
  } else {
    return absl::InvalidArgumentError("Address is neither v4 or v6");
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> ResolveIPAddress(const std::string& hostname) {
  if (HasNul(hostname)) {
    return absl::InvalidArgumentError("host name contains a NUL byte");
  }
  addrinfo hints;
  // Zeroed hints ask for any family, socket type and protocol.
  std::memset(&hints, 0, sizeof(hints));
  addrinfo* answers = nullptr;
  const int rc = getaddrinfo(hostname.c_str(), nullptr, &hints, &answers);
  if (rc != 0) {
    if (answers != nullptr) freeaddrinfo(answers);
    return absl::InternalError(
        absl::StrCat("getaddrinfo error: ", gai_strerror(rc)));
  }
  if (answers == nullptr)
    return absl::NotFoundError("Cannot convert host to IP address");
  char buffer[kNumericHostBufferSize];
  // Only the first answer is converted; any further addresses are ignored.
  const int name_rc = getnameinfo(answers->ai_addr, answers->ai_addrlen, buffer,
                                  sizeof(buffer), nullptr, 0, NI_NUMERICHOST);
  // Freed before the result is checked, so both error paths below leave nothing allocated.
  freeaddrinfo(answers);
  if (name_rc != 0) {
    return absl::InternalError(
        absl::StrCat("getnameinfo error: ", gai_strerror(name_rc)));
  }
  return std::string(buffer);
}

std::string NetworkInfoDebugString(const NetworkInfo& network_info) {
  // "<UNSET>" marks an absent field and "<INVALID_...>" a value the switch does not name, so the
  // two stay apart in logs.
  std::string type = "<UNSET>";
  if (network_info.has_network_type()) {
    switch (network_info.network_type()) {
      case UNKNOWN_TYPE:
        type = "UNKNOWN";
        break;
      case WIFI:
        type = "WIFI";
        break;
      case CELLULAR:
        type = "CELLULAR";
        break;
      default:
        type = "<INVALID_TYPE>";
        break;
    }
  }
  std::string family = "<UNSET>";
  if (network_info.has_address_family()) {
    switch (network_info.address_family()) {
      case NetworkInfo::V4:
        family = "V4";
        break;
      case NetworkInfo::V6:
        family = "V6";
        break;
      case NetworkInfo::V4V6:
        family = "V4V6";
        break;
      default:
        family = "<INVALID_FAMILY>";
        break;
    }
  }
  return absl::StrCat("NetworkInfo{type = ", type, ", family = ", family, "}");
}

}  // namespace privacy::tundra::utils
