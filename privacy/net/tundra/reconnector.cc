/*
 * Runs the connection state machine. Start asks the session manager for a session and arms a
 * connection deadline. Session events, timer expiries and platform calls then move state_ between
 * waiting, connected, paused, snoozed and permanent failure. Each failure grows one of two streak
 * counters, and a failed or stalled session is torn down and replaced after a back-off of the
 * initial delay times 2^streak, capped at kMaxReconnectDelay. Every entry point takes mutex_ and
 * checks stopped_ first. Timer callbacks arrive through the liveness guard and must Claim their
 * expiry before acting. Notifications are built under the lock and posted to the notification
 * looper.
 */
#include "privacy/net/tundra/reconnector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/tundra/session.h"
#include "privacy/net/tundra/utils/status.h"
#include "privacy/net/tundra/utils/time_util.h"

namespace privacy::tundra {
namespace {

// 2^n as the debug record carries it; 2^31 and beyond do not fit an int32.
int32_t SaturatedPowerOfTwo(uint32_t n) {
  // Shifting a uint32 by 32 or more is undefined, and 2^31 is one above INT32_MAX, so both cases
  // saturate here. Example: n=3 gives 8, while n=31 or n=40 gives INT32_MAX.
  if (n >= 31) return INT32_MAX;
  return static_cast<int32_t>(uint32_t{1} << n);
}

}  // namespace

absl::string_view Reconnector::StateName(State state) {
  switch (state) {
    case State::kInitial:
      return "Initial";
    case State::kWaitingForSessionEstablishment:
      return "WaitingForSessionEstablishment";
    case State::kWaitingToReconnect:
      return "WaitingToReconnect";
    case State::kConnected:
      return "Connected";
    case State::kPermanentFailure:
      return "PermanentFailure";
    case State::kPaused:
      return "Paused";
    case State::kSnoozed:
      return "Snoozed";
  }
  // Reached only by a State value outside the enumerators, such as one cast from an integer; it
  // reports as Initial.
  return "Initial";
}

Reconnector::Reconnector(TimerManager* timer_manager,
                         const TundraConfig& config,
                         SessionManagerInterface* session_manager,
                         TunnelManagerInterface* tunnel_manager,
                         utils::LooperThread* notification_thread,
                         TundraClock* clock)
    : session_manager_(session_manager),
      tunnel_manager_(tunnel_manager),
      config_(config.reconnector_config()),
      notification_thread_(notification_thread),
      clock_(clock),
      session_connection_timer_(timer_manager),
      reconnect_timer_(timer_manager),
      datapath_watchdog_timer_(timer_manager),
      snooze_timer_(timer_manager) {
  // A null pointer aborts the process here instead of failing later on first use.
  CHECK(timer_manager != nullptr) << "timer_manager";
  CHECK(session_manager_ != nullptr) << "session_manager";
  CHECK(tunnel_manager_ != nullptr) << "tunnel_manager";
  CHECK(notification_thread_ != nullptr) << "notification_thread";
  CHECK(clock_ != nullptr) << "clock";
  // Registration comes last in the constructor, so session events can only target this object once
  // every member is built.
  session_manager_->RegisterNotificationInterface(this);
}

// Timers are not cancelled here. The guard the timer callbacks share is marked invalid, so a late
// expiry never reaches the destroyed object.
Reconnector::~Reconnector() { guard_->Invalidate(); }

void Reconnector::RegisterNotificationInterface(
    TundraNotificationInterface* notification) {
  absl::MutexLock lock(&mutex_);
  // This affects only notifications posted afterwards; lambdas already queued keep the pointer
  // captured when they were posted.
  notification_ = notification;
}

template <typename Notify>
void Reconnector::PostNotificationLocked(Notify notify) {
  // With no interface registered, the notification is dropped rather than kept for later.
  if (notification_ == nullptr) return;
  // The lambda captures the interface pointer at post time, so the looper calls it without taking
  // mutex_. Posting while the lock is held keeps the looper's order equal to the order the events
  // were handled.
  notification_thread_->Post(
      [notification = notification_, notify = std::move(notify)]() {
        notify(notification);
      });
}

// Callers hold mutex_, so stopped_ cannot change between this check and the rest of the caller's
// work.
bool Reconnector::IgnoredAfterStopLocked(absl::string_view what) const {
  if (!stopped_) return false;
  LOG(INFO) << "Reconnector is stopped, ignoring " << what;
  return true;
}

// ---------------------------------------------------------------------------
// Lifecycle

void Reconnector::Start() {
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("Start")) return;
  EstablishSessionLocked();
}

