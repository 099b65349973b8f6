/*
 * Implements the tunnel provider base. It turns VPN service callbacks into status and toggle
 * protobuf records, keeps the latest of each under a mutex, and pushes their encodings to the app
 * through the IPC provider. Engine threads call updateTunnelNetworkSettings, which blocks on a
 * semaphore until the framework answers or a timeout passes, and which hands the pending start
 * completion to the provider queue. Stop handling, the app-stop flag and geo-level changes are
 * posted to the serial provider queue, which alone touches the guarded completions and flags. App
 * queries answer with the stored records' bytes, or nothing before the first record.
 */
#include "iPhone/Shared/Subscriptions/SUBSZarnPacketTunnelProvider.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusDetails.h"
#include "platform/dispatch/semaphore.h"

namespace {

// Renders the type name, address and short debug text as "<TypeName: address>{ fields }" for log
// lines.
std::string RecordDescription(const google::protobuf::Message& record) {
  return absl::StrFormat("<%s: %p>{ %s }", record.GetTypeName(),
                         static_cast<const void*>(&record),
                         record.ShortDebugString());
}

}  // namespace

SUBSZarnStatusData::ZarnError ZarnErrorForStopError(
    const platform::ErrorPtr& error) {
  // The checks run in order. A domain-and-code match wins over any attached details, and anything
  // else falls through to UnknownZarnError.
  if (error->domain() == ZarnErrorDomain && error->code() == 7) {
    return SUBSZarnStatusData::PermissionDeniedError;
  }
  // Details come from the error's user info under ZarnStatusDetailsKey; when none is found the
  // pointer is null and this case is skipped.
  auto details = error->UserInfoObject<ZarnStatusDetails>(ZarnStatusDetailsKey);
  if (details != nullptr && details->detailedErrorCode() == 1) {
    return SUBSZarnStatusData::UnsupportedLocationError;
  }
  return SUBSZarnStatusData::UnknownZarnError;
}

// Members are initialised in declaration order. So collaborators_ is already moved in when
// makeSessionManager is called, and the queue exists before the checker is bound to it.
SUBSZarnPacketTunnelProvider::SUBSZarnPacketTunnelProvider(
    std::shared_ptr<platform::PacketTunnelFlow> packetFlow,
    SUBSZarnProviderCollaborators collaborators)
    : platform::PacketTunnelProvider(std::move(packetFlow)),
      collaborators_(std::move(collaborators)),
      tunnelProviderQueue_(
          platform::SerialQueue::Create(std::string(kQueueLabel))),
      zarnSessionManager_(collaborators_.makeSessionManager()),
      onTunnelProviderQueue_(*tunnelProviderQueue_) {}

SUBSZarnPacketTunnelProvider::~SUBSZarnPacketTunnelProvider() = default;

std::string SUBSZarnPacketTunnelProvider::description() const {
  return absl::StrFormat("<SUBSZarnPacketTunnelProvider: %p>",
                         static_cast<const void*>(this));
}

std::optional<SUBSZarnStatusData> SUBSZarnPacketTunnelProvider::status() const {
  // Copies the shared pointer under the lock and the record outside it, so the lock covers only
  // the pointer copy. Stored records are const and never edited in place.
  std::shared_ptr<const SUBSZarnStatusData> record;
  {
    absl::MutexLock lock(&records_mu_);
    record = status_;
  }
  if (record == nullptr) return std::nullopt;
  return *record;
}

std::optional<SUBSZarnToggleStatus> SUBSZarnPacketTunnelProvider::toggleStatus()
    const {
  std::shared_ptr<const SUBSZarnToggleStatus> record;
  {
    absl::MutexLock lock(&records_mu_);
    record = toggleStatus_;
  }
  if (record == nullptr) return std::nullopt;
  return *record;
}

void SUBSZarnPacketTunnelProvider::writeZarnStatusDataIntoContainer(
    const SUBSZarnStatusData& record) {
  ZarnLog("[%@] writeZarnStatusDataIntoContainer: %@.", description(),
          RecordDescription(record));
  // A new const copy replaces the old pointer, so readers still holding the previous pointer keep
  // a consistent record.
  auto current = std::make_shared<const SUBSZarnStatusData>(record);
  {
    absl::MutexLock lock(&records_mu_);
    status_ = current;
  }
  // The app is told only after the store, so a query it sends in response already sees this
  // record.
  collaborators_.ipcProvider->statusDidChange(current->SerializeAsString());
}

void SUBSZarnPacketTunnelProvider::writeToggleStatusIntoContainer(
    const SUBSZarnToggleStatus& record) {
  ZarnLog("[%@] writeToggleStatusIntoContainer: %@.", description(),
          RecordDescription(record));
  auto current = std::make_shared<const SUBSZarnToggleStatus>(record);
  {
    absl::MutexLock lock(&records_mu_);
    toggleStatus_ = current;
  }
  collaborators_.ipcProvider->toggleStatusDidChange(
      current->SerializeAsString());
}

