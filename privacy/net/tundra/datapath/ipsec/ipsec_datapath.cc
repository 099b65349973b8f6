#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "privacy/net/tundra/datapath/ipsec/decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/encryptor.h"
#include "privacy/net/tundra/datapath/ipsec/esp_key_material.h"
#include "privacy/net/tundra/datapath/session_notifications.h"

namespace privacy::tundra::datapath::ipsec {
namespace {

std::string AddressOf(const void* object) {
  return absl::StrFormat("%p", object);
}

absl::Status LogAndReturn(absl::Status status) {
  LOG(ERROR) << status.message();
  return status;
}

}  // namespace

// The notification receiver of one forwarder: passes each report on to the
// data path together with the forwarder's generation. Runs on the session
// looper, where the forwarder posts.
class IpSecDatapath::ForwarderRelay final
    : public datapath::PacketForwarder::NotificationInterface {
 public:
  ForwarderRelay(IpSecDatapath* datapath, uint64_t generation)
      : datapath_(datapath), generation_(generation) {}

  void PacketForwarderFailed(const absl::Status& status) override {
    datapath_->HandleFailure(generation_, status, /*permanently=*/false);
  }
  void PacketForwarderPermanentFailure(const absl::Status& status) override {
    datapath_->HandleFailure(generation_, status, /*permanently=*/true);
  }
  void PacketForwarderConnected() override {
    datapath_->HandleConnected(generation_);
  }

 private:
  IpSecDatapath* const datapath_;
  const uint64_t generation_;
};

IpSecDatapath::IpSecDatapath(const TundraConfig& config,
                             utils::LooperThread* notification_thread,
                             IpSecVpnServiceInterface* vpn_service,
                             TimerManager* timer_manager)
    : notification_thread_(notification_thread),
      vpn_service_(vpn_service),
      connecting_deadline_(
          timer_manager, &mutex_, callback_guard_,
          /*keep_id_after_expiry=*/false,
          [this](absl::ReleasableMutexLock& lock) { RetryConnection(lock); },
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
                     .on_success_locked = [this] { health_check_.Start(); }}) {}

IpSecDatapath::~IpSecDatapath() {
  callback_guard_->Close();
  // A probe still queued runs (and finds itself cancelled, or reports) before
  // the members it touches go.
  health_check_.StopLooper();
  absl::MutexLock lock(&mutex_);
  if (packet_forwarder_ != nullptr) {
    // The session stops the data path before deleting it; should it not have,
    // no pipe may keep calling into a forwarder whose cryptors are about to go.
    packet_forwarder_->Stop();
  }
  if (key_material_.has_value()) WipeKeyMaterial(&*key_material_);
}

absl::Status IpSecDatapath::Start(const AddEgressResponse& egress_response,
                                  const TransformParams& params) {
  absl::MutexLock lock(&mutex_);
  if (key_material_.has_value()) WipeKeyMaterial(&*key_material_);
  key_material_ = params;
  return absl::OkStatus();
}

absl::Status IpSecDatapath::SwitchNetwork(
    uint32_t uplink_spi, const Endpoint& endpoint,
    std::optional<NetworkInfo> network_info, int counter) {
  LOG(INFO) << "Switching network";
  if (!network_info.has_value()) {
    return LogAndReturn(absl::InvalidArgumentError("network_info is unset"));
  }
  PacketPipe* tunnel = vpn_service_->GetTunnel();
  if (tunnel == nullptr) {
    return LogAndReturn(absl::InvalidArgumentError("tunnel is null"));
  }
  ShutdownPacketForwarder();

  absl::MutexLock lock(&mutex_);
  endpoint_ = endpoint;
  network_info_ = *std::move(network_info);
  if (!key_material_.has_value()) {
    return LogAndReturn(absl::InvalidArgumentError("key_material_ is null"));
  }
  // A missing cryptor (after a failed creation or after Stop) is rebuilt too:
  // no forwarder runs without both.
  if (!uplink_spi_.has_value() || *uplink_spi_ != uplink_spi ||
      encryptor_ == nullptr || decryptor_ == nullptr) {
    uplink_spi_ = uplink_spi;
    if (absl::Status status = ReplaceCryptors(); !status.ok()) {
      // No old cryptor may serve the next connection: they belong to another
      // SPI, or one of them is missing.
      encryptor_.reset();
      decryptor_.reset();
      return status;
    }
  }
  tunnel_ = tunnel;

  if (absl::Status status = CreateNetworkPipeAndStartPacketForwarder();
      !status.ok()) {
    PostDatapathFailed(notification_thread_, notification_, status);
  } else {
    connecting_deadline_.Start();
  }
  // A pipe or forwarder failure travels by the notification.
  return absl::OkStatus();
}