void Reconnector::Stop() {
  absl::MutexLock lock(&mutex_);
  if (stopped_) {
    LOG(INFO) << "Reconnector is already stopped.";
    return;
  }
  // This Disconnected, with an OK status, is the last notification the reconnector posts. After
  // stopped_ is set, every path that could post returns early.
  TerminateSessionLocked(absl::OkStatus(), /*force_fail_open=*/false);
  CancelAllTimersLocked();
  stopped_ = true;
}

// ---------------------------------------------------------------------------
// Internal procedures

void Reconnector::SetStateLocked(State state) {
  // No transition is validated here; each caller chooses the target state itself.
  LOG(INFO) << "Transitioning from " << StateName(state_) << " to "
            << StateName(state);
  state_ = state;
}

absl::Status Reconnector::StartTimerLocked(TimerSlot& slot,
                                           absl::Duration duration,
                                           ExpiryHandler handler,
                                           absl::string_view label) {
  // The callback copies the shared guard, not `this`, so it can outlive the reconnector. The
  // handler runs only through guard->Run, and it receives the expiry token so that it can Claim
  // it.
  return slot.Start(
      duration,
      [guard = guard_, handler](TimerSlot::Expiry expiry) {
        guard->Run(
            [&](Reconnector* reconnector) { (reconnector->*handler)(expiry); });
      },
      label);
}

void Reconnector::CancelAllTimersLocked() {
  // Cancels all four slots. Any expiry already in flight from them is then refused by Claim in its
  // handler.
  session_connection_timer_.Cancel();
  reconnect_timer_.Cancel();
  datapath_watchdog_timer_.Cancel();
  snooze_timer_.Cancel();
}

void Reconnector::EstablishSessionLocked() {
  // fetch_add returns the value before the increment, so the first session gets 0 and the next
  // gets 1. This counter is never reset, unlike session_restarts_, which CollectTelemetry zeroes.
  const int restart_count = session_restart_counter_.fetch_add(1);
  session_manager_->EstablishSession(restart_count, tunnel_manager_,
                                     active_network_);
  ++session_restarts_;

  LOG(INFO) << "Starting connection timer.";
  // If ControlPlaneConnected has not arrived when this deadline fires,
  // SessionConnectionTimerExpired counts a control-plane failure and schedules a reconnect. If the
  // timer fails to start, that is only logged.
  absl::Status started = StartTimerLocked(
      session_connection_timer_,
      absl::Milliseconds(config_.session_connection_deadline_msec()),
      &Reconnector::SessionConnectionTimerExpired, "SessionConnection");
  if (!started.ok()) LOG(ERROR) << started;

  SetStateLocked(State::kWaitingForSessionEstablishment);
  ConnectingStatus connecting;
  // The flag reflects whether the tunnel is active at the moment the notification is built.
  connecting.set_is_blocking_traffic(tunnel_manager_->IsTunnelActive());
  PostNotificationLocked(
      [connecting](TundraNotificationInterface* notification) {
        notification->Connecting(connecting);
      });
}

DisconnectionStatus Reconnector::BuildDisconnectionStatusLocked(
    const absl::Status& status) {
  DisconnectionStatus disconnection;
  // The absl::StatusCode is stored as a number. An OK status, as passed by Stop, ForceReconnect
  // and Snooze, gives code 0 and an empty message.
  disconnection.set_code(static_cast<int32_t>(status.code()));
  disconnection.set_message(std::string(status.message()));
  // This is false both when the platform reported no network and when it never reported one.
  disconnection.set_has_available_networks(active_network_.has_value());
  disconnection.set_is_blocking_traffic(tunnel_manager_->IsTunnelActive());
  *disconnection.mutable_zarn_status_details() =
      utils::GetZarnStatusDetails(status);
  return disconnection;
}

