/*
 * Adapts the tunnel engine's notification interface to the delegate declared in the header. Each
 * forwarded event is logged at info level, its record is wrapped in a value object or its status
 * converted to an error, and the matching delegate method is called with this adapter first. The
 * log line and the wrapping happen before the weak delegate is locked, so both happen even when
 * the delegate is gone and the event is dropped.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnTundraNotification.h"

#include <utility>

#include "absl/log/log.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "privacy/net/tundra/utils/time_util.h"

namespace privacy::tundra {

ZarnTundraNotification::ZarnTundraNotification(
    std::weak_ptr<ZarnTundraNotificationDelegate> delegate)
    : delegate_(std::move(delegate)) {}

void ZarnTundraNotification::Connected(const ConnectionStatus& status) {
  LOG(INFO) << "Sending Connected notification";
  // Handed over as a shared pointer to const, so the delegate may keep the object after the call
  // returns.
  auto value = std::make_shared<const ZarnConnectionStatus>(status);
  if (auto delegate = delegate_.lock()) {
    delegate->tundraNotificationDidConnect(this, std::move(value));
  }
}

// The connecting record is not passed on; the delegate gets only the adapter.
void ZarnTundraNotification::Connecting(const ConnectingStatus& status) {
  LOG(INFO) << "Sending Connecting notification";
  if (auto delegate = delegate_.lock()) {
    delegate->tundraNotificationConnecting(this);
  }
}

void ZarnTundraNotification::ControlPlaneConnected() {
  LOG(INFO) << "Sending ControlPlaneConnected notification";
  if (auto delegate = delegate_.lock()) {
    delegate->tundraNotificationDidConnectControlPlane(this);
  }
}

void ZarnTundraNotification::StatusUpdated(const ConnectionStatus& status) {
  LOG(INFO) << "Sending StatusUpdated notification";
  auto value = std::make_shared<const ZarnConnectionStatus>(status);
  if (auto delegate = delegate_.lock()) {
    delegate->tundraNotificationDidUpdateStatus(this, std::move(value));
  }
}

void ZarnTundraNotification::Disconnected(const DisconnectionStatus& status) {
  LOG(INFO) << "Sending Disconnected notification with code " << status.code()
            << ": " << status.message();
  auto value = std::make_shared<const ZarnDisconnectionStatus>(status);
  if (auto delegate = delegate_.lock()) {
    delegate->tundraNotificationDidDisconnect(this, std::move(value));
  }
}

void ZarnTundraNotification::NetworkDisconnected(
    const NetworkInfo& network_info, const absl::Status& status) {
  LOG(INFO) << "Sending NetworkDisconnected with status " << status.ToString();
  // The status becomes a platform error through NSErrorFromZarnStatus. The error and the wrapped
  // network record go to the delegate together in one call.
  platform::ErrorPtr error = NSErrorFromZarnStatus(status);
  auto value = std::make_shared<const ZarnNetworkInfo>(network_info);
  if (auto delegate = delegate_.lock()) {
    delegate->tundraNotificationDidFailWithError(this, std::move(error),
                                                 std::move(value));
  }
}

void ZarnTundraNotification::PermanentFailure(const absl::Status& status) {
  LOG(INFO) << "Sending PermanentFailure notification with code "
            << status.raw_code() << ": " << status.ToString();
  platform::ErrorPtr error = NSErrorFromZarnStatus(status);
  if (auto delegate = delegate_.lock()) {
    delegate->tundraNotificationDidPermanentlyFailWithError(this,
                                                            std::move(error));
  }
}

void ZarnTundraNotification::Crashed() {
  LOG(INFO) << "Sending Crashed notification";
  if (auto delegate = delegate_.lock()) {
    delegate->tundraNotificationDidCrash(this);
  }
}

void ZarnTundraNotification::WaitingToReconnect(
    const ReconnectionStatus& status) {
  // An absent field reads as a zero duration.
  absl::StatusOr<absl::Duration> time_to_reconnect =
      utils::DurationFromProto(status.time_to_reconnect());
  // Conversion fails, for example, when seconds and nanos have opposite signs. The event is then
  // dropped with an error log, and the delegate is not called.
  if (!time_to_reconnect.ok()) {
    LOG(ERROR) << "Invalid time to reconnect.";
    return;
  }
  // 2 s and 500000000 ns give 2.5, which is both logged and passed on as the retry interval.
  const double seconds = absl::ToDoubleSeconds(*time_to_reconnect);
  LOG(INFO) << "Sending WaitingToReconnect notification: " << seconds;
  auto value = std::make_shared<const ZarnReconnectStatus>(seconds);
  if (auto delegate = delegate_.lock()) {
    delegate->tundraNotificationWaitingToReconnect(this, std::move(value));
  }
}

// Both events end here, with no log line and no delegate call.
void ZarnTundraNotification::Snoozed(const SnoozeStatus& status) {}

void ZarnTundraNotification::Resumed(const ResumeStatus& status) {}

}  // namespace privacy::tundra
