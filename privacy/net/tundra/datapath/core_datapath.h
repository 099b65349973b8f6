#ifndef PRIVACY_NET_TUNDRA_DATAPATH_CORE_DATAPATH_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_CORE_DATAPATH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "absl/status/status.h"
#include "privacy/net/tundra/datapath/datapath_core.h"
#include "privacy/net/tundra/datapath/transport.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::datapath {

// A data path as the engine sees it (DatapathInterface) and as its packet
// forwarders see it (`ForwarderReports`, the forwarders' notification
// interface), all of it done by a DatapathCore over the data path's transport
// factory. A data path derives from it, hands it its factory and options, and
// adds the notification slots its forwarders have beyond the failures and the
// connected report.
template <typename ForwarderReports>
class CoreDatapath : public DatapathInterface, public ForwarderReports {
 public:
  CoreDatapath(const CoreDatapath&) = delete;
  CoreDatapath& operator=(const CoreDatapath&) = delete;

  absl::Status Start(const AddEgressResponse& egress_response,
                     const TransformParams& params) override {
    return core_.Start(params);
  }
  void Stop() override { core_.Stop(); }
  void RegisterNotificationHandler(
      DatapathInterface::NotificationInterface* notification) override {
    DatapathInterface::RegisterNotificationHandler(notification);
    core_.RegisterSession(notification);
  }
  absl::Status SwitchNetwork(uint32_t uplink_spi, const Endpoint& endpoint,
                             std::optional<NetworkInfo> network_info,
                             int counter) override {
    return core_.SwitchNetwork(uplink_spi, endpoint, std::move(network_info));
  }
  absl::Status SetKeyMaterials(const TransformParams& params) override {
    return core_.SetKeyMaterials(params);
  }
  void GetDebugInfo(DatapathDebugInfo* debug_info) override {
    core_.GetDebugInfo(debug_info);
  }

  // Reports about whichever forwarder is current (the connecting deadline's
  // and the health probe's, say). The forwarders themselves report through
  // their transports, whose reports are dropped once the transport is no
  // longer the current one.
  void PacketForwarderFailed(const absl::Status& status) override {
    core_.FailCurrent(status, /*permanently=*/false);
  }
  void PacketForwarderPermanentFailure(const absl::Status& status) override {
    core_.FailCurrent(status, /*permanently=*/true);
  }
  void PacketForwarderConnected() override { core_.ConnectedCurrent(); }

 protected:
  // Takes over the factory; borrows what DatapathCore borrows.
  CoreDatapath(const TundraConfig& config, utils::LooperThread* session_looper,
               std::unique_ptr<TransportFactory> factory,
               std::function<absl::Status()> check_connection,
               TimerManager* timer_manager, DatapathCoreOptions options)
      : factory_(std::move(factory)),
        core_(config, session_looper, factory_.get(),
              std::move(check_connection), timer_manager, std::move(options)) {}
  ~CoreDatapath() override = default;

  DatapathCore& core() { return core_; }

 private:
  // Declared before the core, which uses it until it goes.
  const std::unique_ptr<TransportFactory> factory_;
  DatapathCore core_;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_CORE_DATAPATH_H_
