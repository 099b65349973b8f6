/*
 * Tests the address helpers declared with IPRange: splitting host and port, telling IPv4 text from
 * IPv6 text, parsing ranges and ports, checking host names, building socket addresses, resolving
 * names and printing network descriptions. Most tests are tables of cases checked in a loop that
 * streams the input into each failure message, so a failing row names itself. Inputs that hold a
 * NUL byte are built with the "s" literal suffix, because a std::string made from a plain char
 * pointer would end at the NUL before the function ever saw the rest. The resolver test calls the
 * system resolver and blocks on it.
 */
#include "privacy/net/tundra/utils/ip_range.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace privacy::tundra::utils {
namespace {

using ::testing::AnyOf;
using std::string_literals::operator""s;

TEST(ParseHostPortTest, SplitsHostAndPort) {
  struct Case {
    std::string text;
    std::string host;
    std::string port;
  };
  const Case cases[] = {
      {"[2001:db8::1]:443", "2001:db8::1", "443"},
      {"[2001:db8::1]", "2001:db8::1", ""},
      {"[2001:db8::1]:", "2001:db8::1", ""},
      {"2001:db8::1", "2001:db8::1", ""},  // A bare IPv6 address has no port.
      {"192.0.2.1:443", "192.0.2.1", "443"},
      {"192.0.2.1:", "192.0.2.1", ""},
      {"192.0.2.1", "192.0.2.1", ""},
      {":80", "", "80"},
      {"[]:80", "", "80"},
      {"", "", ""},
      {"egress.example:abc", "egress.example",
       "abc"},  // The port is not examined.
  };
  for (const Case& c : cases) {
    // Both outputs start as "unset", so a row that expects an empty host or port proves the
    // function wrote the empty string and did not just skip the output.
    std::string host = "unset";
    std::string port = "unset";
    ASSERT_TRUE(ParseHostPort(c.text, &host, &port).ok()) << c.text;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// Every refused text must leave both outputs at "unchanged"; the expected messages are compared
// byte for byte with the status, so they must match the implementation's text exactly.
TEST(ParseHostPortTest, RefusesBadBracketsAndLeavesOutputsAlone) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[2001:db8::1]x", "Missing : after ] in host-post: [2001:db8::1]x"},
      {"[2001:db8::1]443", "Missing : after ] in host-post: [2001:db8::1]443"},
      {"[2001:db8::1", "Unterminated [ in host-post: [2001:db8::1"},
      {"[", "Unterminated [ in host-post: ["},
  };
  for (const Case& c : cases) {
    std::string host = "unchanged";
    std::string port = "unchanged";
    absl::Status status = ParseHostPort(c.text, &host, &port);
    EXPECT_EQ(status, absl::InvalidArgumentError(c.message));
    EXPECT_EQ(host, "unchanged");
    EXPECT_EQ(port, "unchanged");
  }
}

TEST(ParseHostPortTest, AcceptsNullOutputs) {
  std::string port;
  // With a null host, a caller that wants only the port still gets it.
  EXPECT_TRUE(ParseHostPort("[::1]:9", nullptr, &port).ok());
  EXPECT_EQ(port, "9");
  EXPECT_TRUE(ParseHostPort("[::1]:9", nullptr, nullptr).ok());
}

TEST(AddressLiteralTest, TellsIpv4FromIpv6) {
  struct Case {
    std::string text;
    bool v4;
    bool v6;
  };
  const Case cases[] = {
      {"192.0.2.1", true, false},
      {"192.0.2.1:443", true, false},
      {"2001:db8::1", false, true},
      {"[2001:db8::1]", false, true},
      {"[2001:db8::1]:443", false, true},
      {"::ffff:192.0.2.1", false, true},
      {"::1", false, true},
      {"egress.example.com", false, false},
      {"egress:443", false, false},
      {"192.0.2", false, false},
      {"256.0.0.1", false, false},
      {"", false, false},
      {"[192.0.2.1]:443", true, false},
      // inet_pton would stop at the NUL and see only the head.
      {"192.0.2.1\0.x"s, false, false},
      {"192.0.2.1\0:80"s, false, false},
      {"::1\0.x"s, false, false},
  };
  for (const Case& c : cases) {
    // Both predicates are checked on every row, so a row also fails if its text is taken for the
    // other family.
    EXPECT_EQ(IsValidV4Address(c.text), c.v4) << c.text;
    EXPECT_EQ(IsValidV6Address(c.text), c.v6) << c.text;
  }
}

