#ifndef PRIVACY_NET_TUNDRA_SESSION_MANAGER_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_SESSION_MANAGER_INTERFACE_H_

#include <optional>

#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/session_notification_interface.h"
#include "privacy/net/tundra/tunnel_manager_interface.h"

namespace privacy::tundra {

class Session;

// Creates and ends the sessions of the reconnector, one at a time. It exists
// so that the reconnector can be built and tested against another
// implementation than SessionManager.
class SessionManagerInterface {
 public:
  virtual ~SessionManagerInterface() = default;

  // Every session created afterwards reports its events to `notification`.
  virtual void RegisterNotificationInterface(
      SessionNotificationInterface* notification) = 0;
  // Ends a live session, then creates and starts a new one. `restart_count`
  // numbers the attempt (0 for the first); `network` is the network known now,
  // if any.
  virtual void EstablishSession(int restart_count,
                                TunnelManagerInterface* tunnel_manager,
                                std::optional<NetworkInfo> network) = 0;
  // Ends the current session. Without one, tells the tunnel manager that the
  // data path stopped, so a tunnel held for safe disconnect closes when it
  // must.
  virtual void TerminateSession(bool force_fail_open) = 0;
  // The current session, if any. The pointer stays valid until the next
  // EstablishSession or TerminateSession.
  virtual std::optional<Session*> session() const = 0;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_SESSION_MANAGER_INTERFACE_H_
