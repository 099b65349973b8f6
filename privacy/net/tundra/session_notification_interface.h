#ifndef PRIVACY_NET_TUNDRA_SESSION_NOTIFICATION_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_SESSION_NOTIFICATION_INTERFACE_H_

#include "absl/status/status.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra {

// A session's events towards the reconnector, known to the rest of the engine
// as Session::NotificationInterface. It lives in a header of its own so that
// the reconnector and the session manager's interface need not see the whole
// session.
//
// The session never calls these directly: it posts each one to the engine's
// main looper ("Tundra Looper"), so the receiver may hold its own mutex while
// it starts, stops or joins sessions.
class SessionNotificationInterface {
 public:
  virtual ~SessionNotificationInterface() = default;

  // The session provisioned an egress and started its data path.
  virtual void ControlPlaneConnected() = 0;
  // Provisioning, tunnel creation or the data-path start failed; a reconnect
  // may cure it.
  virtual void ControlPlaneDisconnected(const absl::Status& status) = 0;
  // A failure that no reconnect can cure.
  virtual void PermanentFailure(const absl::Status& status) = 0;
  // The data path sees traffic from the egress.
  virtual void DatapathConnected() = 0;
  // The data path is down on `network` after the session ran out of egress
  // addresses to retry (or could not switch networks).
  virtual void DatapathDisconnected(const NetworkInfo& network,
                                    const absl::Status& status) = 0;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_SESSION_NOTIFICATION_INTERFACE_H_
