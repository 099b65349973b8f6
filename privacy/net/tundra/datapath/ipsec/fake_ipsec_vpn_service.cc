/*
 * Implements the scripted VPN service behind the portable data path's tests. Network pipes are
 * in-memory pipes kept in a list and handed out wrapped in SharedPipe, so the service's shared_ptr
 * keeps each one alive after the data path drops its wrapper. A single mutex guards all scripted
 * state. The condition variable wakes waiters both when a probe starts and when a held probe is
 * released.
 */
#include "privacy/net/tundra/datapath/ipsec/fake_ipsec_vpn_service.h"

#include <cstddef>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"

namespace privacy::tundra::datapath::ipsec::testing {
namespace {

// Hands the data path a pipe while the service keeps the pipe itself alive.
class SharedPipe : public PacketPipe {
 public:
  // Every call is forwarded unchanged to the shared pipe; destroying the wrapper drops only this
  // reference, not the pipe.
  explicit SharedPipe(
      std::shared_ptr<datapath::testing::InMemoryPacketPipe> pipe)
      : pipe_(std::move(pipe)) {}
  absl::Status WritePackets(PacketBatch packets) override {
    return pipe_->WritePackets(std::move(packets));
  }
  void ReadPackets(ReadHandler handler) override {
    pipe_->ReadPackets(std::move(handler));
  }
  absl::StatusOr<int> GetFd() const override { return pipe_->GetFd(); }
  absl::Status StopReadingPackets() override {
    return pipe_->StopReadingPackets();
  }
  void Close() override { pipe_->Close(); }
  std::string DebugString() override { return pipe_->DebugString(); }
  void GetDebugInfo(PacketPipeDebugInfo* debug_info) override {
    pipe_->GetDebugInfo(debug_info);
  }

 private:
  const std::shared_ptr<datapath::testing::InMemoryPacketPipe> pipe_;
};

}  // namespace

FakeIpSecVpnService::FakeIpSecVpnService() = default;
FakeIpSecVpnService::~FakeIpSecVpnService() = default;

std::unique_ptr<DatapathInterface> FakeIpSecVpnService::BuildDatapath(
    const TundraConfig& config, utils::LooperThread* looper,
    TimerManager* timer_manager) {
  // Hands the data path this service and the member InlineStarter, so the returned data path must
  // not outlive the service.
  return std::make_unique<IpSecDatapath>(config, looper, this, timer_manager,
                                         &starter_);
}

// Tunnel creation ignores its input and always succeeds; the tunnel pipe exists from construction,
// and set_has_tunnel decides whether GetTunnel returns it.
absl::Status FakeIpSecVpnService::CreateTunnel(const TunFdData& tun_fd_data) {
  return absl::OkStatus();
}

void FakeIpSecVpnService::CloseTunnel() {}

absl::StatusOr<std::unique_ptr<PacketPipe>>
FakeIpSecVpnService::CreateNetworkPipe(const NetworkInfo& network,
                                       const Endpoint& endpoint) {
  std::shared_ptr<InMemoryPacketPipe> pipe;
  PipeHook hook;
  {
    absl::MutexLock lock(&mutex_);
    // A scripted failure is used once: it is moved out and reset, so the next call makes a pipe
    // again. A failed call records no pipe or endpoint.
    if (next_pipe_failure_.has_value()) {
      absl::Status failure = *std::move(next_pipe_failure_);
      next_pipe_failure_.reset();
      return failure;
    }
    // Pipes are named by their index in the list, so the third one is "network 2".
    pipe = std::make_shared<InMemoryPacketPipe>(
        absl::StrCat("network ", network_pipes_.size()));
    network_pipes_.push_back(pipe);
    pipe_endpoints_.push_back(endpoint);
    // The hook is copied under the lock and run after the lock is released, so a hook may call
    // back into the service without deadlocking on the non-reentrant mutex.
    hook = pipe_hook_;
  }
  if (hook) hook(pipe);
  return std::make_unique<SharedPipe>(pipe);
}

absl::Status FakeIpSecVpnService::CheckConnection() {
  absl::MutexLock lock(&mutex_);
  // The start is counted and announced before any hold, so WaitForProbes treats a held probe as
  // already started.
  ++probes_started_;
  changed_.SignalAll();
  while (hold_probe_) changed_.Wait(&mutex_);
  return probe_result_;
}

PacketPipe* FakeIpSecVpnService::GetTunnel() {
  absl::MutexLock lock(&mutex_);
  // The tunnel is a member, so the pointer stays valid for the service's lifetime.
  return has_tunnel_ ? &tunnel_ : nullptr;
}

void FakeIpSecVpnService::set_has_tunnel(bool has_tunnel) {
  absl::MutexLock lock(&mutex_);
  has_tunnel_ = has_tunnel;
}

void FakeIpSecVpnService::FailNextNetworkPipe(absl::Status status) {
  absl::MutexLock lock(&mutex_);
  next_pipe_failure_ = std::move(status);
}

void FakeIpSecVpnService::set_pipe_hook(PipeHook hook) {
  absl::MutexLock lock(&mutex_);
  pipe_hook_ = std::move(hook);
}

std::vector<std::shared_ptr<FakeIpSecVpnService::InMemoryPacketPipe>>
FakeIpSecVpnService::network_pipes() const {
  absl::MutexLock lock(&mutex_);
  return network_pipes_;
}

std::shared_ptr<FakeIpSecVpnService::InMemoryPacketPipe>
FakeIpSecVpnService::latest_network_pipe() const {
  absl::MutexLock lock(&mutex_);
  // Null until the first pipe has been created.
  return network_pipes_.empty() ? nullptr : network_pipes_.back();
}

std::vector<Endpoint> FakeIpSecVpnService::pipe_endpoints() const {
  absl::MutexLock lock(&mutex_);
  return pipe_endpoints_;
}

void FakeIpSecVpnService::SetProbeResult(absl::Status status, bool hold) {
  absl::MutexLock lock(&mutex_);
  probe_result_ = std::move(status);
  hold_probe_ = hold;
}

void FakeIpSecVpnService::ReleaseProbe() {
  absl::MutexLock lock(&mutex_);
  hold_probe_ = false;
  // SignalAll wakes held probes and WaitForProbes callers alike; each rechecks its own condition
  // in its loop.
  changed_.SignalAll();
}

bool FakeIpSecVpnService::WaitForProbes(int count, absl::Duration timeout) {
  const absl::Time deadline = absl::Now() + timeout;
  absl::MutexLock lock(&mutex_);
  while (probes_started_ < count) {
    // WaitWithDeadline returns true on timeout; the count is then checked once more, so a probe
    // that started right at the deadline still counts.
    if (changed_.WaitWithDeadline(&mutex_, deadline))
      return probes_started_ >= count;
  }
  // Reached when the count is met, including when it was already met on entry, e.g. count 0.
  return true;
}

int FakeIpSecVpnService::probes_started() const {
  absl::MutexLock lock(&mutex_);
  return probes_started_;
}

}  // namespace privacy::tundra::datapath::ipsec::testing