ReconnectionStatus Reconnector::BuildReconnectionStatusLocked() {
  ReconnectionStatus reconnection;
  // Absent until the platform has told us anything about networks.
  if (network_was_set_.load()) {
    // SetNetwork sets network_was_set_ before storing the network, and nothing clears it again.
    reconnection.set_has_available_networks(active_network_.has_value());
  }
  reconnection.set_is_blocking_traffic(tunnel_manager_->IsTunnelActive());
  return reconnection;
}

void Reconnector::TerminateSessionLocked(const absl::Status& status,
                                         bool force_fail_open) {
  session_manager_->TerminateSession(force_fail_open);
  // The status is built after TerminateSession, so is_blocking_traffic describes the tunnel once
  // the session is torn down.
  DisconnectionStatus disconnection = BuildDisconnectionStatusLocked(status);
  PostNotificationLocked(
      [disconnection](TundraNotificationInterface* notification) {
        notification->Disconnected(disconnection);
      });
}

void Reconnector::StartReconnectionLocked() {
  // After ControlPlaneDisconnected this produces a second Disconnected, carrying DeadlineExceeded,
  // after the one with the session's own status.
  TerminateSessionLocked(absl::DeadlineExceededError("Waiting to reconnect"),
                         /*force_fail_open=*/false);
  // The delay comes from the current streaks, so every caller raises the relevant streak before
  // calling this. A failed timer start is only logged, and the state still changes.
  absl::Status status = StartReconnectTimerLocked();
  if (!status.ok()) LOG(ERROR) << status;
  SetStateLocked(State::kWaitingToReconnect);
}

absl::Duration Reconnector::ReconnectDelayLocked() {
  // The larger streak is the exponent. Example: with an initial delay of 1000 ms, 3 control-plane
  // failures and 1 data-plane failure, the exponent is 3 and the delay is 8000 ms. With exponent
  // 17 the delay is 131072 s (about 36.4 h), which the min below cuts to 24 h.
  const uint32_t exponent = std::max(successive_control_plane_failures_,
                                     successive_data_plane_failures_);
  const absl::Duration delay =
      absl::Milliseconds(config_.initial_time_to_reconnect_msec()) *
      std::pow(2.0, static_cast<double>(exponent));
  LOG(INFO) << "Control plane reconnection failures "
            << successive_control_plane_failures_
            << " Dataplane reconnection failures "
            << successive_data_plane_failures_ << " Reconnection duration "
            << delay;
  return std::min(delay, kMaxReconnectDelay);
}

absl::Status Reconnector::StartReconnectTimerLocked() {
  const absl::Duration delay = ReconnectDelayLocked();
  // Cancelling first leaves only the new timer, so an expiry from an earlier reconnect timer fails
  // Claim.
  reconnect_timer_.Cancel();
  LOG(INFO) << "Starting reconnect timer.";
  absl::Status started =
      StartTimerLocked(reconnect_timer_, delay,
                       &Reconnector::ReconnectTimerExpired, "Reconnect");
  // If the timer does not start, no WaitingToReconnect is posted.
  if (!started.ok()) return started;

  ReconnectionStatus reconnection = BuildReconnectionStatusLocked();
  // time_to_reconnect carries the capped delay. If the conversion fails, the timer is already
  // running but the platform is not told.
  absl::Status status =
      utils::ToProtoDuration(delay, reconnection.mutable_time_to_reconnect());
  if (!status.ok()) return status;
  PostNotificationLocked(
      [reconnection](TundraNotificationInterface* notification) {
        notification->WaitingToReconnect(reconnection);
      });
  return absl::OkStatus();
}

absl::Status Reconnector::StartDatapathWatchdogLocked() {
  LOG(INFO) << "Starting datapath watchdog timer.";
  // DatapathConnected cancels this watchdog. If the watchdog fires first,
  // DatapathWatchdogTimerExpired replaces the session.
  return StartTimerLocked(
      datapath_watchdog_timer_,
      absl::Milliseconds(config_.datapath_watchdog_timer_msec()),
      &Reconnector::DatapathWatchdogTimerExpired, "DatapathWatchdog");
}

