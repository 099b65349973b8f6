#ifndef PRIVACY_NET_TUNDRA_DATAPATH_FORWARDER_TRANSPORT_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_FORWARDER_TRANSPORT_H_

#include <cstdint>

#include "absl/status/status.h"
#include "privacy/net/tundra/datapath/transport.h"

namespace privacy::tundra::datapath {

// A transport that receives its packet forwarder's reports itself
// (`ForwarderReports`, the forwarder's notification interface) and passes the
// failures and the connected report on to the core with its generation.
template <typename ForwarderReports>
class ForwarderTransport : public Transport, public ForwarderReports {
 public:
  void PacketForwarderFailed(const absl::Status& status) override {
    events_->TransportFailed(generation_, status, /*permanently=*/false);
  }
  void PacketForwarderPermanentFailure(const absl::Status& status) override {
    events_->TransportFailed(generation_, status, /*permanently=*/true);
  }
  void PacketForwarderConnected() override {
    events_->TransportConnected(generation_);
  }

 protected:
  ForwarderTransport(TransportEvents* events, uint64_t generation)
      : events_(events), generation_(generation) {}

  TransportEvents* const events_;
  const uint64_t generation_;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_FORWARDER_TRANSPORT_H_
