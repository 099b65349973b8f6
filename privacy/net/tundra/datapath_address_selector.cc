/*
 * Builds an ordered attempt list on Reset and hands it out one entry per call. Reset filters
 * addresses by family and the IPv6 setting, interleaves the two families and doubles the list.
 * SelectDatapathAddress advances a cursor through that list, and HasMoreAddresses compares the
 * cursor with its size. All mutable state sits under one mutex, so Reset can restart the sequence
 * at any time.
 */
#include "privacy/net/tundra/datapath_address_selector.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/log/log.h"
#include "absl/status/status.h"
#include "privacy/net/tundra/utils/ip_range.h"

namespace privacy::tundra {
namespace {

bool FamilyAllowsV6(const std::optional<NetworkInfo>& network) {
  // An unknown network allows both families.
  if (!network.has_value()) return true;
  const NetworkInfo::AddressFamily family = network->address_family();
  return family == NetworkInfo::V6 || family == NetworkInfo::V4V6;
}

bool FamilyAllowsV4(const std::optional<NetworkInfo>& network) {
  if (!network.has_value()) return true;
  const NetworkInfo::AddressFamily family = network->address_family();
  return family == NetworkInfo::V4 || family == NetworkInfo::V4V6;
}

}  // namespace

DatapathAddressSelector::DatapathAddressSelector(const TundraConfig& config)
    : config_(config) {}

void DatapathAddressSelector::Reset(
    const std::vector<std::string>& egress_addresses,
    std::optional<NetworkInfo> network) {
  absl::MutexLock lock(&mutex_);
  // The cursor restarts even when the new list turns out empty.
  next_attempt_ = 0;
  if (!network.has_value()) {
    LOG(WARNING)
        << "Resetting datapath address selector with no network available.";
  }
  const bool ipv6_enabled = config_.ipv6_enabled();
  std::vector<std::string> v6;
  std::vector<std::string> v4;
  for (const std::string& address : egress_addresses) {
    // Strings that are neither an IPv6 nor an IPv4 literal, host names for instance, are logged
    // and dropped.
    if (utils::IsValidV6Address(address)) {
      if (ipv6_enabled && FamilyAllowsV6(network)) v6.push_back(address);
    } else if (utils::IsValidV4Address(address)) {
      // Without IPv6 the IPv4 addresses are all there is, so a V6-only network
      // keeps them.
      if (!ipv6_enabled || FamilyAllowsV4(network)) v4.push_back(address);
    } else {
      LOG(ERROR) << "Datapath address is neither IPv4 nor IPv6: " << address;
    }
  }
  // Only the bridge protocol puts IPv6 first.
  const bool prefer_v6 = config_.datapath_protocol() == TundraConfig::BRIDGE;
  if (prefer_v6) LOG(INFO) << "Preferring IPv6, because this is Skiff.";

  std::vector<std::string> ordered;
  ordered.reserve(v4.size() + v6.size());
  // For example, with v4 {a,b} and v6 {x}, paired is 1, so the loop yields a,x (IPv4 first) and
  // the leftovers add b.
  const size_t paired = std::min(v4.size(), v6.size());
  for (size_t i = 0; i < paired; ++i) {
    ordered.push_back(prefer_v6 ? v6[i] : v4[i]);
    ordered.push_back(prefer_v6 ? v4[i] : v6[i]);
  }
  // Because paired is the smaller size, at most one of these two inserts adds anything.
  ordered.insert(ordered.end(), v6.begin() + paired, v6.end());
  ordered.insert(ordered.end(), v4.begin() + paired, v4.end());

  attempts_ = ordered;
  // The doubled list gives each address a second try: 3 survivors become 6 attempts.
  attempts_.insert(attempts_.end(), ordered.begin(), ordered.end());
  LOG(INFO) << "DatapathAddressSelector reset with " << attempts_.size()
            << " addresses.";
}

absl::StatusOr<Endpoint> DatapathAddressSelector::SelectDatapathAddress() {
  absl::MutexLock lock(&mutex_);
  if (attempts_.empty()) {
    return absl::FailedPreconditionError("No Egress node socket address found");
  }
  // Once past the end, every call fails this way until the next Reset.
  if (next_attempt_ >= static_cast<int>(attempts_.size())) {
    return absl::ResourceExhaustedError(
        "Max reattempts have been reached on both IPv4 and IPv6");
  }
  const std::string& address = attempts_[next_attempt_];
  // The cursor advances before parsing, so an entry that fails to parse still uses up its attempt.
  // The log counts from 1.
  ++next_attempt_;
  LOG(INFO) << "Attempting datapath " << address << " on attempt "
            << next_attempt_;
  // Parsing can fail, for example with InvalidArgument for a literal without a port.
  return GetEndpointFromHostPort(address);
}

bool DatapathAddressSelector::HasMoreAddresses() {
  absl::MutexLock lock(&mutex_);
  return next_attempt_ < static_cast<int>(attempts_.size());
}

}  // namespace privacy::tundra
