#include "iPhone/Shared/Zarn/Tundra/Classes/ZarnDatapath.h"

#include <string>
#include <utility>

#include "absl/log/log.h"
#include "privacy/net/tundra/datapath/ipsec/esp_key_material.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_decryptor.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_encryptor.h"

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

struct ZarnDatapath::CallbackGuard {
  absl::Mutex mutex;
  ZarnDatapath* datapath ABSL_GUARDED_BY(mutex);

  // Runs `callback` on the data path unless it is being destroyed; destruction
  // waits for a running callback.
  template <typename Callback>
  void Run(Callback callback) {
    absl::MutexLock lock(&mutex);
    if (datapath != nullptr) callback(datapath);
  }
};

ZarnDatapath::ZarnDatapath(const TundraConfig& config,
                           utils::LooperThread* notification_looper,
                           ZarnDatapathVpnServiceInterface* vpn_service,
                           TimerManager* timer_manager)
    : config_(config),
      notification_looper_(notification_looper),
      vpn_service_(vpn_service),
      timer_manager_(timer_manager),
      health_check_enabled_(config.periodic_health_check_enabled()),
      // Only whole seconds count; an absent duration reads as 0.
      health_check_period_(
          absl::Seconds(config.periodic_health_check_duration().seconds())),
      callback_guard_(std::make_shared<CallbackGuard>()),
      forwarder_looper_(
          std::make_unique<utils::LooperThread>("PacketForwarder")),
      health_check_looper_(
          std::make_unique<utils::LooperThread>("HealthCheck")) {
  absl::MutexLock lock(&callback_guard_->mutex);
  callback_guard_->datapath = this;
}

ZarnDatapath::~ZarnDatapath() {
  {
    absl::MutexLock lock(&callback_guard_->mutex);
    callback_guard_->datapath = nullptr;
  }
  // Queued reports and probes run while every member is still intact.
  health_check_looper_->Stop();
  health_check_looper_->Join();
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
  if (status.ok()) StartDatapathConnectingTimer();
  return status;
}

absl::Status ZarnDatapath::SetKeyMaterials(const TransformParams& params) {
  absl::MutexLock lock(&mutex_);
  if (key_material_.has_value()) WipeKeyMaterial(&*key_material_);
  key_material_ = params;
  // The old forwarder goes on carrying traffic until the new session exists;
  // it is stopped inside the forwarder start.
  absl::Status status = CreateUDPSessionAndStartPacketForwarder();
  if (status.ok()) StartDatapathConnectingTimer();
  return status;
}

void ZarnDatapath::Stop() {
  {
    absl::MutexLock lock(&mutex_);
    stopped_ = true;
    CancelHealthCheckProbe();
    CancelDatapathConnectingTimer();
    CancelHealthCheckTimer();
    connecting_count_ = 0;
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
  health_check_looper_->Stop();
  health_check_looper_->Join();
}

void ZarnDatapath::GetDebugInfo(DatapathDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  if (packet_forwarder_ != nullptr)
    packet_forwarder_->collectDebugInfo(debug_info);
}

void ZarnDatapath::PacketForwarderFailed(const absl::Status& status) {
  Fail(status, /*permanently=*/false);
}

void ZarnDatapath::PacketForwarderPermanentFailure(const absl::Status& status) {
  Fail(status, /*permanently=*/true);
}

void ZarnDatapath::PacketForwarderConnected() {
  {
    // Checked and posted under the lock, so that nothing is posted once Stop
    // has run.
    absl::MutexLock lock(&mutex_);
    if (stopped_) return;
    if (!connected_.exchange(true)) PostDatapathEstablished();
  }
  // Every new forwarder restarts the health-check period.
  if (health_check_enabled_) StartHealthCheckTimer();
  absl::MutexLock lock(&mutex_);
  CancelDatapathConnectingTimer();
}

void ZarnDatapath::PacketForwarderHasBetterPath(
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
    // The upgraded session leads to the same egress over the same tunnel: the
    // settings stay as they are.
    status = StartPacketForwarder(std::move(session));
    if (status.ok()) StartDatapathConnectingTimer();
  }
  if (!status.ok()) PacketForwarderFailed(status);
}

void ZarnDatapath::Fail(const absl::Status& status, bool permanently) {
  absl::MutexLock lock(&mutex_);
  if (stopped_) return;  // the session hears nothing after Stop
  ShutdownPacketForwarderLocked();
  connected_ = false;
  PostDatapathFailed(status, permanently);
}

void ZarnDatapath::ShutdownPacketForwarder() {
  absl::MutexLock lock(&mutex_);
  ShutdownPacketForwarderLocked();
}

