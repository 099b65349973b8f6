#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"

#include <string>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "privacy/net/tundra/datapath/ipsec/decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/encryptor.h"
#include "privacy/net/tundra/datapath/ipsec/esp_key_material.h"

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

struct IpSecDatapath::CallbackGuard {
  absl::Mutex mutex;
  IpSecDatapath* datapath ABSL_GUARDED_BY(mutex);

  // Runs |callback| on the data path unless it is being destroyed; destruction
  // waits for a running callback.
  template <typename Callback>
  void Run(Callback callback) {
    absl::MutexLock lock(&mutex);
    if (datapath != nullptr) callback(datapath);
  }
};

IpSecDatapath::IpSecDatapath(const TundraConfig& config,
                             utils::LooperThread* notification_thread,
                             IpSecVpnServiceInterface* vpn_service,
                             TimerManager* timer_manager)
    : notification_thread_(notification_thread),
      vpn_service_(vpn_service),
      timer_manager_(timer_manager),
      periodic_health_check_enabled_(config.periodic_health_check_enabled()),
      // Only whole seconds count; an absent duration reads as 0.
      periodic_health_check_duration_(
          absl::Seconds(config.periodic_health_check_duration().seconds())),
      callback_guard_(std::make_shared<CallbackGuard>()),
      health_check_looper_(
          std::make_unique<utils::LooperThread>("HealthCheck")) {
  absl::MutexLock lock(&callback_guard_->mutex);
  callback_guard_->datapath = this;
}

IpSecDatapath::~IpSecDatapath() {
  {
    absl::MutexLock lock(&callback_guard_->mutex);
    callback_guard_->datapath = nullptr;
  }
  // A probe still queued runs (and finds itself cancelled, or reports) before
  // the members it touches go.
  health_check_looper_.reset();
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
    if (absl::Status status = RebuildCryptors(); !status.ok()) return status;
  }
  tunnel_ = tunnel;

  if (absl::Status status = CreateNetworkPipeAndStartPacketForwarder();
      !status.ok()) {
    PostDatapathFailed(status);
  } else {
    StartDatapathConnectingTimer();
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
  absl::StatusOr<std::unique_ptr<Encryptor>> encryptor =
      Encryptor::Create(*uplink_spi_, *key_material_);
  if (!encryptor.ok()) return encryptor.status();
  absl::StatusOr<std::unique_ptr<Decryptor>> decryptor =
      Decryptor::Create(*key_material_);
  if (!decryptor.ok()) return decryptor.status();

  ReleasePacketForwarder();
  encryptor_ = *std::move(encryptor);
  decryptor_ = *std::move(decryptor);

  absl::Status status = CreateNetworkPipeAndStartPacketForwarder();
  if (status.ok()) StartDatapathConnectingTimer();
  return status;
}

