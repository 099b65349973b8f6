#ifndef PRIVACY_NET_TUNDRA_TUNDRA_NOTIFICATION_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_TUNDRA_NOTIFICATION_INTERFACE_H_

#include "absl/status/status.h"
#include "privacy/net/tundra/proto/connection_status.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"

namespace privacy::tundra {

// The engine's upward events to the platform. The engine calls every operation
// on its main looper ("Tundra Looper"), in the order the events happened, with
// a copy of the record made for the call. An implementation must return
// promptly and must never call back into the engine synchronously (above all
// not Stop(), which joins the looper the call runs on).
class TundraNotificationInterface {
 public:
  virtual ~TundraNotificationInterface() = default;

  // The engine's posted start-up finished.
  virtual void Initialized() {}
  virtual void Connected(const ConnectionStatus& status) = 0;
  virtual void Connecting(const ConnectingStatus& status) = 0;
  virtual void ControlPlaneConnected() = 0;
  // Never sent by the engine.
  virtual void StatusUpdated(const ConnectionStatus& status) = 0;
  virtual void Disconnected(const DisconnectionStatus& status) = 0;
  virtual void NetworkDisconnected(const NetworkInfo& network_info,
                                   const absl::Status& status) = 0;
  virtual void PermanentFailure(const absl::Status& status) = 0;
  // Never sent by the engine.
  virtual void Crashed() = 0;
  virtual void WaitingToReconnect(const ReconnectionStatus& status) = 0;
  virtual void Snoozed(const SnoozeStatus& status) = 0;
  virtual void Resumed(const ResumeStatus& status) = 0;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_TUNDRA_NOTIFICATION_INTERFACE_H_