// The status is written before the toggle, so the app sees Started before On.
void SUBSZarnPacketTunnelProvider::ZarnServiceDidStart(ZarnService*) {
  SUBSZarnStatusData status;
  status.set_zarnstatus(SUBSZarnStatusData::Started);
  SUBSZarnToggleStatus toggle;
  toggle.set_zarntogglestatus(SUBSZarnToggleStatus::On);
  writeZarnStatusDataIntoContainer(status);
  writeToggleStatusIntoContainer(toggle);
}

void SUBSZarnPacketTunnelProvider::ZarnServiceConnecting(ZarnService*) {
  SUBSZarnStatusData status;
  status.set_zarnstatus(SUBSZarnStatusData::Connecting);
  writeZarnStatusDataIntoContainer(status);
}

void SUBSZarnPacketTunnelProvider::ZarnServiceDidConnectWithStatus(
    ZarnService*, std::shared_ptr<const ZarnConnectionStatus>) {
  SUBSZarnStatusData status;
  status.set_zarnstatus(SUBSZarnStatusData::Connected);
  writeZarnStatusDataIntoContainer(status);
}

void SUBSZarnPacketTunnelProvider::ZarnServiceDidDisconnect(
    ZarnService*,
    std::shared_ptr<const ZarnDisconnectionStatus> disconnection) {
  SUBSZarnStatusData status;
  // A null disconnection status counts as no network and no reason, which gives plain Disconnected
  // with hasnetwork false.
  const bool hasNetwork =
      disconnection != nullptr && disconnection->hasAvailableNetworks();
  const bool hasReason = disconnection != nullptr &&
                         disconnection->disconnectionReason() != nullptr;
  status.set_hasnetwork(hasNetwork);
  status.set_zarnstatus(hasReason ? SUBSZarnStatusData::DisconnectedWithError
                                  : SUBSZarnStatusData::Disconnected);
  writeZarnStatusDataIntoContainer(status);
}

void SUBSZarnPacketTunnelProvider::ZarnServiceWaitingToReconnect(
    ZarnService*, std::shared_ptr<const ZarnReconnectStatus>) {
  SUBSZarnStatusData status;
  status.set_zarnstatus(SUBSZarnStatusData::WaitingToReconnect);
  writeZarnStatusDataIntoContainer(status);
}

void SUBSZarnPacketTunnelProvider::ZarnServiceDidStopWithError(
    ZarnService*, platform::ErrorPtr error) {
  SUBSZarnStatusData status;
  SUBSZarnToggleStatus toggle;
  toggle.set_zarntogglestatus(SUBSZarnToggleStatus::Off);
  // Only a non-null error cancels the tunnel and sets zarnerror. A clean stop records Stopped and
  // leaves zarnerror unset.
  if (error == nullptr) {
    status.set_zarnstatus(SUBSZarnStatusData::Stopped);
  } else {
    cancelTunnelWithError(error);
    status.set_zarnstatus(SUBSZarnStatusData::StoppedWithError);
    status.set_zarnerror(ZarnErrorForStopError(error));
  }
  writeZarnStatusDataIntoContainer(status);
  writeToggleStatusIntoContainer(toggle);
  // Clearing the IPC delegate and running the stop completion are posted to the provider queue,
  // because stopCompletionHandler_ is guarded by it. The captured strong pointer keeps the
  // provider alive until the block runs.
  tunnelProviderQueue_->Async([self = shared_from_this()] {
    self->onTunnelProviderQueue_.AssertOnQueue();
    self->collaborators_.ipcProvider->setDelegate(nullptr);
    if (self->stopCompletionHandler_) {
      // Moved out and cleared before the call, so a completion that re-enters the provider finds
      // no handler and cannot run twice.
      Completion completion = std::move(self->stopCompletionHandler_);
      self->stopCompletionHandler_ = nullptr;
      completion();
    }
  });
}