void IpSecDatapath::Stop() {
  {
    absl::MutexLock lock(&mutex_);
    CancelHealthCheckProbe();
    CancelDatapathConnectingTimer();
    CancelHealthCheckTimer();
    datapath_connecting_timer_count_ = 0;

    if (packet_forwarder_ != nullptr) {
      LOG(INFO) << "Stopping packet_forwarder_["
                << AddressOf(packet_forwarder_.get()) << "].";
      packet_forwarder_->Stop();
      LOG(INFO) << "Resetting network_socket_["
                << AddressOf(network_socket_.get()) << "].";
      network_socket_.reset();
      LOG(INFO) << "Resetting packet_forwarder_["
                << AddressOf(packet_forwarder_.get()) << "].";
      packet_forwarder_.reset();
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
  health_check_looper_->Stop();
  health_check_looper_->Join();
}

void IpSecDatapath::GetDebugInfo(DatapathDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  if (packet_forwarder_ != nullptr) packet_forwarder_->GetDebugInfo(debug_info);
}

void IpSecDatapath::PacketForwarderFailed(const absl::Status& status) {
  ShutdownPacketForwarder();
  PostDatapathFailed(status);
}

void IpSecDatapath::PacketForwarderPermanentFailure(
    const absl::Status& status) {
  ShutdownPacketForwarder();
  PostDatapathPermanentFailure(status);
}

void IpSecDatapath::PacketForwarderConnected() {
  PostDatapathEstablished();
  if (periodic_health_check_enabled_) StartHealthCheckTimer();
  absl::MutexLock lock(&mutex_);
  CancelDatapathConnectingTimer();
}

void IpSecDatapath::ShutdownPacketForwarder() {
  absl::MutexLock lock(&mutex_);
  CancelDatapathConnectingTimer();
  CancelHealthCheckTimer();
  CancelHealthCheckProbe();
  if (packet_forwarder_ != nullptr) {
    const std::string address = AddressOf(packet_forwarder_.get());
    LOG(INFO) << "Shutting down packet forwarder[" << address << "]...";
    packet_forwarder_->Stop();
    packet_forwarder_.reset();
    LOG(INFO) << "Done shutting down packet forwarder[" << address << "].";
  }
}

absl::Status IpSecDatapath::RebuildCryptors() {
  // Neither old cryptor may serve the new SPI or keys, and a half-built pair
  // must not reach a forwarder.
  encryptor_.reset();
  decryptor_.reset();
  absl::StatusOr<std::unique_ptr<Encryptor>> encryptor =
      Encryptor::Create(*uplink_spi_, *key_material_);
  if (!encryptor.ok()) return encryptor.status();
  absl::StatusOr<std::unique_ptr<Decryptor>> decryptor =
      Decryptor::Create(*key_material_);
  if (!decryptor.ok()) return decryptor.status();
  encryptor_ = *std::move(encryptor);
  decryptor_ = *std::move(decryptor);
  return absl::OkStatus();
}

void IpSecDatapath::ReleasePacketForwarder() {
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
  packet_forwarder_ = std::make_unique<datapath::PacketForwarder>(
      encryptor_.get(), decryptor_.get(), tunnel_, network_socket_.get(),
      notification_thread_, this);
  LOG(INFO) << "Starting packet forwarder["
            << AddressOf(packet_forwarder_.get()) << "].";
  packet_forwarder_->Start();
  return absl::OkStatus();
}

void IpSecDatapath::StartDatapathConnectingTimer() {
  CancelDatapathConnectingTimer();
  LOG(INFO) << "Starting DatapathConnecting timer.";
  const uint64_t generation = ++datapath_connecting_timer_generation_;
  absl::StatusOr<int> timer_id = timer_manager_->StartTimer(
      kDatapathConnectingTimeout,
      [guard = callback_guard_, generation]() {
        guard->Run([generation](IpSecDatapath* datapath) {
          datapath->HandleDatapathConnectingTimeout(generation);
        });
      },
      "DatapathConnecting");
  if (!timer_id.ok()) {
    LOG(ERROR) << "Cannot StartTimer for connecting datapath";
    return;
  }
  datapath_connecting_timer_id_ = *timer_id;
  ++datapath_connecting_timer_count_;
}

void IpSecDatapath::CancelDatapathConnectingTimer() {
  if (datapath_connecting_timer_id_ == -1) return;
  timer_manager_->CancelTimer(datapath_connecting_timer_id_);
  datapath_connecting_timer_id_ = -1;
}

void IpSecDatapath::HandleDatapathConnectingTimeout(uint64_t generation) {
  mutex_.Lock();
  if (datapath_connecting_timer_id_ == -1 ||
      generation != datapath_connecting_timer_generation_) {
    // Cancelled, replaced or stopped while the expiry was on its way: nothing
    // to recreate on a stopped data path.
    mutex_.Unlock();
    return;
  }
  datapath_connecting_timer_id_ = -1;
  if (datapath_connecting_timer_count_ >= 2) {
    mutex_.Unlock();
    PacketForwarderFailed(absl::DeadlineExceededError(
        "Timeout waiting for datapath to be connected."));
    return;
  }
  LOG(INFO) << "Datapath connection timed out, recreating...";
  if (absl::Status status = CreateNetworkPipeAndStartPacketForwarder();
      !status.ok()) {
    mutex_.Unlock();
    PostDatapathFailed(status);
    return;
  }
  StartDatapathConnectingTimer();
  mutex_.Unlock();
}

void IpSecDatapath::StartHealthCheckTimer() {
  absl::MutexLock lock(&mutex_);
  CancelHealthCheckProbe();
  health_check_cancelled_ = std::make_shared<std::atomic<bool>>(false);
  CancelHealthCheckTimer();
  LOG(INFO) << "Starting HealthCheck timer.";
  const uint64_t generation = ++health_check_timer_generation_;
  absl::StatusOr<int> timer_id = timer_manager_->StartTimer(
      periodic_health_check_duration_,
      [guard = callback_guard_, generation]() {
        guard->Run([generation](IpSecDatapath* datapath) {
          datapath->HandleHealthCheckTimeout(generation);
        });
      },
      "HealthCheck");
  if (!timer_id.ok()) {
    LOG(ERROR) << "Cannot StartTimer for HealthCheck";
    return;
  }
  health_check_timer_id_ = *timer_id;
}

void IpSecDatapath::CancelHealthCheckTimer() {
  if (health_check_timer_id_ == -1) return;
  timer_manager_->CancelTimer(health_check_timer_id_);
  health_check_timer_id_ = -1;
}

void IpSecDatapath::CancelHealthCheckProbe() {
  if (health_check_cancelled_ != nullptr) {
    health_check_cancelled_->store(true);
    health_check_cancelled_.reset();
  }
}

void IpSecDatapath::HandleHealthCheckTimeout(uint64_t generation) {
  absl::MutexLock lock(&mutex_);
  if (health_check_timer_id_ == -1 ||
      generation != health_check_timer_generation_)
    return;
  health_check_timer_id_ = -1;
  if (health_check_cancelled_ == nullptr || health_check_cancelled_->load())
    return;
  health_check_looper_->Post(
      [this, cancelled = health_check_cancelled_]() mutable {
        RunHealthCheck(std::move(cancelled));
      });
}

void IpSecDatapath::RunHealthCheck(
    std::shared_ptr<std::atomic<bool>> cancelled) {
  LOG(INFO) << "Starting HealthCheck.";
  absl::Status status = vpn_service_->CheckConnection();
  if (cancelled->load()) {
    LOG(INFO) << "HealthCheck finished after it's cancelled";
    return;
  }
  LOG(INFO) << "HealthCheck finished with status: " << status;
  if (!status.ok()) {
    PacketForwarderFailed(status);
  } else {
    StartHealthCheckTimer();
  }
}

void IpSecDatapath::PostDatapathEstablished() {
  DatapathInterface::NotificationInterface* const receiver = notification_;
  if (receiver == nullptr) return;
  notification_thread_->Post([receiver]() { receiver->DatapathEstablished(); });
}

void IpSecDatapath::PostDatapathFailed(const absl::Status& status) {
  DatapathInterface::NotificationInterface* const receiver = notification_;
  if (receiver == nullptr) return;
  notification_thread_->Post(
      [receiver, status]() { receiver->DatapathFailed(status); });
}

void IpSecDatapath::PostDatapathPermanentFailure(const absl::Status& status) {
  DatapathInterface::NotificationInterface* const receiver = notification_;
  if (receiver == nullptr) return;
  notification_thread_->Post(
      [receiver, status]() { receiver->DatapathPermanentFailure(status); });
}

}  // namespace privacy::tundra::datapath::ipsec
