#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapath.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/log/log.h"
#include "privacy/net/tundra/datapath/ipsec/esp_key_material.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"
#include "privacy/net/tundra/datapath/session_notifications.h"

namespace privacy::tundra {
namespace {

using datapath::ipsec::IpSecDecryptor;
using datapath::ipsec::IpSecEncryptor;
using datapath::ipsec::WipeKeyMaterial;

absl::Status LogAndReturn(absl::Status status) {
  LOG(ERROR) << status.message();
  return status;
}

}  // namespace

// The notification receiver of one forwarder: passes each report on to the
// data path together with the forwarder's generation. Runs on the
// "PacketForwarder" looper, where the forwarder posts.
class ZarnDatapath::ForwarderRelay final
    : public PacketForwarderNotificationInterface {
 public:
  ForwarderRelay(ZarnDatapath* datapath, uint64_t generation)
      : datapath_(datapath), generation_(generation) {}

  void PacketForwarderFailed(const absl::Status& status) override {
    datapath_->Fail(generation_, status, /*permanently=*/false);
  }
  void PacketForwarderPermanentFailure(const absl::Status& status) override {
    datapath_->Fail(generation_, status, /*permanently=*/true);
  }
  void PacketForwarderConnected() override {
    datapath_->HandleConnected(generation_);
  }
  void PacketForwarderHasBetterPath(
      std::shared_ptr<platform::UDPSession> session) override {
    datapath_->HandleBetterPath(generation_, std::move(session));
  }

 private:
  ZarnDatapath* const datapath_;
  const uint64_t generation_;
};

ZarnDatapath::ZarnDatapath(const TundraConfig& config,
                           utils::LooperThread* notification_looper,
                           ZarnDatapathVpnServiceInterface* vpn_service,
                           TimerManager* timer_manager)
    : config_(config),
      notification_looper_(notification_looper),
      vpn_service_(vpn_service),
      connecting_deadline_(
          timer_manager, &mutex_, callback_guard_,
          // The expired deadline's id stays recorded: the retry starts none.
          /*keep_id_after_expiry=*/true,
          [this](absl::ReleasableMutexLock&) { RetryConnection(); },
          [this](const absl::Status& status) {
            PacketForwarderFailed(status);
          }),
      health_check_(config, timer_manager, &mutex_, callback_guard_,
                    {.check_connection =
                         [this] { return vpn_service_->CheckConnection(); },
                     .on_failure_locked =
                         [this](const absl::Status& status) {
                           FailLocked(status, /*permanently=*/false);
                         },
                     .on_success_locked =
                         [this] {
                           if (!stopped_) health_check_.Start();
                         }}),
      forwarder_looper_(
          std::make_unique<utils::LooperThread>("PacketForwarder")) {}

ZarnDatapath::~ZarnDatapath() {
  callback_guard_->Close();
  // Queued reports and probes run while every member is still intact.
  health_check_.StopLooper();
  forwarder_looper_->Stop();
  forwarder_looper_->Join();
  absl::MutexLock lock(&mutex_);
  if (packet_forwarder_ != nullptr) {
    // The session stops the data path before deleting it; should it not have,
    // the forwarder's session must not outlive the data path unstopped.
    packet_forwarder_->stop();
    packet_forwarder_.reset();
  }
  if (key_material_.has_value()) WipeKeyMaterial(&*key_material_);
}

absl::Status ZarnDatapath::Start(const AddEgressResponse& egress_response,
                                 const TransformParams& params) {
  absl::MutexLock lock(&mutex_);
  if (key_material_.has_value()) WipeKeyMaterial(&*key_material_);
  key_material_ = params;
  return absl::OkStatus();
}

absl::Status ZarnDatapath::SwitchNetwork(
    uint32_t uplink_spi, const Endpoint& endpoint,
    std::optional<NetworkInfo> network_info, int counter) {
  LOG(INFO) << "Switching network";
  if (!network_info.has_value()) {
    return LogAndReturn(absl::InvalidArgumentError("network_info is unset"));
  }
  if (vpn_service_->GetPacketTunnelFlow() == nullptr) {
    return LogAndReturn(
        absl::FailedPreconditionError("packet_tunnel_flow is nil"));
  }
  ShutdownPacketForwarder();

  // Held across the settings update and the forwarder's ready wait.
  absl::MutexLock lock(&mutex_);
  stopped_ = false;
  endpoint_ = endpoint;
  network_ = *std::move(network_info);
  uplink_spi_ = uplink_spi;
  absl::Status status = CreateUDPSessionAndStartPacketForwarder();
  if (status.ok()) connecting_deadline_.Start();
  return status;
}

absl::Status ZarnDatapath::SetKeyMaterials(const TransformParams& params) {
  absl::MutexLock lock(&mutex_);
  if (key_material_.has_value()) WipeKeyMaterial(&*key_material_);
  key_material_ = params;
  // The old forwarder goes on carrying traffic until the new session exists;
  // it is stopped inside the forwarder start.
  absl::Status status = CreateUDPSessionAndStartPacketForwarder();
  if (status.ok()) connecting_deadline_.Start();
  return status;
}

void ZarnDatapath::Stop() {
  {
    absl::MutexLock lock(&mutex_);
    stopped_ = true;
    health_check_.Cancel();
    connecting_deadline_.Cancel();
    connecting_deadline_.ResetCount();
    forwarder_relays_.ClearCurrent();
    if (packet_forwarder_ != nullptr) {
      LOG(INFO) << "Stopping packet_forwarder_: "
                << packet_forwarder_->description();
      packet_forwarder_->stop();
      LOG(INFO) << "Resetting packet_forwarder_: "
                << packet_forwarder_->description();
      packet_forwarder_.reset();
    } else {
      LOG(INFO) << "packet_forwarder_ is null when datapath.Stop() is called";
    }
  }
  health_check_.StopLooper();
}

void ZarnDatapath::GetDebugInfo(DatapathDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  if (packet_forwarder_ != nullptr)
    packet_forwarder_->collectDebugInfo(debug_info);
}

void ZarnDatapath::PacketForwarderFailed(const absl::Status& status) {
  Fail(std::nullopt, status, /*permanently=*/false);
}

void ZarnDatapath::PacketForwarderPermanentFailure(const absl::Status& status) {
  Fail(std::nullopt, status, /*permanently=*/true);
}

void ZarnDatapath::PacketForwarderConnected() { HandleConnected(std::nullopt); }

void ZarnDatapath::PacketForwarderHasBetterPath(
    std::shared_ptr<platform::UDPSession> session) {
  HandleBetterPath(std::nullopt, std::move(session));
}

void ZarnDatapath::HandleConnected(std::optional<uint64_t> generation) {
  // Checked and posted under the lock, so that nothing is posted once Stop
  // has run.
  absl::MutexLock lock(&mutex_);
  if (stopped_) return;
  if (generation.has_value() &&
      !forwarder_relays_.IsCurrent(*generation, "connected report")) {
    return;
  }
  if (!connected_.exchange(true)) {
    datapath::PostDatapathEstablished(notification_looper_, notification_);
  }
  // Every new forwarder restarts the health-check period.
  if (health_check_.enabled()) health_check_.Start();
  connecting_deadline_.Cancel();
}

void ZarnDatapath::HandleBetterPath(
    std::optional<uint64_t> generation,
    std::shared_ptr<platform::UDPSession> session) {
  absl::Status status;
  {
    absl::MutexLock lock(&mutex_);
    if (stopped_) {
      // A report that was queued when the data path stopped: moving to the
      // upgraded session would start a forwarder nobody stops.
      LOG(INFO) << "Ignoring a better path offered after the datapath stopped.";
      return;
    }
    // The upgraded session of a replaced forwarder leads away from the
    // current connection.
    if (generation.has_value() &&
        !forwarder_relays_.IsCurrent(*generation, "better path")) {
      return;
    }
    // The upgraded session leads to the same egress over the same tunnel: the
    // settings stay as they are.
    status = StartPacketForwarder(std::move(session));
    if (status.ok()) connecting_deadline_.Start();
  }
  if (!status.ok()) PacketForwarderFailed(status);
}

void ZarnDatapath::Fail(std::optional<uint64_t> generation,
                        const absl::Status& status, bool permanently) {
  absl::MutexLock lock(&mutex_);
  if (generation.has_value() &&
      !forwarder_relays_.IsCurrent(
          *generation, permanently ? "permanent failure" : "failure")) {
    return;
  }
  FailLocked(status, permanently);
}

void ZarnDatapath::FailLocked(const absl::Status& status, bool permanently) {
  if (stopped_) return;  // the session hears nothing after Stop
  ShutdownPacketForwarderLocked();
  connected_ = false;
  if (permanently) {
    datapath::PostDatapathPermanentFailure(notification_looper_, notification_,
                                           status);
  } else {
    datapath::PostDatapathFailed(notification_looper_, notification_, status);
  }
}

void ZarnDatapath::ShutdownPacketForwarder() {
  absl::MutexLock lock(&mutex_);
  ShutdownPacketForwarderLocked();
}

void ZarnDatapath::ShutdownPacketForwarderLocked() {
  connecting_deadline_.Cancel();
  health_check_.Cancel();
  forwarder_relays_.ClearCurrent();
  if (packet_forwarder_ != nullptr) {
    LOG(INFO) << "Shutting down packet forwarder: "
              << packet_forwarder_->description();
    packet_forwarder_->stop();
    packet_forwarder_.reset();
    LOG(INFO) << "Done shutting down packet forwarder.";
  }
}

absl::Status ZarnDatapath::CreateUDPSessionAndStartPacketForwarder() {
  if (!endpoint_.has_value() || !network_.has_value()) {
    return LogAndReturn(absl::FailedPreconditionError(
        "cannot start a packet forwarder before SwitchNetwork"));
  }
  LOG(INFO) << "Creating UDP session.";
  absl::StatusOr<std::shared_ptr<platform::UDPSession>> session =
      vpn_service_->CreateUDPSession(*network_, *endpoint_);
  if (!session.ok()) return session.status();
  LOG(INFO) << "Created UDP session: "
            << (*session != nullptr ? (*session)->description() : "(null)");
  if (*session == nullptr) return absl::InternalError("got a nil udp session");
  return StartPacketForwarder(*std::move(session));
}

absl::Status ZarnDatapath::StartPacketForwarder(
    std::shared_ptr<platform::UDPSession> session) {
  if (!key_material_.has_value()) {
    return LogAndReturn(absl::FailedPreconditionError("key_material_ is null"));
  }
  if (!uplink_spi_.has_value()) {
    return LogAndReturn(
        absl::FailedPreconditionError("uplink_spi_ is not set"));
  }
  absl::StatusOr<std::unique_ptr<IpSecEncryptor>> encryptor =
      IpSecEncryptor::Create(*uplink_spi_, *key_material_);
  if (!encryptor.ok()) return encryptor.status();
  absl::StatusOr<std::unique_ptr<IpSecDecryptor>> decryptor =
      IpSecDecryptor::Create(*key_material_);
  if (!decryptor.ok()) return decryptor.status();

  forwarder_relays_.ClearCurrent();
  if (packet_forwarder_ != nullptr) {
    LOG(INFO) << "Stopping packet_forwarder_["
              << packet_forwarder_->description() << "].";
    packet_forwarder_->stop();
    LOG(INFO) << "Resetting packet_forwarder_["
              << packet_forwarder_->description() << "].";
    packet_forwarder_.reset();
  }

  std::shared_ptr<platform::PacketTunnelFlow> flow =
      vpn_service_->GetPacketTunnelFlow();
  LOG(INFO) << "Creating packet forwarder.";
  ForwarderRelay* relay =
      forwarder_relays_.MakeCurrent([this](uint64_t generation) {
        return std::make_unique<ForwarderRelay>(this, generation);
      });
  packet_forwarder_ = ZarnPacketForwarder::Create(
      config_, *std::move(encryptor), *std::move(decryptor), std::move(flow),
      std::move(session), relay, forwarder_looper_.get());
  LOG(INFO) << "Starting packet forwarder: "
            << packet_forwarder_->description();
  // Returns once the session is ready, has failed or the ready time-out has
  // passed; a failure arrives later as a report.
  packet_forwarder_->start();
  return absl::OkStatus();
}

void ZarnDatapath::RetryConnection() {
  // A stopped data path must not build a new session.
  if (stopped_) return;
  if (absl::Status status = CreateUDPSessionAndStartPacketForwarder();
      !status.ok()) {
    LOG(ERROR) << status;
  }
}

}  // namespace privacy::tundra