TEST(IPRangeTest, ParsesAddressesAndPrefixes) {
  struct Case {
    std::string text;
    int family;
    std::string address;
    std::optional<int> prefix;
  };
  const Case cases[] = {
      {"10.0.0.0/8", AF_INET, "10.0.0.0", 8},
      {"10.0.0.1", AF_INET, "10.0.0.1", std::nullopt},
      {"10.0.0.1/32", AF_INET, "10.0.0.1", 32},
      {"fd00::/64", AF_INET6, "fd00::", 64},
      {"fd00::1/128", AF_INET6, "fd00::1", 128},
      {"fd00::1/1", AF_INET6, "fd00::1", 1},
      {"10.0.0.0/08", AF_INET, "10.0.0.0", 8},
  };
  for (const Case& c : cases) {
    absl::StatusOr<IPRange> range = IPRange::Parse(c.text);
    ASSERT_TRUE(range.ok()) << c.text << ": " << range.status();
    EXPECT_EQ(range->family(), c.family) << c.text;
    EXPECT_EQ(range->address(), c.address) << c.text;
    EXPECT_EQ(range->prefix(), c.prefix) << c.text;
  }
}

TEST(IPRangeTest, RefusesBadRanges) {
  struct Case {
    std::string text;
    absl::Status status;
  };
  // Prefix 0 and prefixes wider than the family give "out of range", while a prefix that is not
  // digits (a sign, nothing, a letter) gives "Invalid"; unrecognized address text fails with
  // FailedPrecondition instead of InvalidArgument, and the empty text has its own message.
  const Case cases[] = {
      {"10.0.0.0/0",
       absl::InvalidArgumentError("IP address range out of range.")},
      {"10.0.0.0/33",
       absl::InvalidArgumentError("IP address range out of range.")},
      {"10.0.0.0/-1", absl::InvalidArgumentError("Invalid IP address range.")},
      {"fd00::/129",
       absl::InvalidArgumentError("IP address range out of range.")},
      {"fd00::/0",
       absl::InvalidArgumentError("IP address range out of range.")},
      {"10.0.0.0/", absl::InvalidArgumentError("Invalid IP address range.")},
      {"10.0.0.0/x", absl::InvalidArgumentError("Invalid IP address range.")},
      {"10.0.0.0/8/8",
       absl::InvalidArgumentError("IPRange 10.0.0.0/8/8 is not valid")},
      {"", absl::InvalidArgumentError("IP address cannot be null")},
      {"abc", absl::FailedPreconditionError("IPRange is neither v4 or v6")},
      {"/8", absl::FailedPreconditionError("IPRange is neither v4 or v6")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPRange::Parse(c.text).status(), c.status) << c.text;
  }
}

