/*
 * Implements the fake data path and the probe that records it. FakeDatapath holds a shared_ptr to
 * its FakeDatapathProbe. Under the probe's mutex it appends each call to the probe's records,
 * signals the probe's condition variable, and returns the probe's scripted results. The probe's
 * triggers post a notification to the session looper only while the data path is alive, not
 * stopped, and has a registered handler. The destructor clears alive_ under that same mutex.
 * Because the probe is shared, a test can read the records after the data path is gone.
 */
#include "testing/engine/fake_datapath.h"

#include <utility>

#include "absl/log/log.h"
#include "testing/engine/wait_until.h"

namespace privacy::tundra::fakes {

FakeDatapathProbe::FakeDatapathProbe(TundraConfig config,
                                     utils::LooperThread* looper,
                                     TimerManager* timer_manager)
    : config_(std::move(config)),
      looper_(looper),
      timer_manager_(timer_manager) {}

void FakeDatapathProbe::SetStartResult(absl::Status status) {
  absl::MutexLock lock(&mutex_);
  start_result_ = std::move(status);
}

void FakeDatapathProbe::SetKeyMaterialsResult(absl::Status status) {
  absl::MutexLock lock(&mutex_);
  key_materials_result_ = std::move(status);
}

void FakeDatapathProbe::SetDebugInfo(DatapathDebugInfo debug_info) {
  absl::MutexLock lock(&mutex_);
  debug_info_ = std::move(debug_info);
}

// Established carries no status; OkStatus only fills the shared Event signature.
bool FakeDatapathProbe::PostEstablished() {
  return Post([](DatapathInterface::NotificationInterface* handler,
                 const absl::Status&) { handler->DatapathEstablished(); },
              absl::OkStatus());
}

bool FakeDatapathProbe::PostFailed(absl::Status status) {
  return Post(
      [](DatapathInterface::NotificationInterface* handler,
         const absl::Status& status) { handler->DatapathFailed(status); },
      std::move(status));
}

bool FakeDatapathProbe::PostPermanentFailure(absl::Status status) {
  return Post(
      [](DatapathInterface::NotificationInterface* handler,
         const absl::Status& status) {
        handler->DatapathPermanentFailure(status);
      },
      std::move(status));
}

bool FakeDatapathProbe::Post(Event event, absl::Status status) {
  // Held while posting: the data path's destructor waits for it, and the looper
  // outlives the data path.
  absl::MutexLock lock(&mutex_);
  // The checks and the post run under one lock, so a concurrent Stop or destructor cannot run
  // between them; once either has run, every later trigger returns false.
  if (!alive_ || stopped_ || handler_ == nullptr || looper_ == nullptr)
    return false;
  // The closure copies the plain function pointer and the handler pointer, and moves the status
  // in; it runs later on the looper, after this lock is released.
  return looper_->Post([event, handler = handler_, status = std::move(status)] {
    event(handler, status);
  });
}

int FakeDatapathProbe::start_calls() const {
  absl::MutexLock lock(&mutex_);
  return start_calls_;
}

std::vector<TransformParams> FakeDatapathProbe::started_params() const {
  absl::MutexLock lock(&mutex_);
  return started_params_;
}

int FakeDatapathProbe::stop_calls() const {
  absl::MutexLock lock(&mutex_);
  return stop_calls_;
}

std::vector<FakeDatapathProbe::SwitchNetworkCall>
FakeDatapathProbe::switch_network_calls() const {
  absl::MutexLock lock(&mutex_);
  return switch_network_calls_;
}

std::vector<TransformParams> FakeDatapathProbe::key_materials() const {
  absl::MutexLock lock(&mutex_);
  return key_materials_;
}

int FakeDatapathProbe::prepare_for_tunnel_switch_calls() const {
  absl::MutexLock lock(&mutex_);
  return prepare_for_tunnel_switch_calls_;
}

int FakeDatapathProbe::switch_tunnel_calls() const {
  absl::MutexLock lock(&mutex_);
  return switch_tunnel_calls_;
}

bool FakeDatapathProbe::WaitForSwitchNetworkCalls(int count,
                                                  absl::Duration timeout) {
  absl::MutexLock lock(&mutex_);
  // The predicate runs with mutex_ held (AssertHeld tells the thread-safety analysis so);
  // SwitchNetwork's SignalAll wakes it to re-check the count.
  return WaitUntil(mutex_, changed_, timeout, [&] {
    mutex_.AssertHeld();
    return static_cast<int>(switch_network_calls_.size()) >= count;
  });
}

bool FakeDatapathProbe::alive() const {
  absl::MutexLock lock(&mutex_);
  return alive_;
}

FakeDatapath::FakeDatapath(std::shared_ptr<FakeDatapathProbe> probe)
    : probe_(std::move(probe)) {}

FakeDatapath::~FakeDatapath() {
  // Taking the probe's mutex waits out any Post in progress, so no trigger posts once the
  // destructor has run.
  absl::MutexLock lock(&probe_->mutex_);
  probe_->alive_ = false;
}

absl::Status FakeDatapath::Start(const AddEgressResponse& egress_response,
                                 const TransformParams& params) {
  absl::MutexLock lock(&probe_->mutex_);
  // The egress response is not recorded. The returned status defaults to OK, so Start succeeds
  // unless SetStartResult scripted a failure.
  ++probe_->start_calls_;
  probe_->started_params_.push_back(params);
  probe_->changed_.SignalAll();
  return probe_->start_result_;
}

void FakeDatapath::Stop() {
  absl::MutexLock lock(&probe_->mutex_);
  ++probe_->stop_calls_;
  // Nothing here clears stopped_, so triggers stay refused even if Start is called again
  // afterwards.
  probe_->stopped_ = true;
  probe_->changed_.SignalAll();
}

void FakeDatapath::RegisterNotificationHandler(
    NotificationInterface* notification) {
  // The base class registers first; the probe then keeps the same pointer for Post to hand to the
  // looper.
  DatapathInterface::RegisterNotificationHandler(notification);
  absl::MutexLock lock(&probe_->mutex_);
  probe_->handler_ = notification;
}

absl::Status FakeDatapath::SwitchNetwork(
    uint32_t uplink_spi, const Endpoint& endpoint,
    std::optional<NetworkInfo> network_info, int counter) {
  LOG(INFO) << "Switching network";
  absl::MutexLock lock(&probe_->mutex_);
  // The call is recorded and waiters are woken before the check, so a call without network info
  // still counts toward WaitForSwitchNetworkCalls.
  probe_->switch_network_calls_.push_back(FakeDatapathProbe::SwitchNetworkCall{
      uplink_spi, endpoint, network_info, counter});
  probe_->changed_.SignalAll();
  if (!network_info.has_value())
    return absl::InvalidArgumentError("network_info is unset");
  return absl::OkStatus();
}

void FakeDatapath::PrepareForTunnelSwitch() {
  // These two counters signal nothing, so no wait method wakes on them; tests read them directly.
  absl::MutexLock lock(&probe_->mutex_);
  ++probe_->prepare_for_tunnel_switch_calls_;
}

void FakeDatapath::SwitchTunnel() {
  absl::MutexLock lock(&probe_->mutex_);
  ++probe_->switch_tunnel_calls_;
}

absl::Status FakeDatapath::SetKeyMaterials(const TransformParams& params) {
  absl::MutexLock lock(&probe_->mutex_);
  // Every params is kept, even when the scripted result is a failure.
  probe_->key_materials_.push_back(params);
  probe_->changed_.SignalAll();
  return probe_->key_materials_result_;
}

void FakeDatapath::GetDebugInfo(DatapathDebugInfo* debug_info) {
  absl::MutexLock lock(&probe_->mutex_);
  // MergeFrom adds the scripted fields to the caller's record rather than replacing it; repeated
  // fields append.
  debug_info->MergeFrom(probe_->debug_info_);
}

}  // namespace privacy::tundra::fakes