absl::Status Reconnector::StartSnoozeTimerLocked(absl::Duration duration) {
  // Snooze cancels every timer and ExtendSnooze cancels this one before calling, so this refusal
  // only meets a timer that is still running.
  if (snooze_timer_.running()) {
    return absl::AlreadyExistsError(
        "Snooze is already scheduled. Refusing to reschedule.");
  }
  if (state_ == State::kPermanentFailure) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Tundra is in a ", StateName(state_), ". Refusing to snooze."));
  }
  return StartTimerLocked(snooze_timer_, duration,
                          &Reconnector::SnoozeTimerExpired, "Snooze");
}

// ---------------------------------------------------------------------------
// Session events

void Reconnector::ControlPlaneConnected() {
  LOG(INFO) << "Session control plane connected.";
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("ControlPlaneConnected")) return;
  // Reported whatever the state: the platform only logs it.
  PostNotificationLocked([](TundraNotificationInterface* notification) {
    notification->ControlPlaneConnected();
  });
  // A timer that is not running means the deadline already fired and began reconnecting, or the
  // session was already connected. Either way the state is left as it is, and only the
  // notification above is posted.
  if (!session_connection_timer_.running()) {
    LOG(INFO) << "Connection moving to connected state after timer expiry, "
                 "Procedures of deadline timers are being run";
    return;
  }
  // Only the control-plane streak resets here; the data-plane streak resets in DatapathConnected.
  successive_control_plane_failures_ = 0;
  session_connection_timer_.Cancel();
  // kConnected follows the control plane, not the data path, and ForceReconnect acts only in this
  // state.
  SetStateLocked(State::kConnected);
}

void Reconnector::ControlPlaneDisconnected(const absl::Status& status) {
  LOG(INFO) << "Session control plane disconnected.";
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("ControlPlaneDisconnected")) return;
  // The event is accepted only while the deadline is running or while connected. For example, a
  // report from a session whose deadline already expired is ignored, because the expiry already
  // counted that failure and started reconnecting.
  if (!session_connection_timer_.running() && state_ != State::kConnected) {
    LOG(INFO) << "Disconnected event received in a wrong state or deadline "
                 "timer has already expired";
    return;
  }
  session_connection_timer_.Cancel();
  DisconnectionStatus disconnection = BuildDisconnectionStatusLocked(status);
  PostNotificationLocked(
      [disconnection](TundraNotificationInterface* notification) {
        notification->Disconnected(disconnection);
      });
  // The successive counter feeds the back-off, and the plain counter feeds telemetry.
  ++successive_control_plane_failures_;
  ++control_plane_failures_;
  StartReconnectionLocked();
}

void Reconnector::PermanentFailure(const absl::Status& status) {
  LOG(INFO) << "Session has Permanent failure.";
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("PermanentFailure")) return;
  // Cancelling every timer first means no pending deadline, reconnect or watchdog expiry can move
  // the state on afterwards.
  CancelAllTimersLocked();
  TerminateSessionLocked(status, /*force_fail_open=*/false);
  // Snooze refuses to act in this state.
  SetStateLocked(State::kPermanentFailure);
  // The platform receives Disconnected from TerminateSessionLocked first, then PermanentFailure
  // with the same status.
  PostNotificationLocked([status](TundraNotificationInterface* notification) {
    notification->PermanentFailure(status);
  });
}

void Reconnector::DatapathConnected() {
  LOG(INFO) << "Datapath connected.";
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("DatapathConnected")) return;
  // Connected is posted with an empty ConnectionStatus. state_ does not change here.
  PostNotificationLocked([](TundraNotificationInterface* notification) {
    notification->Connected(ConnectionStatus());
  });
  successive_data_plane_failures_ = 0;
  // Cancelling the watchdog keeps the session after a data-path recovery, and the watchdog's
  // in-flight expiry then fails Claim.
  datapath_watchdog_timer_.Cancel();
}

