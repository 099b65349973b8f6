/*
 * Turns engine proto messages into the immutable status objects handed to the delegate. Each field
 * is copied at construction, with enum values widened to uint64 so description() can print them
 * with %tu.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTundraStatus.h"

#include "absl/status/status.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "platform/foundation/format.h"

ZarnConnectionStatus::ZarnConnectionStatus(
    const privacy::tundra::ConnectionStatus& status)
    : network_type_(static_cast<uint64_t>(status.network_type())),
      security_(static_cast<uint64_t>(status.security())),
      quality_(static_cast<uint64_t>(status.quality())) {}

std::string ZarnConnectionStatus::description() const {
  return platform::StringWithFormat(
      "<%@: %p; networkType:%tu security:%tu quality:%tu>", class_name(), this,
      network_type_, security_, quality_);
}

// The proto's integer code is cast straight to absl::StatusCode along with its message, so code 14
// becomes an Unavailable status. NSErrorFromZarnStatus then turns that status into a platform
// error.
ZarnDisconnectionStatus::ZarnDisconnectionStatus(
    const privacy::tundra::DisconnectionStatus& status)
    : disconnection_reason_(privacy::tundra::NSErrorFromZarnStatus(absl::Status(
          static_cast<absl::StatusCode>(status.code()), status.message()))),
      has_available_networks_(status.has_available_networks()) {}

// The boolean is printed as the string YES or NO through %@.
std::string ZarnDisconnectionStatus::description() const {
  return platform::StringWithFormat(
      "<%@: %p; disconnectionReason:%@ hasAvailableNetworks:%@>", class_name(),
      this, disconnection_reason_, has_available_networks_ ? "YES" : "NO");
}

ZarnNetworkInfo::ZarnNetworkInfo(
    const privacy::tundra::NetworkInfo& network_info)
    : network_type_(static_cast<uint64_t>(network_info.network_type())),
      metered_(network_info.is_metered()),
      address_family_(static_cast<uint64_t>(network_info.address_family())),
      mtu_(network_info.mtu()),
      network_id_(network_info.network_id()) {}

// The MTU is printed with %d and the network id with %lld.
std::string ZarnNetworkInfo::description() const {
  return platform::StringWithFormat(
      "<%@: %p; networkType:%tu metered:%d addressFamily:%tu MTU:%d "
      "networkID:%lld>",
      class_name(), this, network_type_, metered_, address_family_, mtu_,
      network_id_);
}
