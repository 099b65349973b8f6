#ifndef PRIVACY_NET_TUNDRA_SESSION_H_
#define PRIVACY_NET_TUNDRA_SESSION_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/common/proto/update_path_info.pb.h"
#include "privacy/net/tundra/add_egress_response.h"
#include "privacy/net/tundra/auth.h"
#include "privacy/net/tundra/datapath_address_selector.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/egress_manager.h"
#include "privacy/net/tundra/http_fetcher.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/liveness_guard.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tun_fd_data.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"
#include "privacy/net/tundra/provision.h"
#include "privacy/net/tundra/session_notification_interface.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/timer_slot.h"
#include "privacy/net/tundra/tundra_clock.h"
#include "privacy/net/tundra/tunnel_manager_interface.h"
#include "privacy/net/tundra/utils/looper.h"
#include "privacy/net/tundra/vpn_service_interface.h"

namespace privacy::tundra {

// One attempt to connect. It provisions an egress through its Provision, asks
// the tunnel manager for the tunnel its answer describes, starts its data path
// with the egress answer and the derived keys, moves the data path whenever the
// network changes, retries a failed data path on the next egress address
// (500 ms later, every usable address twice), rekeys when the rekey duration
// has passed, and reports its course to the reconnector.
//
// Threads that enter a session: its session looper (data-path events), the
// provision notification looper (provisioning results), the platform's timer
// thread, the engine looper (path-info replies) and the reconnector's threads
// (Start, SetNetwork, Stop, telemetry, debug information). Every operation
// takes the session's mutex except DatapathPermanentFailure.
//
// Events towards the reconnector are posted to the engine looper. Once stopped
// (or deleted), a session posts nothing more, and events it posted that the
// engine looper has not delivered yet are dropped, so that no stale event
// reaches the session that replaces it.
class Session : public DatapathInterface::NotificationInterface,
                public Provision::NotificationInterface {
 public:
  using NotificationInterface = SessionNotificationInterface;

  enum class State {
    kInitialized = 0,
    kEgressSessionCreated = 1,
    kConnected = 2,
    kSessionError = 3,
    kPermanentError = 4,
  };

  // "kInitialized", ...; any other value gives "kInitialized".
  static absl::string_view StateName(State state);

  // How often a connected session checks whether it is due for a rekey.
  static constexpr absl::Duration kFetchCountersInterval = absl::Seconds(300);
  // The rekey duration when the configuration has none.
  static constexpr absl::Duration kDefaultRekeyDuration = absl::Hours(24);
  // Time between two data-path attempts.
  static constexpr absl::Duration kDatapathReattemptDelay =
      absl::Milliseconds(500);
  // The tunnel MTU until the data path reports another.
  static constexpr int kDefaultTunnelMtu = 1395;

  // Owns `auth`, `egress_manager` and `datapath`; borrows the rest, which must
  // outlive the session. None may be null (a fatal programming error).
  // `notification_thread` is the engine looper, where events for the
  // reconnector and path-info replies go. `clock` times rekeys; null means the
  // wall clock.
  Session(const TundraConfig& config, std::unique_ptr<Auth> auth,
          std::unique_ptr<EgressManager> egress_manager,
          std::unique_ptr<DatapathInterface> datapath,
          VpnServiceInterface* vpn_service, TimerManager* timer_manager,
          HttpFetcherInterface* http_fetcher,
          TunnelManagerInterface* tunnel_manager,
          std::optional<NetworkInfo> network,
          utils::LooperThread* notification_thread,
          TundraClock* clock = nullptr);
  ~Session() override;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Where events go; set once, before Start.
  void RegisterNotificationHandler(NotificationInterface* notification);

  // Begins provisioning.
  void Start();
  // Ends everything the session started and deletes the data path;
  // `force_fail_open` goes to the tunnel manager. Nothing is posted afterwards.
  void Stop(bool force_fail_open);

  // Follows a network change (none clears it). While connected the data path
  // moves to the new network at once; otherwise the network is kept for later.
  absl::Status SetNetwork(std::optional<NetworkInfo> network);

  // Reports the rekeys and network switches since the previous collection.
  void CollectTelemetry(TundraTelemetry* telemetry);
  // Fills `session`, `auth` and `egress`.
  void GetDebugInfo(TundraDebugInfo* debug_info);

  // DatapathInterface::NotificationInterface, posted on the session looper.
  void DatapathEstablished() override;
  void DatapathFailed(const absl::Status& status) override;
  void DatapathPermanentFailure(const absl::Status& status) override;
  void DoRekey() override;
  void DoUplinkMtuUpdate(int uplink_mtu, int tunnel_mtu) override;
  void DoDownlinkMtuUpdate(int downlink_mtu) override;

  // Provision::NotificationInterface, posted on the provision notification
  // looper.
  void Provisioned(const AddEgressResponse& egress_response,
                   bool is_rekey) override;
  void ProvisioningFailure(absl::Status status, bool permanent) override;

 private:
  using ExpiryHandler = void (Session::*)(TimerSlot::Expiry expiry);

  // Starts `slot`'s timer; its expiry reaches `handler` through the liveness
  // guard.
  absl::Status StartTimerLocked(TimerSlot& slot, absl::Duration duration,
                                ExpiryHandler handler, absl::string_view label)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  void SetStateLocked(State state, const absl::Status& status)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status BuildTunFdDataLocked(TunFdData* tun_fd_data) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status CreateTunnelLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status CreateTunnelIfNeededLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status UpdateTunnelIfNeededLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void StartDatapathLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status SwitchDatapathLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ResetAllDatapathReattemptsLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void StartDatapathReattemptTimerLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Touches only members fixed at construction, so it may run without the
  // mutex.
  void NotifyDatapathDisconnected(const NetworkInfo& network,
                                  const absl::Status& status);
  void AttemptDatapathReconnect(TimerSlot::Expiry expiry);

  // Rekey and path updates (session_rekey.cc).
  void StartFetchCountersTimerLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void FetchCounters(TimerSlot::Expiry expiry);
  void RekeyLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void RekeyDatapathLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status SendUpdatePathInfoRequestLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void HandleUpdatePathInfoResponse(const HttpResponse& response);

  // Posts `notify` for the reconnector, unless the session was stopped. The
  // delivery is dropped if the session stops before the engine looper runs it.
  template <typename Notify>
  void PostToReceiver(Notify notify);

  absl::Mutex mutex_;
  const TundraConfig config_;
  std::unique_ptr<DatapathInterface> datapath_ ABSL_GUARDED_BY(mutex_);
  NotificationInterface* notification_ = nullptr;
  VpnServiceInterface* const vpn_service_;
  HttpFetcher http_fetcher_;
  utils::LooperThread* const notification_thread_;
  TunnelManagerInterface* const tunnel_manager_;
  DatapathAddressSelector datapath_address_selector_;
  std::optional<AddEgressResponse> add_egress_response_ ABSL_GUARDED_BY(mutex_);
  uint32_t uplink_spi_ ABSL_GUARDED_BY(mutex_) = 0xFFFFFFFF;
  std::vector<std::string> egress_addresses_ ABSL_GUARDED_BY(mutex_);
  State state_ ABSL_GUARDED_BY(mutex_) = State::kInitialized;
  absl::Status latest_status_ ABSL_GUARDED_BY(mutex_);
  absl::Status latest_datapath_status_ ABSL_GUARDED_BY(mutex_);
  bool tunnel_active_ ABSL_GUARDED_BY(mutex_) = false;
  std::optional<NetworkInfo> active_network_ ABSL_GUARDED_BY(mutex_);
  // Starts at 1, so the first telemetry after N switches reports N + 1.
  std::atomic<int32_t> network_switch_counter_{1};
  TimerSlot fetch_counters_timer_ ABSL_GUARDED_BY(mutex_);
  TimerSlot datapath_reattempt_timer_ ABSL_GUARDED_BY(mutex_);
  std::atomic<int32_t> datapath_reattempt_count_{0};
  int uplink_mtu_ ABSL_GUARDED_BY(mutex_) = 0;
  int downlink_mtu_ ABSL_GUARDED_BY(mutex_) = 0;
  int tunnel_mtu_ ABSL_GUARDED_BY(mutex_) = kDefaultTunnelMtu;
  std::atomic<bool> datapath_connected_{false};
  absl::Time last_rekey_time_ ABSL_GUARDED_BY(mutex_) = absl::UnixEpoch();
  std::atomic<int32_t> reported_network_switches_{0};
  std::atomic<int32_t> successful_rekeys_{0};

  RealClock real_clock_;
  TundraClock* const clock_;
  // Set by Stop (and the destructor); read without the mutex by the paths
  // that run without it.
  std::atomic<bool> stopped_{false};
  // False once the session stopped: deliveries of its earlier posts check it.
  const std::shared_ptr<std::atomic<bool>> posts_wanted_ =
      std::make_shared<std::atomic<bool>>(true);
  // Timer expiries and HTTP replies reach the session only through this.
  const std::shared_ptr<LivenessGuard<Session>> guard_ =
      std::make_shared<LivenessGuard<Session>>(this);

  std::unique_ptr<utils::LooperThread> provision_notification_thread_;
  std::unique_ptr<Provision> provision_;
};

// The JSON body of a path-info update: all seven members, byte strings in
// standard Base64, members in name order, compact.
std::string ProtoToJsonString(
    const privacy::zarn::UpdatePathInfoRequest& request);

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_SESSION_H_