void Reconnector::DatapathDisconnected(const NetworkInfo& network,
                                       const absl::Status& status) {
  LOG(INFO) << "Datapath disconnected.";
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("DatapathDisconnected")) return;
  // Two notifications follow in order: NetworkDisconnected with the network, then Disconnected.
  PostNotificationLocked(
      [network, status](TundraNotificationInterface* notification) {
        notification->NetworkDisconnected(network, status);
      });
  DisconnectionStatus disconnection = BuildDisconnectionStatusLocked(status);
  PostNotificationLocked(
      [disconnection](TundraNotificationInterface* notification) {
        notification->Disconnected(disconnection);
      });
  // The data-plane streak counts disconnects with no DatapathConnected in between, so repeated
  // flaps raise the back-off even when each one recovers within the watchdog time.
  ++successive_data_plane_failures_;
  ++data_plane_failures_;
  // The data path gets the watchdog's time to come back before the session is
  // replaced.
  absl::Status watchdog = StartDatapathWatchdogLocked();
  if (!watchdog.ok()) LOG(ERROR) << watchdog;
}

// ---------------------------------------------------------------------------
// Timer expiries

void Reconnector::SessionConnectionTimerExpired(TimerSlot::Expiry expiry) {
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("the connection deadline")) return;
  // An expiry that Claim refuses is dropped. One example is a deadline that ControlPlaneConnected
  // cancelled while this callback waited for mutex_.
  if (!session_connection_timer_.Claim(expiry)) {
    LOG(INFO) << "Connection deadline timer is already cancelled";
    return;
  }
  LOG(INFO) << "Session Connection deadline expired";
  // A missed deadline counts as a control-plane failure, just like an explicit disconnect.
  ++successive_control_plane_failures_;
  ++control_plane_failures_;
  StartReconnectionLocked();
}

void Reconnector::ReconnectTimerExpired(TimerSlot::Expiry expiry) {
  LOG(INFO) << "Reconnect timer expired.";
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("the reconnect timer")) return;
  if (!reconnect_timer_.Claim(expiry)) {
    LOG(INFO) << "Reconnect timer is already cancelled";
    return;
  }
  // A claimed expiry outside kWaitingToReconnect does not start a session.
  if (state_ != State::kWaitingToReconnect) {
    LOG(ERROR) << "Reconnect timer expired but in incorrect state."
               << StateName(state_);
    return;
  }
  EstablishSessionLocked();
}

void Reconnector::DatapathWatchdogTimerExpired(TimerSlot::Expiry expiry) {
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("the datapath watchdog")) return;
  if (!datapath_watchdog_timer_.Claim(expiry)) {
    LOG(INFO) << "Datapath timer already expired";
    return;
  }
  LOG(INFO) << "Datapath watchdog expired";
  StartReconnectionLocked();
}

void Reconnector::SnoozeTimerExpired(TimerSlot::Expiry expiry) {
  {
    absl::MutexLock lock(&mutex_);
    if (IgnoredAfterStopLocked("the snooze timer")) return;
    if (!snooze_timer_.Claim(expiry)) {
      LOG(INFO) << "Snooze timer is already cancelled";
      return;
    }
  }
  // Resume takes mutex_ itself and absl::Mutex is not reentrant, so the lock scope above must end
  // first. If Stop or another Resume runs in that gap, this Resume returns an error, which is only
  // logged.
  absl::Status status = Resume();
  if (!status.ok()) {
    LOG(ERROR) << "Failed to resume ZARN after snooze: " << status;
  }
}

// ---------------------------------------------------------------------------
// Platform operations