// The address is stored and used exactly as written, so whatever the check
// would have to look past is refused instead: a NUL byte (inet_pton stops at
// it), a port or brackets, and prefixes that are not plain digits or do not
// fit.
TEST(IPRangeTest, RefusesTextThatWouldBeUsedOtherThanChecked) {
  struct Case {
    std::string text;
    absl::Status status;
  };
  const absl::Status kNul =
      absl::InvalidArgumentError("IP address contains a NUL byte");
  const absl::Status kPortOrBrackets = absl::InvalidArgumentError(
      "IP address must be written without a port or brackets");
  const absl::Status kInvalidPrefix =
      absl::InvalidArgumentError("Invalid IP address range.");
  const absl::Status kPrefixOutOfRange =
      absl::InvalidArgumentError("IP address range out of range.");
  // "0008" is refused although its value is 8, so longer digit strings are out of range even when
  // their value fits; "4294967304" would wrap to 8 in 32 bits and must not pass. A leading blank
  // fails the family test, not the prefix test.
  const Case cases[] = {
      {"10.2.0.7\0junk/32"s, kNul},
      {"10.2.0.7/32\0"s, kNul},
      {"\0"s, kNul},
      {"fd00::7\0/128"s, kNul},
      {"10.2.0.7:99/32", kPortOrBrackets},
      {"192.0.2.1:443", kPortOrBrackets},
      {"[fd00::7]/128", kPortOrBrackets},
      {"[2001:db8::1]:443", kPortOrBrackets},
      {"[192.0.2.1]", kPortOrBrackets},
      {"10.0.0.0/+8", kInvalidPrefix},
      {"10.0.0.0/ 8", kInvalidPrefix},
      {"10.0.0.0/8 ", kInvalidPrefix},
      {"10.0.0.0/0x8", kInvalidPrefix},
      {"10.0.0.0/0008", kPrefixOutOfRange},
      {"10.0.0.0/4294967304", kPrefixOutOfRange},  // 2^32 + 8
      {" 10.0.0.0/8",
       absl::FailedPreconditionError("IPRange is neither v4 or v6")},
  };
  for (const Case& c : cases) {
    // CEscape turns a NUL or other control byte into a visible escape, so the failure message
    // shows the whole input.
    EXPECT_EQ(IPRange::Parse(c.text).status(), c.status)
        << absl::CEscape(c.text);
  }
}

TEST(ParsePortTest, TakesPlainDigitsFromOneTo65535) {
  EXPECT_EQ(ParsePort("1"), 1);
  EXPECT_EQ(ParsePort("443"), 443);
  EXPECT_EQ(ParsePort("65535"), 65535);
  // "08" is read as 8, while "4294967377" is 2^32 + 81 and would wrap to port 81 in 32 bits, so it
  // must be refused along with signs, blanks, hex and a trailing NUL.
  EXPECT_EQ(ParsePort("08"), 8);
  for (const std::string& text :
       {""s, "0"s, "65536"s, "99999"s, "100000"s, "-1"s, "+80"s, " 80"s, "80 "s,
        "8 0"s, "0x50"s, "80\0"s, "4294967377"s}) {
    EXPECT_EQ(ParsePort(text), std::nullopt) << absl::CEscape(text);
  }
}

TEST(CheckHostNameTest, TakesNamesAndBareLiteralsOnly) {
  // A literal IPv4 address passes as a name because it is only digits and dots, and a bare IPv6
  // literal is accepted on its own.
  for (const std::string& host :
       {"forvik.vantor.invalid"s, "a-b_c.example"s, "127.0.0.1"s, "::1"s,
        "2001:db8::1"s, "localhost"s}) {
    EXPECT_TRUE(CheckHostName(host).ok()) << host;
  }
  struct Case {
    std::string host;
    std::string message;
  };
  const std::string kCharset =
      "host name holds a byte other than a letter, digit, '-', '.' or '_'";
  // The NUL rows get the NUL message rather than the character-set message, so the NUL check runs
  // before the character check; brackets, a port, blanks, a newline, a slash and UTF-8 bytes all
  // get the character-set message, and 254 bytes is already too long.
  const Case cases[] = {
      {"127.0.0.1\0.vantor.invalid"s, "host name contains a NUL byte"},
      {"forvik.vantor.invalid\0"s, "host name contains a NUL byte"},
      {"", "empty host name"},
      {"forvik.vantor.invalid:443", kCharset},
      {"[::1]", kCharset},
      {"forvik .vantor.invalid", kCharset},
      {"forvik.vantor.invalid\n", kCharset},
      {"forvik/x.vantor.invalid", kCharset},
      {"for\xc3\xa9vik.vantor.invalid", kCharset},
      {std::string(254, 'a'), "host name is too long"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckHostName(c.host), absl::InvalidArgumentError(c.message))
        << absl::CEscape(c.host);
  }
}

