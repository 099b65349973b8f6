#ifndef PRIVACY_NET_TUNDRA_RECONNECTOR_H_
#define PRIVACY_NET_TUNDRA_RECONNECTOR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/liveness_guard.h"
#include "privacy/net/tundra/proto/connection_status.pb.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"
#include "privacy/net/tundra/session_manager_interface.h"
#include "privacy/net/tundra/session_notification_interface.h"
#include "privacy/net/tundra/timer_manager.h"
#include "privacy/net/tundra/timer_slot.h"
#include "privacy/net/tundra/tundra_clock.h"
#include "privacy/net/tundra/tundra_notification_interface.h"
#include "privacy/net/tundra/tunnel_manager_interface.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {

// The engine's connection state machine. It asks the session manager for a
// session, watches the session's events, replaces a failed or stalled session
// after an exponential back-off (capped at 24 hours), keeps the connection
// down while there is no network, and snoozes and resumes on request. Every
// platform notification except Initialized comes from here, posted to the
// engine looper in the order the events happened.
//
// One mutex serialises every entry point; it is held across calls into the
// session manager, the tunnel manager and the timer manager. Nothing below
// calls back into the reconnector synchronously: sessions post their events to
// the engine looper.
//
// After Stop the reconnector ignores everything: events still queued for it,
// timer expiries already on their way, and the platform's calls.
class Reconnector : public SessionNotificationInterface {
 public:
  enum class State {
    kInitial = 0,
    kWaitingForSessionEstablishment = 1,
    kWaitingToReconnect = 2,
    kConnected = 3,
    kPermanentFailure = 4,
    kPaused = 5,
    kSnoozed = 6,
  };

  // The state's name as log lines and the debug record show it ("Connected").
  static absl::string_view StateName(State state);

  // The longest wait between two sessions.
  static constexpr absl::Duration kMaxReconnectDelay = absl::Hours(24);

  // All pointers are borrowed and must not be null; they must outlive the
  // reconnector. Registers itself with `session_manager` as the receiver of
  // session events.
  Reconnector(TimerManager* timer_manager, const TundraConfig& config,
              SessionManagerInterface* session_manager,
              TunnelManagerInterface* tunnel_manager,
              utils::LooperThread* notification_thread, TundraClock* clock);
  // Cancels no timer (Stop first), but a timer expiry still on its way finds
  // nothing to call.
  ~Reconnector() override;

  Reconnector(const Reconnector&) = delete;
  Reconnector& operator=(const Reconnector&) = delete;

  // Where platform notifications go; set before Start.
  void RegisterNotificationInterface(TundraNotificationInterface* notification);

  // Establishes the first session (and posts Connecting).
  void Start();
  // Ends the session (posting a final Disconnected) and cancels every timer.
  // The reconnector does nothing from then on; a second Stop only logs.
  void Stop();

  // Follows a network change; an empty network means that none is usable. Both
  // failure streaks start over. Returns the session's network-switch status.
  absl::Status SetNetwork(std::optional<NetworkInfo> network);
  // While connected, replaces the session at once (e.g. after an IP-geo level
  // change); otherwise only logs.
  void ForceReconnect();
  // Ends the session, closes the tunnel even with safe disconnect on, and stays
  // down for `duration` or until Resume.
  absl::Status Snooze(absl::Duration duration);
  absl::Status Resume();
  absl::Status ExtendSnooze(absl::Duration extra);
  // True acts like a snooze without end (Resume ends it); false resumes.
  void SetSimulatedNetworkFailure(bool simulated);

  // `successive_*_failures` carry 2^n (the back-off multiplier), saturated at
  // INT32_MAX.
  void GetDebugInfo(ReconnectorDebugInfo* debug_info);
  // Reports the failures and session starts since the previous collection and
  // starts counting from zero again.
  void CollectTelemetry(TundraTelemetry* telemetry);

  // Session::NotificationInterface, called on the engine looper.
  void ControlPlaneConnected() override;
  void ControlPlaneDisconnected(const absl::Status& status) override;
  // Also called by the engine root when the tunnel manager cannot start.
  void PermanentFailure(const absl::Status& status) override;
  void DatapathConnected() override;
  void DatapathDisconnected(const NetworkInfo& network,
                            const absl::Status& status) override;

 private:
  using ExpiryHandler = void (Reconnector::*)(TimerSlot::Expiry expiry);

  // Timer expiries, on the platform's timer thread.
  void SessionConnectionTimerExpired(TimerSlot::Expiry expiry);
  void ReconnectTimerExpired(TimerSlot::Expiry expiry);
  void DatapathWatchdogTimerExpired(TimerSlot::Expiry expiry);
  void SnoozeTimerExpired(TimerSlot::Expiry expiry);

  // Starts `slot`'s timer; its expiry reaches `handler` through the liveness
  // guard.
  absl::Status StartTimerLocked(TimerSlot& slot, absl::Duration duration,
                                ExpiryHandler handler, absl::string_view label)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void CancelAllTimersLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  void SetStateLocked(State state) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void EstablishSessionLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void TerminateSessionLocked(const absl::Status& status, bool force_fail_open)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void StartReconnectionLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Duration ReconnectDelayLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status StartReconnectTimerLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status StartDatapathWatchdogLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status StartSnoozeTimerLocked(absl::Duration duration)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // True (after logging) when the reconnector was stopped and `what` must be
  // ignored.
  bool IgnoredAfterStopLocked(absl::string_view what) const
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  DisconnectionStatus BuildDisconnectionStatusLocked(const absl::Status& status)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  ReconnectionStatus BuildReconnectionStatusLocked()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  // Posts `notify` to the engine looper for the registered notification
  // interface; nothing without one.
  template <typename Notify>
  void PostNotificationLocked(Notify notify)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  TundraNotificationInterface* notification_ ABSL_GUARDED_BY(mutex_) = nullptr;
  SessionManagerInterface* const session_manager_;
  TunnelManagerInterface* const tunnel_manager_;
  const ReconnectorConfig config_;
  utils::LooperThread* const notification_thread_;
  TundraClock* const clock_;

  absl::Mutex mutex_;
  State state_ ABSL_GUARDED_BY(mutex_) = State::kInitial;
  bool stopped_ ABSL_GUARDED_BY(mutex_) = false;
  std::atomic<int32_t> session_restart_counter_{0};
  TimerSlot session_connection_timer_ ABSL_GUARDED_BY(mutex_);
  TimerSlot reconnect_timer_ ABSL_GUARDED_BY(mutex_);
  TimerSlot datapath_watchdog_timer_ ABSL_GUARDED_BY(mutex_);
  TimerSlot snooze_timer_ ABSL_GUARDED_BY(mutex_);
  std::optional<NetworkInfo> active_network_ ABSL_GUARDED_BY(mutex_);
  std::atomic<bool> network_was_set_{false};
  // The back-off exponent is the larger of these two.
  uint32_t successive_data_plane_failures_ ABSL_GUARDED_BY(mutex_) = 0;
  uint32_t successive_control_plane_failures_ ABSL_GUARDED_BY(mutex_) = 0;
  // Telemetry of the current collection period.
  uint32_t control_plane_failures_ ABSL_GUARDED_BY(mutex_) = 0;
  uint32_t data_plane_failures_ ABSL_GUARDED_BY(mutex_) = 0;
  uint32_t session_restarts_ ABSL_GUARDED_BY(mutex_) = 0;
  absl::Time snooze_end_time_ ABSL_GUARDED_BY(mutex_);

  // Timer expiries reach the reconnector only through this.
  const std::shared_ptr<LivenessGuard<Reconnector>> guard_ =
      std::make_shared<LivenessGuard<Reconnector>>(this);
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_RECONNECTOR_H_
