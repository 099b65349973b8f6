#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRASTATUS_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRASTATUS_H_

#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"
#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "privacy/net/tundra/proto/connection_status.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

// Immutable value objects that carry the engine's status records up to the
// extension host, each filled once from its record. They travel as
// std::shared_ptr<const T>. Enumerations travel as their numbers (network
// type 0 unknown, 1 Wi-Fi, 2 cellular, 3 Ethernet; security 0 unknown, 1
// secure, 2 insecure; quality 0 unknown to 5 no signal; address family 1
// IPv4, 2 IPv6, 3 both).

// A connected (or updated) connection.
class ZarnConnectionStatus final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "ZarnConnectionStatus";

  // initWithConnectionStatus:
  explicit ZarnConnectionStatus(
      const privacy::tundra::ConnectionStatus& status);

  uint64_t networkType() const { return network_type_; }
  uint64_t security() const { return security_; }
  uint64_t quality() const { return quality_; }

  absl::string_view class_name() const override { return kClassName; }
  // "<ZarnConnectionStatus: 0x...; networkType:1 security:1 quality:2>"
  std::string description() const override;

 private:
  const uint64_t network_type_;
  const uint64_t security_;
  const uint64_t quality_;
};

// Why the tunnel went down, and whether another network is at hand.
class ZarnDisconnectionStatus final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "ZarnDisconnectionStatus";

  // initWithDisconnectionStatus: the reason is made from the record's code
  // and message alone (null for code 0).
  explicit ZarnDisconnectionStatus(
      const privacy::tundra::DisconnectionStatus& status);

  const platform::ErrorPtr& disconnectionReason() const {
    return disconnection_reason_;
  }
  bool hasAvailableNetworks() const { return has_available_networks_; }

  absl::string_view class_name() const override { return kClassName; }
  // "<ZarnDisconnectionStatus: 0x...; disconnectionReason:(null)
  // hasAvailableNetworks:YES>"
  std::string description() const override;

 private:
  const platform::ErrorPtr disconnection_reason_;
  const bool has_available_networks_;
};

// The network that a failure happened on.
class ZarnNetworkInfo final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "ZarnNetworkInfo";

  // initWithNetworkInfo:
  explicit ZarnNetworkInfo(const privacy::tundra::NetworkInfo& network_info);

  uint64_t networkType() const { return network_type_; }
  bool isMetered() const { return metered_; }
  uint64_t addressFamily() const { return address_family_; }
  uint32_t MTU() const { return mtu_; }
  int64_t networkID() const { return network_id_; }

  absl::string_view class_name() const override { return kClassName; }
  // "<ZarnNetworkInfo: 0x...; networkType:1 metered:0 addressFamily:3
  // MTU:1500 networkID:7>"
  std::string description() const override;

 private:
  const uint64_t network_type_;
  const bool metered_;
  const uint64_t address_family_;
  const uint32_t mtu_;
  const int64_t network_id_;
};

// When the engine tries to reconnect next.
class ZarnReconnectStatus final : public platform::Object {
 public:
  static constexpr absl::string_view kClassName = "ZarnReconnectStatus";

  // initWithRetryInterval: seconds until the next attempt.
  explicit ZarnReconnectStatus(double retry_interval)
      : retry_interval_(retry_interval) {}

  double retryInterval() const { return retry_interval_; }

  absl::string_view class_name() const override { return kClassName; }

 private:
  const double retry_interval_;
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRASTATUS_H_
