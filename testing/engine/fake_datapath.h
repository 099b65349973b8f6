#ifndef TESTING_ENGINE_FAKE_DATAPATH_H_
#define TESTING_ENGINE_FAKE_DATAPATH_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {
class TimerManager;
}  // namespace privacy::tundra

namespace privacy::tundra::fakes {

// What a test sees of one fake data path: every call the session made, the
// results to script, and the triggers for the data path's notifications. It
// outlives the data path, so a test can still read what a finished session did.
// Thread-safe.
//
// The triggers post to the session looper the data path was built with, as a
// real data path does; they refuse (return false) once the data path was
// stopped or destroyed, since no notification follows Stop().
class FakeDatapathProbe {
 public:
  struct SwitchNetworkCall {
    uint32_t uplink_spi;
    Endpoint endpoint;
    std::optional<NetworkInfo> network_info;
    int counter;
  };

  static constexpr absl::Duration kDefaultWait = absl::Seconds(30);

  FakeDatapathProbe(TundraConfig config, utils::LooperThread* looper,
                    TimerManager* timer_manager);

  // Results of the next calls (sticky). SwitchNetwork succeeds with a network
  // and fails without one with InvalidArgument "network_info is unset", as the
  // real data paths do.
  void SetStartResult(absl::Status status);
  void SetKeyMaterialsResult(absl::Status status);
  // What GetDebugInfo merges into the engine's record.
  void SetDebugInfo(DatapathDebugInfo debug_info);

  // Notification triggers.
  bool PostEstablished();
  bool PostFailed(absl::Status status);
  bool PostPermanentFailure(absl::Status status);

  // Calls so far.
  int start_calls() const;
  std::vector<TransformParams> started_params() const;
  int stop_calls() const;
  std::vector<SwitchNetworkCall> switch_network_calls() const;
  std::vector<TransformParams> key_materials() const;
  int prepare_for_tunnel_switch_calls() const;
  int switch_tunnel_calls() const;
  // Blocks until at least `count` SwitchNetwork calls were made.
  bool WaitForSwitchNetworkCalls(int count,
                                 absl::Duration timeout = kDefaultWait);

  // Whether the data path object still exists.
  bool alive() const;
  const TundraConfig& config() const { return config_; }
  utils::LooperThread* looper() const { return looper_; }
  TimerManager* timer_manager() const { return timer_manager_; }

 private:
  friend class FakeDatapath;
  using Event = void (*)(DatapathInterface::NotificationInterface*,
                         const absl::Status&);

  bool Post(Event event, absl::Status status);

  const TundraConfig config_;
  utils::LooperThread* const looper_;
  TimerManager* const timer_manager_;

  mutable absl::Mutex mutex_;
  absl::CondVar changed_;
  bool alive_ ABSL_GUARDED_BY(mutex_) = true;
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  DatapathInterface::NotificationInterface* handler_ ABSL_GUARDED_BY(mutex_) =
      nullptr;
  absl::Status start_result_ ABSL_GUARDED_BY(mutex_);
  absl::Status key_materials_result_ ABSL_GUARDED_BY(mutex_);
  DatapathDebugInfo debug_info_ ABSL_GUARDED_BY(mutex_);
  int start_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  std::vector<TransformParams> started_params_ ABSL_GUARDED_BY(mutex_);
  int stop_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  std::vector<SwitchNetworkCall> switch_network_calls_ ABSL_GUARDED_BY(mutex_);
  std::vector<TransformParams> key_materials_ ABSL_GUARDED_BY(mutex_);
  int prepare_for_tunnel_switch_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  int switch_tunnel_calls_ ABSL_GUARDED_BY(mutex_) = 0;
};

// The DatapathInterface that FakeVpnService builds. It records every call in
// its probe and does nothing else: it opens nothing, starts no timer and never
// notifies by itself. Start records the transform parameters but not the
// egress answer, whose type belongs to the add-egress code.
class FakeDatapath : public DatapathInterface {
 public:
  explicit FakeDatapath(std::shared_ptr<FakeDatapathProbe> probe);
  ~FakeDatapath() override;

  absl::Status Start(const AddEgressResponse& egress_response,
                     const TransformParams& params) override;
  void Stop() override;
  void RegisterNotificationHandler(
      NotificationInterface* notification) override;
  absl::Status SwitchNetwork(uint32_t uplink_spi, const Endpoint& endpoint,
                             std::optional<NetworkInfo> network_info,
                             int counter) override;
  void PrepareForTunnelSwitch() override;
  void SwitchTunnel() override;
  absl::Status SetKeyMaterials(const TransformParams& params) override;
  void GetDebugInfo(DatapathDebugInfo* debug_info) override;

  const std::shared_ptr<FakeDatapathProbe>& probe() const { return probe_; }

 private:
  const std::shared_ptr<FakeDatapathProbe> probe_;
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_FAKE_DATAPATH_H_
