#ifndef PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_FAKE_IPSEC_VPN_SERVICE_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_FAKE_IPSEC_VPN_SERVICE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath/in_memory_packet_pipe.h"
#include "privacy/net/tundra/datapath/ipsec/ipsec_datapath.h"
#include "privacy/net/tundra/datapath/recording_session.h"
#include "privacy/net/tundra/datapath/transport_starter.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::datapath::ipsec::testing {

// The VPN service as the portable data path sees it: an in-memory tunnel pipe,
// in-memory network pipes (kept alive here after the data path dropped them, so
// tests can inspect them), and a scripted health probe. The data paths it
// builds make their pipes on the caller's thread, in the test's time.
class FakeIpSecVpnService : public IpSecDatapath::IpSecVpnServiceInterface {
 public:
  using InMemoryPacketPipe = datapath::testing::InMemoryPacketPipe;
  // Called for each new network pipe, before the data path gets it.
  using PipeHook =
      std::function<void(const std::shared_ptr<InMemoryPacketPipe>&)>;

  FakeIpSecVpnService();
  ~FakeIpSecVpnService() override;

  std::unique_ptr<DatapathInterface> BuildDatapath(
      const TundraConfig& config, utils::LooperThread* looper,
      TimerManager* timer_manager) override;
  absl::Status CreateTunnel(const TunFdData& tun_fd_data) override;
  void CloseTunnel() override;
  absl::StatusOr<std::unique_ptr<PacketPipe>> CreateNetworkPipe(
      const NetworkInfo& network, const Endpoint& endpoint) override;
  absl::Status CheckConnection() override;
  PacketPipe* GetTunnel() override;

  InMemoryPacketPipe& tunnel() { return tunnel_; }
  void set_has_tunnel(bool has_tunnel);
  // The next CreateNetworkPipe fails with |status|.
  void FailNextNetworkPipe(absl::Status status);
  void set_pipe_hook(PipeHook hook);
  std::vector<std::shared_ptr<InMemoryPacketPipe>> network_pipes() const;
  std::shared_ptr<InMemoryPacketPipe> latest_network_pipe() const;
  std::vector<Endpoint> pipe_endpoints() const;

  // The probe answers |status|. With hold set, it waits for ReleaseProbe first.
  void SetProbeResult(absl::Status status, bool hold = false);
  void ReleaseProbe();
  // Blocks until |count| probes have started.
  bool WaitForProbes(int count, absl::Duration timeout);
  int probes_started() const;

 private:
  InlineStarter starter_;
  InMemoryPacketPipe tunnel_{"tunnel"};
  mutable absl::Mutex mutex_;
  absl::CondVar changed_;
  bool has_tunnel_ ABSL_GUARDED_BY(mutex_) = true;
  std::optional<absl::Status> next_pipe_failure_ ABSL_GUARDED_BY(mutex_);
  PipeHook pipe_hook_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<InMemoryPacketPipe>> network_pipes_
      ABSL_GUARDED_BY(mutex_);
  std::vector<Endpoint> pipe_endpoints_ ABSL_GUARDED_BY(mutex_);
  absl::Status probe_result_ ABSL_GUARDED_BY(mutex_);
  bool hold_probe_ ABSL_GUARDED_BY(mutex_) = false;
  int probes_started_ ABSL_GUARDED_BY(mutex_) = 0;
};

// Shared with the core's tests.
using ::privacy::tundra::datapath::testing::Drain;
using ::privacy::tundra::datapath::testing::RecordingSession;

}  // namespace privacy::tundra::datapath::ipsec::testing

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_IPSEC_FAKE_IPSEC_VPN_SERVICE_H_
