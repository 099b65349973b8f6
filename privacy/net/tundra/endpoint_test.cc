/*
 * Checks GetEndpointFromHostPort, CheckHostPortText and the two socket-address builders against
 * fixed inputs. The refusal tests compare whole statuses, codes and messages both, so changing the
 * wording of any message in endpoint.cc breaks them. Several inputs use the ""s literal so that an
 * embedded NUL stays part of the std::string.
 */
#include "privacy/net/tundra/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "gtest/gtest.h"

namespace privacy::tundra {
namespace {

using std::string_literals::operator""s;

// Each case lists the text and the address, port and family it should give.
TEST(GetEndpointFromHostPortTest, ParsesLiteralAddressesWithPorts) {
  struct Case {
    std::string text;
    std::string address;
    int port;
    IPProtocol protocol;
  };
  // The "08" case shows that a leading zero is accepted and read as decimal 8.
  const Case cases[] = {
      {"192.0.2.1:443", "192.0.2.1", 443, IPProtocol::kIPv4},
      {"[2001:db8::1]:443", "2001:db8::1", 443, IPProtocol::kIPv6},
      {"[::ffff:192.0.2.1]:1", "::ffff:192.0.2.1", 1, IPProtocol::kIPv6},
      {"192.0.2.1:65535", "192.0.2.1", 65535, IPProtocol::kIPv4},
      {"192.0.2.1:08", "192.0.2.1", 8, IPProtocol::kIPv4},
  };
  for (const Case& c : cases) {
    absl::StatusOr<Endpoint> endpoint = GetEndpointFromHostPort(c.text);
    // ASSERT ends the test at the first failed parse, so the accessors below never read an error
    // status.
    ASSERT_TRUE(endpoint.ok()) << c.text << ": " << endpoint.status();
    // host_port() must equal the input exactly, brackets and port included.
    EXPECT_EQ(endpoint->host_port(), c.text);
    EXPECT_EQ(endpoint->address(), c.address);
    EXPECT_EQ(endpoint->port(), c.port);
    EXPECT_EQ(endpoint->ip_protocol(), c.protocol);
  }
}

// The cases also pin down which check fires first, since each input fails at the earliest check it
// breaks.
TEST(GetEndpointFromHostPortTest, RefusesWhatIsNotALiteralEndpoint) {
  struct Case {
    std::string text;
    absl::Status status;
  };
  // CEscape writes a NUL as "\\000", which is the text these messages expect; the last case's
  // message comes from the split function unchanged.
  const Case cases[] = {
      {"2001:db8::1", absl::InvalidArgumentError("endpoint missing port")},
      {"192.0.2.1", absl::InvalidArgumentError("endpoint missing port")},
      {"192.0.2.1:", absl::InvalidArgumentError("endpoint missing port")},
      {"192.0.2.1:abc",
       absl::InvalidArgumentError("endpoint has invalid port abc")},
      {"192.0.2.1:99999999999",
       absl::InvalidArgumentError("endpoint has invalid port 99999999999")},
      // The port must fit a socket address and be written as plain digits.
      {"192.0.2.1:70000",
       absl::InvalidArgumentError("endpoint has invalid port 70000")},
      {"192.0.2.1:99999",
       absl::InvalidArgumentError("endpoint has invalid port 99999")},
      {"192.0.2.1:0",
       absl::InvalidArgumentError("endpoint has invalid port 0")},
      {"192.0.2.1:-1",
       absl::InvalidArgumentError("endpoint has invalid port -1")},
      {"192.0.2.1: 80",
       absl::InvalidArgumentError("endpoint has invalid port  80")},
      {"192.0.2.1:+80",
       absl::InvalidArgumentError("endpoint has invalid port +80")},
      {"[2001:db8::1]:80 ",
       absl::InvalidArgumentError("endpoint has invalid port 80 ")},
      // inet_pton would stop at the NUL; the refusal escapes the text.
      {"127.0.0.1\0evil.example:4500"s,
       absl::InvalidArgumentError(
           "invalid endpoint: 127.0.0.1\\000evil.example:4500")},
      {"192.0.2.1:45\0"s,
       absl::InvalidArgumentError("invalid endpoint: 192.0.2.1:45\\000")},
      // Brackets belong around IPv6 addresses only.
      {"[1.2.3.4]:80",
       absl::InvalidArgumentError("invalid endpoint: [1.2.3.4]:80")},
      {"[[::1]]:80",
       absl::InvalidArgumentError("invalid endpoint: [[::1]]:80")},
      {" 192.0.2.1:80",
       absl::InvalidArgumentError("invalid endpoint:  192.0.2.1:80")},
      {"egress:443",
       absl::InvalidArgumentError("invalid endpoint: egress:443")},
      {"", absl::InvalidArgumentError("invalid endpoint: ")},
      {"[2001:db8::1]x", absl::InvalidArgumentError(
                             "Missing : after ] in host-post: [2001:db8::1]x")},
  };
  for (const Case& c : cases) {
    // Only the status is compared, so a wrong message fails the case even when the code is right.
    EXPECT_EQ(GetEndpointFromHostPort(c.text).status(), c.status) << c.text;
  }
}

TEST(CheckHostPortTextTest, PassesEndpointsAndNamedHostsOnly) {
  // The host name is accepted here, although GetEndpointFromHostPort refuses "egress:443".
  for (const std::string& text :
       {"192.0.2.1:443"s, "[2001:db8::1]:443"s, "egress.example:4500"s}) {
    EXPECT_TRUE(CheckHostPortText(text).ok()) << text;
  }
  struct Case {
    std::string text;
    std::string reason;
  };
  // "[egress]:80" shows that brackets around a host name are refused as well, and ":80" gets the
  // host-name checker's own reason.
  const Case cases[] = {
      {"127.0.0.1\0evil.example:4500"s, "contains a NUL byte"},
      {"[2001:db8::1", "unbalanced brackets"},
      {"[1.2.3.4]:80", "brackets around something other than an IPv6 address"},
      {"[egress]:80", "brackets around something other than an IPv6 address"},
      {"2001:db8::1", "IPv6 address without brackets"},
      {"egress example:80",
       "host name holds a byte other than a letter, digit, '-', '.' or '_'"},
      {":80", "empty host name"},
      {"192.0.2.1", "missing port"},
      {"192.0.2.1:", "missing port"},
      {"192.0.2.1:0", "port is not a number from 1 to 65535"},
      {"192.0.2.1:99999", "port is not a number from 1 to 65535"},
      {"192.0.2.1:-1", "port is not a number from 1 to 65535"},
      {"192.0.2.1: 80", "port is not a number from 1 to 65535"},
      {"192.0.2.1:+80", "port is not a number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    // The text is escaped for the failure message, because several cases hold a NUL.
    EXPECT_EQ(CheckHostPortText(c.text), absl::InvalidArgumentError(c.reason))
        << absl::CEscape(c.text);
  }
}

TEST(EndpointTest, GetSockAddrUsesTheEndpointsFamily) {
  absl::StatusOr<Endpoint::SockAddrInfo> v4 =
      GetEndpointFromHostPort("192.0.2.1:443")->GetSockAddr();
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->socklen, sizeof(sockaddr_in));
  EXPECT_EQ(v4->sockaddr.ss_family, AF_INET);
  // sin_port is stored in network byte order, so ntohs is needed to compare it with 443.
  EXPECT_EQ(
      ntohs(reinterpret_cast<const sockaddr_in*>(&v4->sockaddr)->sin_port),
      443);

  absl::StatusOr<Endpoint::SockAddrInfo> v6 =
      GetEndpointFromHostPort("[2001:db8::1]:2153")->GetSockAddr();
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->socklen, sizeof(sockaddr_in6));
  EXPECT_EQ(v6->sockaddr.ss_family, AF_INET6);