absl::Status Reconnector::SetNetwork(std::optional<NetworkInfo> network) {
  absl::MutexLock lock(&mutex_);
  // Unlike session events, this platform call receives an error after Stop.
  if (IgnoredAfterStopLocked("SetNetwork")) {
    return absl::FailedPreconditionError("Reconnector is stopped.");
  }
  network_was_set_.store(true);
  active_network_ = std::move(network);
  LOG(INFO) << "Resetting failure counters";
  // Any network change, including a change to none, restarts the back-off at exponent 0. The next
  // delay is therefore the plain initial delay.
  successive_control_plane_failures_ = 0;
  successive_data_plane_failures_ = 0;

  // While snoozed only the network is recorded; Resume later starts its session with it.
  if (state_ == State::kSnoozed) {
    LOG(INFO) << "ZARN is snoozed. Will only set active_network_info.";
    return absl::OkStatus();
  }
  if (active_network_.has_value()) {
    // kPaused is set only by the no-network branch below, so this is the return of a network.
    if (state_ == State::kPaused) {
      LOG(INFO) << "Session is in Paused state, unpausing it";
      // Leaving kPaused goes through a reconnect wait of the initial delay, because the streaks
      // were just zeroed. The session is not established at once.
      StartReconnectionLocked();
      return absl::OkStatus();
    }
    // A missing session or a null one leaves nothing to update and returns OK. Otherwise the
    // running session switches networks in place, and its status is returned.
    std::optional<Session*> session = session_manager_->session();
    if (session.has_value() && *session != nullptr) {
      return (*session)->SetNetwork(active_network_);
    }
    return absl::OkStatus();
  }
  LOG(INFO) << "Entering Airplane mode or no network is available";
  // With no network the session ends, every timer stops, and the state stays kPaused until a
  // network arrives.
  TerminateSessionLocked(absl::InternalError("No network"),
                         /*force_fail_open=*/false);
  CancelAllTimersLocked();
  SetStateLocked(State::kPaused);
  return absl::OkStatus();
}

void Reconnector::ForceReconnect() {
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("ForceReconnect")) return;
  if (state_ != State::kConnected) {
    LOG(INFO) << "Not forcing reconnect, because datapath is not connected.";
    return;
  }
  LOG(INFO) << "Forcing reconnection.";
  TerminateSessionLocked(absl::OkStatus(), /*force_fail_open=*/false);
  // The platform sees Disconnected, then WaitingToReconnect with a zero delay, then Connecting
  // from EstablishSessionLocked. No reconnect timer runs, and the streaks are untouched.
  SetStateLocked(State::kWaitingToReconnect);
  ReconnectionStatus reconnection = BuildReconnectionStatusLocked();
  reconnection.mutable_time_to_reconnect()->set_seconds(0);
  reconnection.mutable_time_to_reconnect()->set_nanos(0);
  PostNotificationLocked(
      [reconnection](TundraNotificationInterface* notification) {
        notification->WaitingToReconnect(reconnection);
      });
  EstablishSessionLocked();
}

absl::Status Reconnector::Snooze(absl::Duration duration) {
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("Snooze")) {
    return absl::FailedPreconditionError("Reconnector is stopped.");
  }
  // Checked before anything is torn down, so a refused snooze leaves the session running.
  if (state_ == State::kPermanentFailure) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Tundra is in state ", StateName(state_), ". Refusing to snooze."));
  }
  // Forced open: a snoozed device is meant to reach the network directly.
  TerminateSessionLocked(absl::OkStatus(), /*force_fail_open=*/true);
  CancelAllTimersLocked();
  SetStateLocked(State::kSnoozed);

  // The end time comes from the injected clock; ExtendSnooze adds to it.
  snooze_end_time_ = clock_->Now() + duration;
  SnoozeStatus snooze;
  absl::Status status =
      utils::ToProtoTime(snooze_end_time_, snooze.mutable_snooze_end_time());
  if (!status.ok()) return status;
  PostNotificationLocked([snooze](TundraNotificationInterface* notification) {
    notification->Snoozed(snooze);
  });
  // Every timer was cancelled above, so the running check in StartSnoozeTimerLocked passes.
  return StartSnoozeTimerLocked(duration);
}

absl::Status Reconnector::Resume() {
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("Resume")) {
    return absl::FailedPreconditionError("Reconnector is stopped.");
  }
  // This runs before the kSnoozed check, and its failure is only logged; Resume continues either
  // way.
  absl::Status recreated = tunnel_manager_->RecreateTunnelIfNeeded();
  if (!recreated.ok()) {
    LOG(ERROR) << "Failed to recreate tunnel to block traffic for safe "
                  "disconnect.";
  }
  // The timer is cancelled in any state. When called from SnoozeTimerExpired, its expiry has
  // already been claimed.
  snooze_timer_.Cancel();
  if (state_ != State::kSnoozed) {
    return absl::FailedPreconditionError(
        "Cannot resume ZARN because it is not snoozed.");
  }
  ResumeStatus resume;
  // This reports the network last recorded by SetNetwork, possibly during the snooze.
  resume.set_has_available_networks(active_network_.has_value());
  resume.set_is_blocking_traffic(tunnel_manager_->IsTunnelActive());
  PostNotificationLocked([resume](TundraNotificationInterface* notification) {
    notification->Resumed(resume);
  });
  // The new session starts with the streaks as they were before the snooze.
  EstablishSessionLocked();
  return absl::OkStatus();
}