absl::Status IpSecDatapath::SetKeyMaterials(const TransformParams& params) {
  absl::MutexLock lock(&mutex_);
  if (key_material_.has_value()) WipeKeyMaterial(&*key_material_);
  key_material_ = params;
  if (!uplink_spi_.has_value()) {
    // No connection yet: the first SwitchNetwork builds the cryptors from these
    // keys.
    return absl::OkStatus();
  }
  // On failure the running forwarder keeps its cryptors.
  if (absl::Status status = ReplaceCryptors(); !status.ok()) return status;
  absl::Status status = CreateNetworkPipeAndStartPacketForwarder();
  if (status.ok()) connecting_deadline_.Start();
  return status;
}

void IpSecDatapath::Stop() {
  {
    absl::MutexLock lock(&mutex_);
    health_check_.Cancel();
    connecting_deadline_.Cancel();
    connecting_deadline_.ResetCount();
    forwarder_relays_.ClearCurrent();

    if (packet_forwarder_ != nullptr) {
      ReleasePacketForwarder();
      LOG(INFO) << "Resetting encryptor_[" << AddressOf(encryptor_.get())
                << "].";
      encryptor_.reset();
      LOG(INFO) << "Resetting decryptor_[" << AddressOf(decryptor_.get())
                << "].";
      decryptor_.reset();
    } else {
      LOG(INFO) << "packet_forwarder_ is null when datapath.Stop() is called";
    }
  }
  health_check_.StopLooper();
}

void IpSecDatapath::GetDebugInfo(DatapathDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  if (packet_forwarder_ != nullptr) packet_forwarder_->GetDebugInfo(debug_info);
}

void IpSecDatapath::PacketForwarderFailed(const absl::Status& status) {
  HandleFailure(std::nullopt, status, /*permanently=*/false);
}

void IpSecDatapath::PacketForwarderPermanentFailure(
    const absl::Status& status) {
  HandleFailure(std::nullopt, status, /*permanently=*/true);
}

void IpSecDatapath::PacketForwarderConnected() {
  HandleConnected(std::nullopt);
}

void IpSecDatapath::HandleFailure(std::optional<uint64_t> generation,
                                  const absl::Status& status,
                                  bool permanently) {
  absl::MutexLock lock(&mutex_);
  if (generation.has_value() &&
      !forwarder_relays_.IsCurrent(
          *generation, permanently ? "permanent failure" : "failure")) {
    return;
  }
  FailLocked(status, permanently);
}

void IpSecDatapath::FailLocked(const absl::Status& status, bool permanently) {
  ShutdownPacketForwarderLocked();
  if (permanently) {
    PostDatapathPermanentFailure(notification_thread_, notification_, status);
  } else {
    PostDatapathFailed(notification_thread_, notification_, status);
  }
}

void IpSecDatapath::HandleConnected(std::optional<uint64_t> generation) {
  absl::MutexLock lock(&mutex_);
  if (generation.has_value() &&
      !forwarder_relays_.IsCurrent(*generation, "connected report")) {
    return;
  }
  PostDatapathEstablished(notification_thread_, notification_);
  if (health_check_.enabled()) health_check_.Start();
  connecting_deadline_.Cancel();
}

void IpSecDatapath::ShutdownPacketForwarder() {
  absl::MutexLock lock(&mutex_);
  ShutdownPacketForwarderLocked();
}

