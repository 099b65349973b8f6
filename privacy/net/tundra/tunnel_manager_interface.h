#ifndef PRIVACY_NET_TUNDRA_TUNNEL_MANAGER_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_TUNNEL_MANAGER_INTERFACE_H_

#include "absl/status/status.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"

namespace privacy::tundra {

// Decides when the operating-system tunnel exists, across sessions. See
// TunnelManager.
class TunnelManagerInterface {
 public:
  virtual ~TunnelManagerInterface() = default;

  virtual absl::Status Start() = 0;
  virtual void Stop() = 0;
  virtual void SetSafeDisconnectEnabled(bool enabled) = 0;
  virtual bool IsSafeDisconnectEnabled() = 0;
  // A session's data path started.
  virtual void DatapathStarted() = 0;
  // Creates the tunnel unless an equal one is up already.
  virtual absl::Status EnsureTunnelIsUp(TunFdData tun_fd_data) = 0;
  // Brings back the last tunnel after a snooze, when safe disconnect holds it.
  virtual absl::Status RecreateTunnelIfNeeded() = 0;
  // A session ended. With safe disconnect on and no force, the tunnel stays up
  // and blocks traffic.
  virtual void DatapathStopped(bool force_fail_open) = 0;
  virtual bool IsTunnelActive() = 0;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_TUNNEL_MANAGER_INTERFACE_H_