absl::Status Reconnector::ExtendSnooze(absl::Duration extra) {
  absl::MutexLock lock(&mutex_);
  if (IgnoredAfterStopLocked("ExtendSnooze")) {
    return absl::FailedPreconditionError("Reconnector is stopped.");
  }
  if (state_ != State::kSnoozed) {
    return absl::FailedPreconditionError(
        "Unable to extend snooze duration since Tundra is not Snoozed.");
  }
  // Example: with the end 10 minutes away, extra of -15 min puts new_end 5 minutes in the past and
  // is refused. Extra of +5 min gives a remaining time of 15 minutes. A negative extra that still
  // ends in the future shortens the snooze.
  const absl::Time new_end = snooze_end_time_ + extra;
  const absl::Time now = clock_->Now();
  // new_end equal to now passes and asks for a zero-length timer.
  if (new_end < now) {
    return absl::FailedPreconditionError(
        "New snooze duration would already be expired.");
  }
  const absl::Duration remaining = new_end - now;
  snooze_end_time_ = new_end;
  // Cancelling first lets StartSnoozeTimerLocked's running check pass, and the old timer's
  // in-flight expiry then fails Claim.
  snooze_timer_.Cancel();

  SnoozeStatus snooze;
  absl::Status status =
      utils::ToProtoTime(new_end, snooze.mutable_snooze_end_time());
  if (!status.ok()) return status;
  PostNotificationLocked([snooze](TundraNotificationInterface* notification) {
    notification->Snoozed(snooze);
  });
  return StartSnoozeTimerLocked(remaining);
}

void Reconnector::SetSimulatedNetworkFailure(bool simulated) {
  LOG(WARNING) << "Setting simulated network failure to "
               << (simulated ? "true" : "false");
  // Unlike Snooze, this does not force the tunnel open, starts no snooze timer and posts no
  // Snoozed. The state stays kSnoozed until Resume.
  if (simulated) {
    absl::MutexLock lock(&mutex_);
    if (IgnoredAfterStopLocked("SetSimulatedNetworkFailure")) return;
    TerminateSessionLocked(absl::InternalError("Simulated network failure"),
                           /*force_fail_open=*/false);
    CancelAllTimersLocked();
    SetStateLocked(State::kSnoozed);
    return;
  }
  // Called without mutex_ held, because Resume takes it. When not snoozed, Resume returns
  // FailedPrecondition, which is only logged.
  absl::Status status = Resume();
  if (!status.ok()) LOG(ERROR) << status;
}

// ---------------------------------------------------------------------------
// Diagnostics

void Reconnector::GetDebugInfo(ReconnectorDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  // No stopped_ check here, so debug info stays readable after Stop.
  debug_info->set_state(std::string(StateName(state_)));
  debug_info->set_session_restart_counter(session_restart_counter_.load());
  // Example: 3 successive failures are reported as 8, the current back-off multiplier.
  debug_info->set_successive_control_plane_failures(
      SaturatedPowerOfTwo(successive_control_plane_failures_));
  debug_info->set_successive_data_plane_failures(
      SaturatedPowerOfTwo(successive_data_plane_failures_));
}

void Reconnector::CollectTelemetry(TundraTelemetry* telemetry) {
  absl::MutexLock lock(&mutex_);
  // Each counter is read and zeroed under one lock, so no failure counted between the read and the
  // reset is lost.
  telemetry->set_control_plane_failures(control_plane_failures_);
  telemetry->set_data_plane_failures(data_plane_failures_);
  telemetry->set_session_restarts(session_restarts_);
  control_plane_failures_ = 0;
  data_plane_failures_ = 0;
  session_restarts_ = 0;
}

}  // namespace privacy::tundra
