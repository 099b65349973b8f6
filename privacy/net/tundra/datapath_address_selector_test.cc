/*
 * Tests the address selector: ordering across protocol, network family and IPv6 setting, the
 * doubled list, the exact log lines, the two failure statuses, and that an unparsable entry still
 * consumes its attempt. A local Drain collects every handout so each case compares whole
 * sequences.
 */
#include "privacy/net/tundra/datapath_address_selector.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/engine/log_lines.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::HasLogLine;
using ::testing::ElementsAreArray;

// These addresses come from the IPv4 and IPv6 documentation ranges, all on one port.
constexpr char kV4a[] = "192.0.2.1:2153";
constexpr char kV4b[] = "198.51.100.2:2153";
constexpr char kV6a[] = "[2001:db8::1]:2153";
constexpr char kV6b[] = "[2001:db8::2]:2153";

TundraConfig Config(TundraConfig::DatapathProtocol protocol,
                    bool ipv6_enabled = true) {
  TundraConfig config;
  config.set_datapath_protocol(protocol);
  config.set_ipv6_enabled(ipv6_enabled);
  return config;
}

std::optional<NetworkInfo> Network(NetworkInfo::AddressFamily family) {
  NetworkInfo network;
  network.set_network_type(WIFI);
  network.set_address_family(family);
  return network;
}

// Every address the selector hands out, until it is exhausted.
std::vector<std::string> Drain(DatapathAddressSelector& selector) {
  std::vector<std::string> attempts;
  while (selector.HasMoreAddresses()) {
    absl::StatusOr<Endpoint> endpoint = selector.SelectDatapathAddress();
    // A failed parse shows up as its status text, so a failure appears in the compared sequence.
    attempts.push_back(endpoint.ok() ? endpoint->host_port()
                                     : endpoint.status().ToString());
  }
  return attempts;
}

// Mirrors the doubling in Reset, so each case lists the order only once.
std::vector<std::string> Twice(std::vector<std::string> once) {
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  return twice;
}

TEST(DatapathAddressSelectorTest, InterleavesFamiliesAndOffersEverythingTwice) {
  struct Case {
    std::string name;
    TundraConfig config;
    std::vector<std::string> addresses;
    std::optional<NetworkInfo> network;
    std::vector<std::string> order;
  };
  // A worked case: for IPsec with {4a,4b,6a}, v4 is {4a,4b}, v6 is {6a} and paired is 1, giving
  // 4a,6a, then leftover 4b. With IPv6 disabled on a V6-only network, IPv6 is dropped by the
  // setting, while IPv4 is kept because the setting is off. The case built from a default
  // NetworkInfo expects both families to be kept.
  const Case cases[] = {
      {"IPsec prefers IPv4",
       Config(TundraConfig::IPSEC),
       {kV4a, kV4b, kV6a},
       std::nullopt,
       {kV4a, kV6a, kV4b}},
      {"Skiff prefers IPv6",
       Config(TundraConfig::BRIDGE),
       {kV4a, kV4b, kV6a},
       std::nullopt,
       {kV6a, kV4a, kV4b}},
      {"leftover IPv6 after pairs",
       Config(TundraConfig::IPSEC),
       {kV4a, kV6a, kV6b},
       std::nullopt,
       {kV4a, kV6a, kV6b}},
      {"V4V6 network",
       Config(TundraConfig::IPSEC),
       {kV6a, kV6b, kV4a, kV4b},
       Network(NetworkInfo::V4V6),
       {kV4a, kV6a, kV4b, kV6b}},
      {"V4-only network drops IPv6",
       Config(TundraConfig::IPSEC),
       {kV4a, kV6a, kV4b},
       Network(NetworkInfo::V4),
       {kV4a, kV4b}},
      {"V6-only network drops IPv4",
       Config(TundraConfig::IPSEC),
       {kV4a, kV6a, kV4b},
       Network(NetworkInfo::V6),
       {kV6a}},
      {"IPv6 disabled keeps IPv4 on a V6-only network",
       Config(TundraConfig::IPSEC, false),
       {kV4a, kV6a, kV4b},
       Network(NetworkInfo::V6),
       {kV4a, kV4b}},
      {"IPv6 disabled, no network",
       Config(TundraConfig::BRIDGE, false),
       {kV6a, kV4a},
       std::nullopt,
       {kV4a}},
      {"host names are dropped",
       Config(TundraConfig::IPSEC),
       {"egress.example:2153", kV4a},
       std::nullopt,
       {kV4a}},
      {"a network without family reads as V4V6",
       Config(TundraConfig::IPSEC),
       {kV6a, kV4a},
       NetworkInfo(),
       {kV4a, kV6a}},
  };
  // Each case gets a fresh selector, so no cursor carries over between cases.
  for (const Case& c : cases) {
    DatapathAddressSelector selector(c.config);
    selector.Reset(c.addresses, c.network);
    EXPECT_THAT(Drain(selector), ElementsAreArray(Twice(c.order))) << c.name;
  }
}

