#ifndef TESTING_ENGINE_FAKE_VPN_SERVICE_H_
#define TESTING_ENGINE_FAKE_VPN_SERVICE_H_

#include <functional>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/utils/looper.h"
#include "privacy/net/tundra/vpn_service_interface.h"
#include "testing/engine/fake_datapath.h"

namespace privacy::tundra::fakes {

// A VpnServiceInterface that builds FakeDatapaths and records every call.
// CreateTunnel stores a copy of the description and answers OK unless a failure
// is scripted; CloseTunnel is harmless without a tunnel. Never calls into the
// engine. Thread-safe.
//
//   FakeVpnService vpn;
//   ... the session manager builds a data path ...
//   ASSERT_TRUE(vpn.WaitForDatapaths(1));
//   std::shared_ptr<FakeDatapathProbe> datapath = vpn.datapath(0);
//   ASSERT_TRUE(datapath->WaitForSwitchNetworkCalls(1));
//   datapath->PostEstablished();          // runs Session::DatapathEstablished
//   on the session looper
class FakeVpnService : public VpnServiceInterface {
 public:
  static constexpr absl::Duration kDefaultWait = absl::Seconds(30);

  std::unique_ptr<DatapathInterface> BuildDatapath(
      const TundraConfig& config, utils::LooperThread* looper,
      TimerManager* timer_manager) override;
  absl::Status CreateTunnel(const TunFdData& tun_fd_data) override;
  void CloseTunnel() override;

  // The result of every later CreateTunnel (nothing is stored when it fails).
  void SetCreateTunnelResult(absl::Status status);
  // Runs on each new data path's probe before the data path is handed out, e.g.
  // to script its results.
  void SetDatapathSetup(std::function<void(FakeDatapathProbe&)> setup);

  // Every description CreateTunnel accepted, in order.
  std::vector<TunFdData> created_tunnels() const;
  int create_tunnel_calls() const;
  int close_tunnel_calls() const;
  // Whether a tunnel is open: created and not closed since.
  bool tunnel_open() const;

  // Data paths in build order; their probes stay readable after the data paths
  // are gone.
  int datapaths_built() const;
  std::shared_ptr<FakeDatapathProbe> datapath(int index) const;
  std::shared_ptr<FakeDatapathProbe> last_datapath() const;
  bool WaitForDatapaths(int count, absl::Duration timeout = kDefaultWait);

 private:
  mutable absl::Mutex mutex_;
  absl::CondVar changed_;
  absl::Status create_tunnel_result_ ABSL_GUARDED_BY(mutex_);
  std::function<void(FakeDatapathProbe&)> datapath_setup_
      ABSL_GUARDED_BY(mutex_);
  std::vector<TunFdData> created_tunnels_ ABSL_GUARDED_BY(mutex_);
  int create_tunnel_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  int close_tunnel_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  bool tunnel_open_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<std::shared_ptr<FakeDatapathProbe>> datapaths_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_FAKE_VPN_SERVICE_H_