platform::ErrorPtr SUBSZarnPacketTunnelProvider::updateTunnelNetworkSettings(
    std::shared_ptr<const platform::TunnelNetworkSettings> settings) {
  // The completion may come on a framework thread after the wait gave up:
  // the holder is shared and locked, and a late error no longer changes the
  // answer already given.
  struct Outcome {
    absl::Mutex mu;
    platform::ErrorPtr error ABSL_GUARDED_BY(mu);
    // Set by the waiter once it has its answer; from then on the callback leaves error alone.
    bool answered ABSL_GUARDED_BY(mu) = false;
  };
  auto outcome = std::make_shared<Outcome>();
  // Starts at zero, so Wait blocks until the completion signals; the collaborators' clock measures
  // the timeout.
  platform::Semaphore semaphore(0, *collaborators_.clock);
  std::weak_ptr<SUBSZarnPacketTunnelProvider> weak = weak_from_this();
  // The callback holds the provider only weakly, so a pending framework call does not keep it
  // alive. The outcome is shared between the callback and this frame.
  SetTunnelNetworkSettings(std::move(settings), [weak, outcome, semaphore](
                                                    platform::ErrorPtr error) {
    if (auto self = weak.lock()) {
      if (error != nullptr) {
        ZarnLog("[%@] Error while setting the Tunnel Network Settings: %@.",
                self->description(), error->description());
        absl::MutexLock lock(&outcome->mu);
        // An error that arrives after the waiter has answered is logged but not recorded.
        if (!outcome->answered) outcome->error = error;
      }
      // Handed over before the waiter is released, so the start
      // completes even when this update came too late for its waiter.
      self->tunnelProviderQueue_->Async([self] {
        self->onTunnelProviderQueue_.AssertOnQueue();
        // Moved out and cleared before the call, so only the first settings update completes the
        // start; later updates find it empty.
        if (self->startCompletionHandler_) {
          StartCompletion completion = std::move(self->startCompletionHandler_);
          self->startCompletionHandler_ = nullptr;
          completion(nullptr);
        }
      });
    }
    // Always released, even without a provider, so no engine thread waits
    // out the whole time for nothing.
    semaphore.Signal();
  });
  // Example: if the framework answers after settingsTimeout, Wait returns false and the result is
  // an error in ZarnErrorDomain with code 4. The start completion still runs when the late
  // callback arrives.
  const bool completed = semaphore.Wait(collaborators_.settingsTimeout);
  // Taking the lock orders the answered flag against the callback's check, so a callback error is
  // either recorded before the result is read or ignored.
  absl::MutexLock lock(&outcome->mu);
  outcome->answered = true;
  if (!completed) {
    outcome->error = platform::Error::Create(std::string(ZarnErrorDomain), 4);
  }
  // With a timely callback and no error, this returns null.
  return outcome->error;
}

std::shared_ptr<platform::TCPConnection>
SUBSZarnPacketTunnelProvider::createTCPConnectionThroughTunnelToEndpoint(
    const platform::HostEndpoint& endpoint, bool enableTLS,
    std::shared_ptr<const platform::TLSParameters> TLSParameters,
    std::shared_ptr<platform::Object>) {
  // The delegate argument is not used; only the endpoint, TLS flag and parameters are passed to
  // CreateTCPConnectionThroughTunnel.
  return CreateTCPConnectionThroughTunnel(endpoint, enableTLS,
                                          std::move(TLSParameters));
}

std::shared_ptr<platform::PacketTunnelFlow>
SUBSZarnPacketTunnelProvider::packetFlow() const {
  return packet_flow();
}

std::shared_ptr<platform::UDPSession>
SUBSZarnPacketTunnelProvider::createUDPSessionToEndpoint(
    const platform::HostEndpoint& endpoint,
    const std::optional<platform::HostEndpoint>& fromEndpoint) {
  return CreateUDPSession(endpoint, fromEndpoint);
}

void SUBSZarnPacketTunnelProvider::getStatusWithResponseHandler(
    DataHandler handler) {
  // Reads the record the same way status() does, but hands it to the app as bytes. Before the
  // first write the handler gets nullopt.
  std::shared_ptr<const SUBSZarnStatusData> record;
  {
    absl::MutexLock lock(&records_mu_);
    record = status_;
  }
  if (record == nullptr) {
    handler(std::nullopt);
    return;
  }
  handler(record->SerializeAsString());
}

void SUBSZarnPacketTunnelProvider::getToggleStatusWithResponseHandler(
    DataHandler handler) {
  // Mirrors getStatusWithResponseHandler for the toggle record.
  std::shared_ptr<const SUBSZarnToggleStatus> record;
  {
    absl::MutexLock lock(&records_mu_);
    record = toggleStatus_;
  }
  if (record == nullptr) {
    handler(std::nullopt);
    return;
  }
  handler(record->SerializeAsString());
}

void SUBSZarnPacketTunnelProvider::vpnSettingsDidChangeTo(std::string) {}

void SUBSZarnPacketTunnelProvider::ipGeoLevelDidChangeTo(std::string data) {
  privacy::zarn::SetIpGeoLevelRequest request;
  // Bytes that do not parse as a request are logged and dropped, which leaves the level unchanged.
  if (!request.ParseFromString(data)) {
    ZarnLog("[%@] Failed to parse level data: %@", description(),
            std::string("the bytes are not a SetIpGeoLevelRequest"));
    return;
  }
  // Only the parsed level is captured. The service is fetched on the provider queue because
  // zarnService() requires it, and if there is none yet the level is dropped.
  tunnelProviderQueue_->Async(
      [self = shared_from_this(), level = request.level()] {
        self->onTunnelProviderQueue_.AssertOnQueue();
        if (auto service = self->zarnService()) service->setIPGeoLevel(level);
      });
}

void SUBSZarnPacketTunnelProvider::didBecomeConnectedWithCompletionHandler(
    absl::AnyInvocable<void(bool)> handler) {
  // Answers true at once, without consulting any service or record state.
  handler(true);
}

void SUBSZarnPacketTunnelProvider::appWillStop() {
  // Only sets the flag on the provider queue; the service is not stopped here.
  tunnelProviderQueue_->Async([self = shared_from_this()] {
    self->onTunnelProviderQueue_.AssertOnQueue();
    self->zarnStopped_ = true;
  });
}