void ZarnDatapath::ShutdownPacketForwarderLocked() {
  CancelDatapathConnectingTimer();
  CancelHealthCheckTimer();
  CancelHealthCheckProbe();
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
  packet_forwarder_ = ZarnPacketForwarder::Create(
      config_, *std::move(encryptor), *std::move(decryptor), std::move(flow),
      std::move(session), this, forwarder_looper_.get());
  LOG(INFO) << "Starting packet forwarder: "
            << packet_forwarder_->description();
  // Returns once the session is ready, has failed or the ready time-out has
  // passed; a failure arrives later as a report.
  packet_forwarder_->start();
  return absl::OkStatus();
}

void ZarnDatapath::StartDatapathConnectingTimer() {
  CancelDatapathConnectingTimer();
  LOG(INFO) << "Starting DatapathConnecting timer.";
  const uint64_t generation = ++connecting_timer_generation_;
  absl::StatusOr<int> timer_id = timer_manager_->StartTimer(
      kDatapathConnectingTimeout,
      [guard = callback_guard_, generation]() {
        guard->Run([generation](ZarnDatapath* datapath) {
          datapath->HandleDatapathConnectingTimeout(generation);
        });
      },
      "DatapathConnecting");
  if (!timer_id.ok()) {
    LOG(ERROR) << "Cannot StartTimer for connecting datapath";
    return;
  }
  connecting_timer_id_ = *timer_id;
  ++connecting_count_;
}

void ZarnDatapath::CancelDatapathConnectingTimer() {
  ++connecting_timer_generation_;
  if (connecting_timer_id_ == -1) return;
  timer_manager_->CancelTimer(connecting_timer_id_);
  connecting_timer_id_ = -1;
}

void ZarnDatapath::HandleDatapathConnectingTimeout(uint64_t generation) {
  mutex_.Lock();
  if (stopped_ || generation != connecting_timer_generation_) {
    // Cancelled, replaced or stopped while the expiry was on its way: a
    // stopped data path must not build a new session.
    mutex_.Unlock();
    return;
  }
  if (connecting_count_ < 2) {
    // The first connection of the data path's life gets one more try. No
    // timer follows it, and the expired timer's id stays recorded.
    if (absl::Status status = CreateUDPSessionAndStartPacketForwarder();
        !status.ok()) {
      LOG(ERROR) << status;
    }
    mutex_.Unlock();
    return;
  }
  mutex_.Unlock();
  PacketForwarderFailed(absl::DeadlineExceededError(
      "Timeout waiting for datapath to be connected."));
}

void ZarnDatapath::StartHealthCheckTimer() {
  absl::MutexLock lock(&mutex_);
  if (stopped_) return;
  CancelHealthCheckProbe();
  health_check_cancelled_ = std::make_shared<std::atomic<bool>>(false);
  CancelHealthCheckTimer();
  LOG(INFO) << "Starting HealthCheck timer.";
  const uint64_t generation = ++health_check_timer_generation_;
  absl::StatusOr<int> timer_id = timer_manager_->StartTimer(
      health_check_period_,
      [guard = callback_guard_, generation]() {
        guard->Run([generation](ZarnDatapath* datapath) {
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

void ZarnDatapath::CancelHealthCheckTimer() {
  ++health_check_timer_generation_;
  if (health_check_timer_id_ == -1) return;
  timer_manager_->CancelTimer(health_check_timer_id_);
  health_check_timer_id_ = -1;
}

void ZarnDatapath::CancelHealthCheckProbe() {
  if (health_check_cancelled_ != nullptr) {
    health_check_cancelled_->store(true);
    health_check_cancelled_.reset();
  }
}

void ZarnDatapath::HandleHealthCheckTimeout(uint64_t generation) {
  absl::MutexLock lock(&mutex_);
  if (generation != health_check_timer_generation_) return;
  health_check_timer_id_ = -1;
  if (health_check_cancelled_ == nullptr || health_check_cancelled_->load())
    return;
  health_check_looper_->Post(
      [this, cancelled = health_check_cancelled_]() mutable {
        RunHealthCheck(std::move(cancelled));
      });
}

void ZarnDatapath::RunHealthCheck(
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

void ZarnDatapath::PostDatapathEstablished() {
  NotificationInterface* const receiver = notification_;
  if (receiver == nullptr) return;
  notification_looper_->Post([receiver]() { receiver->DatapathEstablished(); });
}

void ZarnDatapath::PostDatapathFailed(const absl::Status& status,
                                      bool permanently) {
  NotificationInterface* const receiver = notification_;
  if (receiver == nullptr) return;
  notification_looper_->Post([receiver, status, permanently]() {
    if (permanently) {
      receiver->DatapathPermanentFailure(status);
    } else {
      receiver->DatapathFailed(status);
    }
  });
}

}  // namespace privacy::tundra
