#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRANOTIFICATION_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRANOTIFICATION_H_

#include <memory>

#include "absl/status/status.h"
#include "iPhone/Shared/Zarn/Classes/ZarnTundraStatus.h"
#include "platform/foundation/error.h"
#include "privacy/net/tundra/proto/connection_status.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/tundra_notification_interface.h"

namespace privacy::tundra {
class ZarnTundraNotification;
}  // namespace privacy::tundra

// What the notification adapter tells its owner (the engine service wrapper).
// Every method is optional: the default bodies drop the event. Each gets the
// adapter first; the method names join the keywords of the platform's
// selectors (tundraNotification:didConnect: becomes
// tundraNotificationDidConnect), since several selectors share their first
// keyword. Calls arrive on the engine's notification thread.
class ZarnTundraNotificationDelegate {
 public:
  using Notification = privacy::tundra::ZarnTundraNotification;

  virtual ~ZarnTundraNotificationDelegate() = default;

  virtual void tundraNotificationDidConnect(
      Notification* notification,
      std::shared_ptr<const ZarnConnectionStatus> status) {}
  virtual void tundraNotificationConnecting(Notification* notification) {}
  virtual void tundraNotificationDidConnectControlPlane(
      Notification* notification) {}
  virtual void tundraNotificationDidUpdateStatus(
      Notification* notification,
      std::shared_ptr<const ZarnConnectionStatus> status) {}
  virtual void tundraNotificationDidDisconnect(
      Notification* notification,
      std::shared_ptr<const ZarnDisconnectionStatus> status) {}
  virtual void tundraNotificationDidFailWithError(
      Notification* notification, platform::ErrorPtr error,
      std::shared_ptr<const ZarnNetworkInfo> network_info) {}
  virtual void tundraNotificationDidPermanentlyFailWithError(
      Notification* notification, platform::ErrorPtr error) {}
  virtual void tundraNotificationDidCrash(Notification* notification) {}
  virtual void tundraNotificationWaitingToReconnect(
      Notification* notification,
      std::shared_ptr<const ZarnReconnectStatus> status) {}
};

namespace privacy::tundra {

// The engine's notifications as platform events: each event is logged, its
// record wrapped in a value object (statuses become error objects) and handed
// synchronously, on the engine's notification thread, to the delegate, which
// is held weakly: once it is gone, events are dropped.
class ZarnTundraNotification : public TundraNotificationInterface {
 public:
  explicit ZarnTundraNotification(
      std::weak_ptr<ZarnTundraNotificationDelegate> delegate);

  void Connected(const ConnectionStatus& status) override;
  void Connecting(const ConnectingStatus& status) override;
  void ControlPlaneConnected() override;
  void StatusUpdated(const ConnectionStatus& status) override;
  void Disconnected(const DisconnectionStatus& status) override;
  void NetworkDisconnected(const NetworkInfo& network_info,
                           const absl::Status& status) override;
  void PermanentFailure(const absl::Status& status) override;
  void Crashed() override;
  // Drops a record whose time to reconnect is not a valid duration.
  void WaitingToReconnect(const ReconnectionStatus& status) override;
  // Neither is passed on.
  void Snoozed(const SnoozeStatus& status) override;
  void Resumed(const ResumeStatus& status) override;

 private:
  const std::weak_ptr<ZarnTundraNotificationDelegate> delegate_;
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNTUNDRANOTIFICATION_H_
