#ifndef PRIVACY_NET_TUNDRA_DATAPATH_DATAPATH_CORE_H_
#define PRIVACY_NET_TUNDRA_DATAPATH_DATAPATH_CORE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "privacy/net/tundra/datapath/connecting_deadline.h"
#include "privacy/net/tundra/datapath/health_check_scheduler.h"
#include "privacy/net/tundra/datapath/key_material.h"
#include "privacy/net/tundra/datapath/transport.h"
#include "privacy/net/tundra/datapath/transport_generations.h"
#include "privacy/net/tundra/datapath/transport_starter.h"
#include "privacy/net/tundra/datapath_interface.h"
#include "privacy/net/tundra/endpoint.h"
#include "privacy/net/tundra/liveness_guard.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/timer_slot.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra::datapath {

// How a data path gives the first connection of its life its second chance.
enum class ConnectingRetry {
  // A new transport with a connecting deadline of its own; a failure to make
  // it fails the data path.
  kWithNewDeadline,
  // A new transport once, with no deadline after it; a failure to make it is
  // only logged, and the expired timer's id stays recorded.
  kSilently,
};

// Where the data paths differ in what they do.
struct DatapathCoreOptions {
  // Transports post their reports to a looper of this name that the core owns
  // and ends when it goes; when empty, to the session's looper.
  std::string report_looper_name;
  // The code of "key_material_ is null", for a switch before any key material.
  absl::StatusCode missing_key_material_code =
      absl::StatusCode::kInvalidArgument;
  // Tell the session "established" only for the first connection since
  // construction or the last failure, instead of for every connected
  // transport.
  bool announce_established_once = false;
  ConnectingRetry connecting_retry = ConnectingRetry::kWithNewDeadline;
  // Runs the opening and starting of transports; null: a thread for each.
  TransportStarter* starter = nullptr;
};

// What both data paths share: the key material and its wiping, the egress
// endpoint and the network, the transports and their generations, the
// connecting deadline, the periodic health check, the stopped and connected
// latches, and the reports to the session, always posted to the session's
// looper. A data path adds its transport factory and its options.
//
// No engine lock is held across a wait for the network: a transport is made
// under the core's lock, then opened (on the caller's thread, where only the
// platform is waited for) and started (on a thread of its own, where the
// network is) without it, and the result is committed under the lock again
// only if nothing superseded it meanwhile: a Stop, a newer switch or rekey, or
// a shutdown. Stopping a transport ends its start promptly, so a Stop or a
// network switch never waits behind a connection that is being made.
//
// Threads that enter: the session's (every DatapathInterface call), the report
// looper (transport reports), the timer thread (the connecting deadline, the
// health check's timer), the health-check looper (probes) and the starter's
// threads (opening and starting). The session's notifications are posted,
// never called.
class DatapathCore : public TransportEvents {
 public:
  using SessionReceiver = DatapathInterface::NotificationInterface;

  // Reads the health-check settings of `config`. Borrows the session's looper,
  // the factory, the timer manager and `options.starter`, which must outlive
  // the core. `check_connection` is the health probe; it may block.
  DatapathCore(const TundraConfig& config, utils::LooperThread* session_looper,
               TransportFactory* factory,
               std::function<absl::Status()> check_connection,
               TimerManager* timer_manager, DatapathCoreOptions options);
  // Stops what still runs, then waits for the starter's threads and ends the
  // loopers (their queued tasks run first, every member still intact).
  ~DatapathCore() override;

  DatapathCore(const DatapathCore&) = delete;
  DatapathCore& operator=(const DatapathCore&) = delete;

  void RegisterSession(SessionReceiver* session);

  // Keeps the key material.
  absl::Status Start(const TransformParams& params);
  // Shuts the running transport down, then makes one for `endpoint` over
  // `network`: InvalidArgument "network_info is unset", the factory's tunnel
  // check and the missing key material change nothing or only the stored
  // endpoint and network; the factory's and the transport's opening failures
  // are returned; a transport that does not start fails the data path later.
  absl::Status SwitchNetwork(uint32_t uplink_spi, const Endpoint& endpoint,
                             std::optional<NetworkInfo> network);
  // Keeps the new key material and replaces the running transport by one made
  // with it: FailedPrecondition before the first switch; the factory's and the
  // opening's failures are returned and leave the running transport alone.
  // After Stop it only keeps the key material.
  absl::Status SetKeyMaterials(const TransformParams& params);
  // Cancels the timers and the probe in flight, stops the running transport
  // (a start in progress ends) and ends the health-check looper. Nothing
  // reaches the session afterwards, until the next SwitchNetwork.
  void Stop();
  void GetDebugInfo(DatapathDebugInfo* debug_info);

  // Reports that name no transport (the data paths' own notification slots):
  // they apply to whichever transport is current.
  void FailCurrent(const absl::Status& status, bool permanently);
  void ConnectedCurrent();
  void BetterPathCurrent(std::unique_ptr<OfferedPath> path);

  // TransportEvents, on the report looper.
  void TransportFailed(uint64_t generation, const absl::Status& status,
                       bool permanently) override;
  void TransportConnected(uint64_t generation) override;
  void TransportOfferedBetterPath(uint64_t generation,
                                  std::unique_ptr<OfferedPath> path) override;

 private:
  // A transport made and not yet committed.
  struct Opening {
    std::shared_ptr<Transport> transport;
    uint64_t generation;
    uint64_t epoch;
    TransportReason reason;
  };

  // Makes a transport for `reason` from the stored state; the factory's
  // failure is returned.
  absl::StatusOr<Opening> MakeOpeningLocked(
      TransportReason reason, std::unique_ptr<OfferedPath> offered_path)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Opens on this thread and commits; returns what the caller of a switch or
  // rekey hears. The transport then starts on the starter.
  absl::Status OpenHere(Opening opening) ABSL_LOCKS_EXCLUDED(mutex_);
  // Opens and starts on the starter, for the retry and the better path.
  void OpenOnStarter(Opening opening) ABSL_LOCKS_EXCLUDED(mutex_);
  // Makes `opening` the running transport unless something superseded it or it
  // failed to open (`*failure` gets that failure, when given). Returns whether
  // the transport is to be started.
  bool CommitLocked(const Opening& opening, const absl::Status& opened,
                    absl::Status* failure)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Starts the committed transport, on the calling thread.
  void StartTransport(const Opening& opening) ABSL_LOCKS_EXCLUDED(mutex_);
  void Started(const Opening& opening, const absl::Status& status)
      ABSL_LOCKS_EXCLUDED(mutex_);

  // Invalidates every opening in flight and stops the running transport.
  void EndTransportLocked(TransportEnding ending)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Cancels the timers and the probe, and shuts the running transport down.
  void ShutdownLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Shuts down and tells the session, unless the data path stopped.
  void FailLocked(const absl::Status& status, bool permanently)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ConnectedLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The better path's transport; returns it to be opened without the lock.
  std::optional<Opening> BetterPathLocked(std::unique_ptr<OfferedPath> path)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  void StartConnectingDeadlineLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void ConnectingDeadlineExpired(TimerSlot::Expiry expiry)
      ABSL_LOCKS_EXCLUDED(mutex_);
  void StartHealthCheckLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  void PostEstablishedLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void PostFailureLocked(const absl::Status& status, bool permanently)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  utils::LooperThread* report_looper() {
    return own_report_looper_ != nullptr ? own_report_looper_.get()
                                         : session_looper_;
  }

  utils::LooperThread* const session_looper_;
  TransportFactory* const factory_;
  const DatapathCoreOptions options_;
  // Timer expiries reach the core only through this; closed first thing in
  // the destructor.
  const std::shared_ptr<LivenessGuard<DatapathCore>> guard_ =
      std::make_shared<LivenessGuard<DatapathCore>>(this);
  ThreadPerStart own_starter_;
  TransportStarter* const starter_;

  std::atomic<bool> connected_{false};

  absl::Mutex mutex_;
  SessionReceiver* session_ ABSL_GUARDED_BY(mutex_) = nullptr;
  HeldKeyMaterial key_material_ ABSL_GUARDED_BY(mutex_);
  std::optional<uint32_t> uplink_spi_ ABSL_GUARDED_BY(mutex_);
  std::optional<Endpoint> endpoint_ ABSL_GUARDED_BY(mutex_);
  std::optional<NetworkInfo> network_ ABSL_GUARDED_BY(mutex_);
  // Set by Stop, cleared by SwitchNetwork.
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  // Moves on with every opening and every end of a transport: an opening
  // commits only while it is unchanged.
  uint64_t epoch_ ABSL_GUARDED_BY(mutex_) = 0;
  // Declared before the loopers whose tasks refer to its transports.
  TransportGenerations transports_ ABSL_GUARDED_BY(mutex_);
  // Whether the current transport reported traffic.
  bool current_connected_ ABSL_GUARDED_BY(mutex_) = false;
  ConnectingDeadline connecting_deadline_ ABSL_GUARDED_BY(mutex_);
  // Its timer and probe flag are guarded by mutex_ (which it borrows and
  // checks); it owns the "HealthCheck" looper.
  HealthCheckScheduler health_check_;

  // Declared last, so that it ends (and runs its queued reports) before any
  // member above goes.
  std::unique_ptr<utils::LooperThread> own_report_looper_;
};

}  // namespace privacy::tundra::datapath

#endif  // PRIVACY_NET_TUNDRA_DATAPATH_DATAPATH_CORE_H_