void IpSecDatapath::ShutdownPacketForwarderLocked() {
  connecting_deadline_.Cancel();
  health_check_.Cancel();
  forwarder_relays_.ClearCurrent();
  if (packet_forwarder_ != nullptr) {
    const std::string address = AddressOf(packet_forwarder_.get());
    LOG(INFO) << "Shutting down packet forwarder[" << address << "]...";
    packet_forwarder_->Stop();
    packet_forwarder_.reset();
    LOG(INFO) << "Done shutting down packet forwarder[" << address << "].";
  }
}

absl::Status IpSecDatapath::ReplaceCryptors() {
  absl::StatusOr<std::unique_ptr<Encryptor>> encryptor =
      Encryptor::Create(*uplink_spi_, *key_material_);
  if (!encryptor.ok()) return encryptor.status();
  absl::StatusOr<std::unique_ptr<Decryptor>> decryptor =
      Decryptor::Create(*key_material_);
  if (!decryptor.ok()) return decryptor.status();
  // A running forwarder uses the old ones: it goes first.
  ReleasePacketForwarder();
  encryptor_ = *std::move(encryptor);
  decryptor_ = *std::move(decryptor);
  return absl::OkStatus();
}

void IpSecDatapath::ReleasePacketForwarder() {
  forwarder_relays_.ClearCurrent();
  if (packet_forwarder_ == nullptr) return;
  LOG(INFO) << "Stopping packet_forwarder_["
            << AddressOf(packet_forwarder_.get()) << "].";
  packet_forwarder_->Stop();
  LOG(INFO) << "Resetting network_socket_[" << AddressOf(network_socket_.get())
            << "].";
  network_socket_.reset();
  LOG(INFO) << "Resetting packet_forwarder_["
            << AddressOf(packet_forwarder_.get()) << "].";
  packet_forwarder_.reset();
}

absl::Status IpSecDatapath::CreateNetworkPipeAndStartPacketForwarder() {
  ReleasePacketForwarder();
  if (encryptor_ == nullptr || decryptor_ == nullptr) {
    return LogAndReturn(absl::FailedPreconditionError(
        "cannot start a packet forwarder without both cryptors"));
  }
  if (tunnel_ == nullptr || !endpoint_.has_value() ||
      !network_info_.has_value()) {
    return LogAndReturn(absl::FailedPreconditionError(
        "cannot start a packet forwarder before SwitchNetwork"));
  }

  LOG(INFO) << "Creating network pipe.";
  absl::StatusOr<std::unique_ptr<PacketPipe>> pipe =
      vpn_service_->CreateNetworkPipe(*network_info_, *endpoint_);
  if (!pipe.ok()) return pipe.status();
  network_socket_ = *std::move(pipe);
  LOG(INFO) << "Created network pipe[" << AddressOf(network_socket_.get())
            << "].";
  if (network_socket_ == nullptr)
    return absl::InternalError("got a null network socket");

  LOG(INFO) << "Creating packet forwarder.";
  ForwarderRelay* relay =
      forwarder_relays_.MakeCurrent([this](uint64_t generation) {
        return std::make_unique<ForwarderRelay>(this, generation);
      });
  packet_forwarder_ = std::make_unique<datapath::PacketForwarder>(
      encryptor_.get(), decryptor_.get(), tunnel_, network_socket_.get(),
      notification_thread_, relay);
  LOG(INFO) << "Starting packet forwarder["
            << AddressOf(packet_forwarder_.get()) << "].";
  packet_forwarder_->Start();
  return absl::OkStatus();
}

void IpSecDatapath::RetryConnection(absl::ReleasableMutexLock& lock) {
  LOG(INFO) << "Datapath connection timed out, recreating...";
  if (absl::Status status = CreateNetworkPipeAndStartPacketForwarder();
      !status.ok()) {
    lock.Release();
    PostDatapathFailed(notification_thread_, notification_, status);
    return;
  }
  connecting_deadline_.Start();
}

}  // namespace privacy::tundra::datapath::ipsec
