#ifndef PRIVACY_NET_TUNDRA_DATAPATH_TRANSPORT_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_TRANSPORT_H_

#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::datapath {

// The seam between the data-path core, which owns what every data path does
// (key material, endpoint and network, timers, health check, reports to the
// session), and a data path's own way of carrying packets: a packet forwarder
// over one path to the egress, here called a transport.

// Why the core stops a transport; each data path logs the release in its own
// words.
enum class TransportEnding {
  // A failure, or a network switch that shuts the running transport down
  // before it opens the next.
  kShutdown,
  // A rekey, a connecting retry or a better path replaces it.
  kReplaced,
  // The data path stops.
  kDatapathStopped,
};

// A path to the egress that the platform offered a running transport (an
// upgraded UDP session, say). Only the data path whose transport offered it
// knows what it holds; the core hands it back to that data path's factory.
class OfferedPath {
 public:
  virtual ~OfferedPath() = default;
};

// What a transport reports, always as a task run on the data path's report
// looper, never from inside a call of the core. `generation` is the one the
// transport was made with: the core acts only on reports of its current
// transport.
class TransportEvents {
 public:
  virtual ~TransportEvents() = default;
  // The transport failed and stopped; `permanently` when a new one will not
  // mend it.
  virtual void TransportFailed(uint64_t generation, const absl::Status& status,
                               bool permanently) = 0;
  // The first traffic arrived from the egress.
  virtual void TransportConnected(uint64_t generation) = 0;
  // The transport stopped itself to hand the data path a better path.
  virtual void TransportOfferedBetterPath(
      uint64_t generation, std::unique_ptr<OfferedPath> path) = 0;
};

// One packet forwarder over one path to the egress. The core makes it under
// its lock, opens it on the caller's thread and starts it on a thread of its
// own, neither under any engine lock, and stops it under its lock.
//
// The core keeps a transport (not its forwarder) until no report of it can be
// on its way any more, so a transport may give its forwarder itself as the
// receiver of the forwarder's reports.
class Transport {
 public:
  virtual ~Transport() = default;

  // The part of opening whose failure the caller of SwitchNetwork or
  // SetKeyMaterials hears about; it may wait for the platform (a settings
  // update), not for the network. Nothing to do by default.
  virtual absl::Status Open() { return absl::OkStatus(); }
  // Waits until the path can carry packets and starts forwarding; may wait for
  // the network. Returns promptly once Stop was called. A failure means that
  // nothing was started (the core fails the data path with it); what goes
  // wrong later is reported through TransportEvents.
  virtual absl::Status Start() = 0;
  // Stops forwarding and releases the forwarder and its path; prompt, also
  // while Start runs. Nothing is reported afterwards.
  virtual void Stop(TransportEnding ending) = 0;
  virtual void GetDebugInfo(DatapathDebugInfo* debug_info) = 0;
};

// Why the core asks for a transport.
enum class TransportReason {
  kSwitch,      // SwitchNetwork
  kRekey,       // SetKeyMaterials
  kRetry,       // the first connecting deadline expired
  kBetterPath,  // the running transport offered a better path
};

// What the core asks a data path's factory for.
struct TransportRequest {
  TransportReason reason;
  uint32_t uplink_spi;
  const TransformParams& key_material;
  const Endpoint& endpoint;
  const NetworkInfo& network;
  // For kBetterPath: what the running transport offered.
  std::unique_ptr<OfferedPath> offered_path;
  // Where the transport's forwarder posts its reports, and who receives them.
  utils::LooperThread* report_looper;
  TransportEvents* events;
  uint64_t generation;
};

// A data path's own part: what its transports are made of.
class TransportFactory {
 public:
  virtual ~TransportFactory() = default;

  // Whether the tunnel side exists; checked before a switch changes anything.
  // A failure is returned to the caller as it is.
  virtual absl::Status CheckTunnel() = 0;
  // Makes a transport (neither opened nor started), under the core's lock: it
  // must not block. A failure (the cryptors refuse the keys, say) leaves the
  // running transport alone.
  virtual absl::StatusOr<std::shared_ptr<Transport>> MakeTransport(
      TransportRequest request) = 0;
  // The data path stopped; `had_transport` when a transport was running. Under
  // the core's lock.
  virtual void DatapathStopped(bool had_transport) {}
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_TRANSPORT_H_
