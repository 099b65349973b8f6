#ifndef PRIVACY_NET_TUNDRA_DATAPATH_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_INTERFACE_H_

#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra {

class AddEgressResponse;

// One session's packet path. Only the session that owns it calls it, under the
// session's mutex, from several of the session's threads.
class DatapathInterface {
 public:
  // Events of a data path towards its session. The data path delivers them by
  // posting to the session looper it was built with, never synchronously.
  class NotificationInterface {
   public:
    virtual ~NotificationInterface() = default;

    virtual void DatapathEstablished() = 0;
    virtual void DatapathFailed(const absl::Status& status) = 0;
    // Only for failures that no reconnect can cure.
    virtual void DatapathPermanentFailure(const absl::Status& status) = 0;
    virtual void DoRekey() = 0;
    virtual void DoUplinkMtuUpdate(int uplink_mtu, int tunnel_mtu) = 0;
    virtual void DoDownlinkMtuUpdate(int downlink_mtu) = 0;
  };

  virtual ~DatapathInterface() = default;

  // Hands over the egress answer and the keys.
  virtual absl::Status Start(const AddEgressResponse& egress_response,
                             const TransformParams& params) = 0;
  // Ends the packet flow; callable more than once. No notification follows.
  virtual void Stop() = 0;
  // Stores the session; called once, right after construction.
  virtual void RegisterNotificationHandler(
      NotificationInterface* notification) {
    notification_ = notification;
  }
  // Starts (or moves) the packet flow towards `endpoint` on `network_info`,
  // sealing with `uplink_spi`. `counter` is the session's network-switch count.
  virtual absl::Status SwitchNetwork(uint32_t uplink_spi,
                                     const Endpoint& endpoint,
                                     std::optional<NetworkInfo> network_info,
                                     int counter) = 0;
  virtual void PrepareForTunnelSwitch() {}
  virtual void SwitchTunnel() {}
  // Installs rekeyed keys.
  virtual absl::Status SetKeyMaterials(const TransformParams& params) = 0;
  virtual void GetDebugInfo(DatapathDebugInfo* debug_info) = 0;

 protected:
  NotificationInterface* notification_ = nullptr;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_INTERFACE_H_