TEST(IPRangeTest, FromProtoTakesTheAddressUnchecked) {
  // No prefix is set on this entry, so prefix() is nullopt: presence is tracked, not read as 0.
  TunFdData::IpRange proto;
  proto.set_ip_family(TunFdData::IpRange::IPV6);
  proto.set_ip_range("not an address");
  absl::StatusOr<IPRange> range = IPRange::FromProto(proto);
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(range->family(), AF_INET6);
  EXPECT_EQ(range->address(), "not an address");
  EXPECT_EQ(range->prefix(), std::nullopt);

  proto.set_ip_family(TunFdData::IpRange::IPV4);
  proto.set_prefix(0);  // Present, so kept even though Parse would refuse it.
  range = IPRange::FromProto(proto);
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(range->family(), AF_INET);
  EXPECT_EQ(range->prefix(), 0);

  // UNKNOWN is the family enum's value 0, which the error message prints as a number.
  proto.set_ip_family(TunFdData::IpRange::UNKNOWN);
  EXPECT_EQ(IPRange::FromProto(proto).status(),
            absl::InvalidArgumentError("Unknown IpFamily: 0"));
}

TEST(IPRangeTest, HostPortStringBracketsIpv6) {
  // The "/24" and "/64" prefixes do not appear in the output; a default-made range has family 0
  // and an empty address, giving "[]:1".
  EXPECT_EQ(IPRange::Parse("192.0.2.1/24")->HostPortString(1849),
            "192.0.2.1:1849");
  EXPECT_EQ(IPRange::Parse("2001:db8::1/64")->HostPortString(1849),
            "[2001:db8::1]:1849");
  EXPECT_EQ(IPRange().HostPortString(1),
            "[]:1");  // Any family other than IPv4 gets brackets.
}

TEST(IPRangeTest, GenericAddressFillsIpv4) {
  sockaddr_storage storage;
  // Filling the storage with 0xAB first lets the loop below tell bytes the function zeroed from
  // bytes it never touched.
  std::memset(&storage, 0xAB, sizeof(storage));
  socklen_t length = 0;
  ASSERT_TRUE(
      IPRange::Parse("192.0.2.1")->GenericAddress(443, &storage, &length).ok());
  // The reported length covers only the IPv4 structure, 16 bytes, not the whole sockaddr_storage.
  EXPECT_EQ(length, 16u);
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
  EXPECT_EQ(v4->sin_family, AF_INET);
  EXPECT_EQ(ntohs(v4->sin_port), 443);
  char text[INET_ADDRSTRLEN];
  ASSERT_NE(inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text)), nullptr);
  EXPECT_STREQ(text, "192.0.2.1");
  // The rest of the storage was zeroed.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&storage);
  for (size_t i = sizeof(sockaddr_in); i < sizeof(storage); ++i)
    ASSERT_EQ(bytes[i], 0) << i;
}

TEST(IPRangeTest, GenericAddressFillsIpv6) {
  sockaddr_storage storage;
  socklen_t length = 0;
  ASSERT_TRUE(IPRange::Parse("2001:db8::1/64")
                  ->GenericAddress(65535, &storage, &length)
                  .ok());
  // The length is that of the IPv6 structure, 28 bytes; flow info and scope id read 0 because the
  // storage is zeroed before it is filled.
  EXPECT_EQ(length, 28u);
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
  EXPECT_EQ(v6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(v6->sin6_port), 65535);
  EXPECT_EQ(v6->sin6_flowinfo, 0u);
  EXPECT_EQ(v6->sin6_scope_id, 0u);
  in6_addr expected;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::1", &expected), 1);
  EXPECT_EQ(std::memcmp(&v6->sin6_addr, &expected, sizeof(expected)), 0);
}