  // Building the Endpoint directly skips the parser's port check, so the socket-address builder's
  // own range check is what gets tested here.
  EXPECT_EQ(Endpoint("192.0.2.1:70000", "192.0.2.1", 70000, IPProtocol::kIPv4)
                .GetSockAddr()
                .status(),
            absl::InvalidArgumentError("Port out of range: 70000"));
  // A default Endpoint has an empty address, and the IP parser refuses it.
  EXPECT_EQ(Endpoint().GetSockAddr().status(),
            absl::InvalidArgumentError("IP address cannot be null"));
}

TEST(EndpointTest, GetSockAddrV6OnlyMapsIpv4) {
  absl::StatusOr<Endpoint::SockAddrInfo> mapped =
      GetEndpointFromHostPort("192.0.2.1:443")->GetSockAddrV6Only();
  ASSERT_TRUE(mapped.ok());
  // 28 is the size of sockaddr_in6, not of the sockaddr_in that GetSockAddr returned.
  EXPECT_EQ(mapped->socklen, 28u);
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&mapped->sockaddr);
  EXPECT_EQ(v6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(v6->sin6_port), 443);
  // flowinfo and scope_id are never set directly and stay zero from the memset.
  EXPECT_EQ(v6->sin6_flowinfo, 0u);
  EXPECT_EQ(v6->sin6_scope_id, 0u);
  const unsigned char expected[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                      0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
  EXPECT_EQ(std::memcmp(&v6->sin6_addr, expected, sizeof(expected)), 0);
  char text[INET6_ADDRSTRLEN];
  // inet_ntop confirms that the bytes print as an IPv4-mapped address.
  ASSERT_NE(inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text)), nullptr);
  EXPECT_STREQ(text, "::ffff:192.0.2.1");

  // IPv6 endpoints come back as they are.
  absl::StatusOr<Endpoint::SockAddrInfo> v6_only =
      GetEndpointFromHostPort("[2001:db8::1]:2153")->GetSockAddrV6Only();
  // The plain GetSockAddr result for the same text is the reference for comparison.
  absl::StatusOr<Endpoint::SockAddrInfo> plain =
      GetEndpointFromHostPort("[2001:db8::1]:2153")->GetSockAddr();
  ASSERT_TRUE(v6_only.ok() && plain.ok());
  EXPECT_EQ(v6_only->socklen, plain->socklen);
  // Only sizeof(sockaddr_in6) bytes are compared; the rest of sockaddr_storage is not filled in.
  EXPECT_EQ(
      std::memcmp(&v6_only->sockaddr, &plain->sockaddr, sizeof(sockaddr_in6)),
      0);
}

}  // namespace
}  // namespace privacy::tundra
