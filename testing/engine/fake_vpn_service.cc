/*
 * Implements FakeVpnService. A mutex guards the scripted results, the call records and the list of
 * probes, and one condition variable wakes WaitForDatapaths. BuildDatapath makes a probe for each
 * data path, runs the test's setup on it, stores it, and wraps it in a FakeDatapath, so the
 * service and the data path share the probe.
 */
#include "testing/engine/fake_vpn_service.h"

#include <utility>

#include "testing/engine/wait_until.h"

namespace privacy::tundra::fakes {

std::unique_ptr<DatapathInterface> FakeVpnService::BuildDatapath(
    const TundraConfig& config, utils::LooperThread* looper,
    TimerManager* timer_manager) {
  auto probe =
      std::make_shared<FakeDatapathProbe>(config, looper, timer_manager);
  // The setup is copied out and run without the lock, so a setup that calls back into this service
  // does not block on mutex_.
  std::function<void(FakeDatapathProbe&)> setup;
  {
    absl::MutexLock lock(&mutex_);
    setup = datapath_setup_;
  }
  if (setup) setup(*probe);
  {
    absl::MutexLock lock(&mutex_);
    // The probe is stored only after setup, so WaitForDatapaths never hands a test a probe whose
    // results are not yet scripted.
    datapaths_.push_back(probe);
  }
  changed_.SignalAll();
  return std::make_unique<FakeDatapath>(std::move(probe));
}

absl::Status FakeVpnService::CreateTunnel(const TunFdData& tun_fd_data) {
  absl::MutexLock lock(&mutex_);
  ++create_tunnel_calls_;
  // A failing call is counted but stores nothing and leaves tunnel_open_ as it was.
  if (!create_tunnel_result_.ok()) return create_tunnel_result_;
  created_tunnels_.push_back(tun_fd_data);
  tunnel_open_ = true;
  return absl::OkStatus();
}

void FakeVpnService::CloseTunnel() {
  absl::MutexLock lock(&mutex_);
  // Counted even when no tunnel is open.
  ++close_tunnel_calls_;
  tunnel_open_ = false;
}

void FakeVpnService::SetCreateTunnelResult(absl::Status status) {
  absl::MutexLock lock(&mutex_);
  create_tunnel_result_ = std::move(status);
}

void FakeVpnService::SetDatapathSetup(
    std::function<void(FakeDatapathProbe&)> setup) {
  absl::MutexLock lock(&mutex_);
  datapath_setup_ = std::move(setup);
}

std::vector<TunFdData> FakeVpnService::created_tunnels() const {
  absl::MutexLock lock(&mutex_);
  return created_tunnels_;
}

int FakeVpnService::create_tunnel_calls() const {
  absl::MutexLock lock(&mutex_);
  return create_tunnel_calls_;
}

int FakeVpnService::close_tunnel_calls() const {
  absl::MutexLock lock(&mutex_);
  return close_tunnel_calls_;
}

bool FakeVpnService::tunnel_open() const {
  absl::MutexLock lock(&mutex_);
  return tunnel_open_;
}

int FakeVpnService::datapaths_built() const {
  absl::MutexLock lock(&mutex_);
  return static_cast<int>(datapaths_.size());
}

std::shared_ptr<FakeDatapathProbe> FakeVpnService::datapath(int index) const {
  absl::MutexLock lock(&mutex_);
  // An out-of-range index gives nullptr rather than failing, so a test can check it.
  if (index < 0 || index >= static_cast<int>(datapaths_.size())) return nullptr;
  return datapaths_[index];
}

std::shared_ptr<FakeDatapathProbe> FakeVpnService::last_datapath() const {
  absl::MutexLock lock(&mutex_);
  if (datapaths_.empty()) return nullptr;
  return datapaths_.back();
}

bool FakeVpnService::WaitForDatapaths(int count, absl::Duration timeout) {
  absl::MutexLock lock(&mutex_);
  return WaitUntil(mutex_, changed_, timeout, [&] {
    mutex_.AssertHeld();
    return static_cast<int>(datapaths_.size()) >= count;
  });
}

}  // namespace privacy::tundra::fakes