TEST(DatapathAddressSelectorTest, LogsResetsAndAttemptsCountingFromOne) {
  vt_testing::ScopedLogCapture logs;
  DatapathAddressSelector selector(Config(TundraConfig::BRIDGE));
  // Two valid addresses survive and the host name is dropped, so the log reports 4 attempts. The
  // bridge protocol puts the IPv6 address first.
  selector.Reset({kV4a, kV6a, "egress.example:2153"}, std::nullopt);
  EXPECT_TRUE(HasLogLine(
      logs, absl::LogSeverity::kWarning,
      "Resetting datapath address selector with no network available."));
  EXPECT_TRUE(HasLogLine(
      logs, absl::LogSeverity::kError,
      "Datapath address is neither IPv4 nor IPv6: egress.example:2153"));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "Preferring IPv6, because this is Skiff."));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "DatapathAddressSelector reset with 4 addresses."));

  ASSERT_TRUE(selector.SelectDatapathAddress().ok());
  ASSERT_TRUE(selector.SelectDatapathAddress().ok());
  EXPECT_TRUE(
      HasLogLine(logs, absl::LogSeverity::kInfo,
                 "Attempting datapath [2001:db8::1]:2153 on attempt 1"));
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "Attempting datapath 192.0.2.1:2153 on attempt 2"));

  // Reset restarts the attempt count at 1, and because a network is given, no warning appears.
  logs.Clear();
  selector.Reset({kV4a}, Network(NetworkInfo::V4));  // Starts over.
  EXPECT_FALSE(logs.Contains("no network"));
  EXPECT_EQ(selector.SelectDatapathAddress()->host_port(), kV4a);
  EXPECT_TRUE(HasLogLine(logs, absl::LogSeverity::kInfo,
                         "Attempting datapath 192.0.2.1:2153 on attempt 1"));
}

TEST(DatapathAddressSelectorTest, FailsWhenEmptyOrExhausted) {
  DatapathAddressSelector selector(Config(TundraConfig::IPSEC));
  // Before any Reset the list is empty, so nothing is available.
  EXPECT_FALSE(selector.HasMoreAddresses());
  EXPECT_EQ(
      selector.SelectDatapathAddress().status(),
      absl::FailedPreconditionError("No Egress node socket address found"));
  // Filtering that leaves nothing gives the same FailedPrecondition as never resetting.
  selector.Reset({kV6a}, Network(NetworkInfo::V4));  // Everything filtered out.
  EXPECT_EQ(
      selector.SelectDatapathAddress().status(),
      absl::FailedPreconditionError("No Egress node socket address found"));

  // One address gives exactly two attempts before ResourceExhausted.
  selector.Reset({kV4a}, std::nullopt);
  ASSERT_TRUE(selector.SelectDatapathAddress().ok());
  ASSERT_TRUE(selector.HasMoreAddresses());
  ASSERT_TRUE(selector.SelectDatapathAddress().ok());
  EXPECT_FALSE(selector.HasMoreAddresses());
  EXPECT_EQ(selector.SelectDatapathAddress().status(),
            absl::ResourceExhaustedError(
                "Max reattempts have been reached on both IPv4 and IPv6"));
}

TEST(DatapathAddressSelectorTest, AnEntryThatDoesNotParseStillUsesItsAttempt) {
  DatapathAddressSelector selector(Config(TundraConfig::IPSEC));
  // The attempt list is {9, 4a, 9, 4a}: the first and third entries pass the filter but fail to
  // parse, each using up its slot, and after four calls nothing is left.
  selector.Reset({"192.0.2.9", kV4a},
                 std::nullopt);  // A literal without port passes the filter.
  EXPECT_EQ(selector.SelectDatapathAddress().status(),
            absl::InvalidArgumentError("endpoint missing port"));
  EXPECT_EQ(selector.SelectDatapathAddress()->host_port(), kV4a);
  EXPECT_FALSE(selector.SelectDatapathAddress().ok());
  EXPECT_EQ(selector.SelectDatapathAddress()->host_port(), kV4a);
  EXPECT_FALSE(selector.HasMoreAddresses());
}

}  // namespace
}  // namespace privacy::tundra