TEST(IPRangeTest, GenericAddressRefusesWhatItCannotConvert) {
  sockaddr_storage storage;
  socklen_t length = 0;
  // Each failure kind has its own code: no family is InvalidArgument, text inet_pton rejects is
  // Internal, and a port outside 0 to 65535 is InvalidArgument with the port in the message.
  EXPECT_EQ(IPRange().GenericAddress(80, &storage, &length),
            absl::InvalidArgumentError("Address is neither v4 or v6"));
  // FromProto takes the text unchecked; the socket address cannot hold a
  // port in it.
  TunFdData::IpRange with_port;
  with_port.set_ip_family(TunFdData::IpRange::IPV4);
  with_port.set_ip_range("192.0.2.1:443");
  EXPECT_EQ(
      IPRange::FromProto(with_port)->GenericAddress(80, &storage, &length),
      absl::InternalError("Cannot convert IP address"));
  // htons would silently wrap these to other ports.
  EXPECT_EQ(
      IPRange::Parse("192.0.2.1")->GenericAddress(70000, &storage, &length),
      absl::InvalidArgumentError("Port out of range: 70000"));
  EXPECT_EQ(IPRange::Parse("::1")->GenericAddress(-1, &storage, &length),
            absl::InvalidArgumentError("Port out of range: -1"));
}

TEST(ResolveIPAddressTest, ResolvesNumericAndLocalNames) {
  // Numeric text comes back unchanged; "localhost" may give either family, depending on which
  // answer the resolver lists first.
  EXPECT_EQ(ResolveIPAddress("192.0.2.7").value(), "192.0.2.7");
  EXPECT_EQ(ResolveIPAddress("2001:db8::7").value(), "2001:db8::7");
  absl::StatusOr<std::string> localhost = ResolveIPAddress("localhost");
  ASSERT_TRUE(localhost.ok()) << localhost.status();
  EXPECT_THAT(*localhost, AnyOf("127.0.0.1", "::1"));
  // The resolver would stop at the NUL and resolve 127.0.0.1.
  EXPECT_EQ(ResolveIPAddress("127.0.0.1\0.vantor.invalid"s).status(),
            absl::InvalidArgumentError("host name contains a NUL byte"));
}

TEST(NetworkInfoDebugStringTest, NamesTypeAndFamily) {
  // Unset type and family print as <UNSET>; ETHERNET is not among the types the printer names, so
  // it prints <INVALID_TYPE>, and UNKNOWN_TYPE prints as UNKNOWN.
  EXPECT_EQ(NetworkInfoDebugString(NetworkInfo()),
            "NetworkInfo{type = <UNSET>, family = <UNSET>}");

  NetworkInfo ethernet;
  ethernet.set_network_type(ETHERNET);
  EXPECT_EQ(NetworkInfoDebugString(ethernet),
            "NetworkInfo{type = <INVALID_TYPE>, family = <UNSET>}");

  NetworkInfo wifi;
  wifi.set_network_type(WIFI);
  wifi.set_address_family(NetworkInfo::V4V6);
  EXPECT_EQ(NetworkInfoDebugString(wifi),
            "NetworkInfo{type = WIFI, family = V4V6}");

  NetworkInfo cellular;
  cellular.set_network_type(CELLULAR);
  cellular.set_address_family(NetworkInfo::V6);
  EXPECT_EQ(NetworkInfoDebugString(cellular),
            "NetworkInfo{type = CELLULAR, family = V6}");

  NetworkInfo unknown;
  unknown.set_network_type(UNKNOWN_TYPE);
  unknown.set_address_family(NetworkInfo::V4);
  EXPECT_EQ(NetworkInfoDebugString(unknown),
            "NetworkInfo{type = UNKNOWN, family = V4}");
}

}  // namespace
}  // namespace privacy::tundra::utils
