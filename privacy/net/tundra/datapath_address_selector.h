#ifndef PRIVACY_NET_TUNDRA_DATAPATH_ADDRESS_SELECTOR_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_ADDRESS_SELECTOR_H_

#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"

namespace privacy::tundra {

// Decides in which order a session tries the egress socket addresses of its
// add-egress answer. Addresses are filtered by the network's family and the
// IPv6 setting, IPv4 and IPv6 are interleaved (IPv4 first, IPv6 first for the
// bridge protocol), and the whole list is offered twice.
class DatapathAddressSelector {
 public:
  explicit DatapathAddressSelector(const TundraConfig& config);

  // Starts over with new addresses ("host:port" texts) for the given network
  // (none when unknown).
  void Reset(const std::vector<std::string>& egress_addresses,
             std::optional<NetworkInfo> network);

  // The next address to try: FailedPrecondition when no address survived the
  // filter, ResourceExhausted once every attempt was handed out. An entry that
  // does not parse fails and still uses up its attempt.
  absl::StatusOr<Endpoint> SelectDatapathAddress();

  bool HasMoreAddresses();

 private:
  absl::Mutex mutex_;
  std::vector<std::string> attempts_ ABSL_GUARDED_BY(mutex_);
  int next_attempt_ ABSL_GUARDED_BY(mutex_) = 0;
  const TundraConfig config_;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_ADDRESS_SELECTOR_H_
