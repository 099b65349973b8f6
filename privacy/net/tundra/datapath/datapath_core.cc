/*
 * Runs a data path's transports for the session. SwitchNetwork, SetKeyMaterials, better-path
 * offers and retries each make a transport through the factory, open it and make it current.
 * Transport reports, connecting-deadline expiries and health-check results then either fail the
 * data path or announce it established. All state sits under mutex_, but opening and starting run
 * outside it, and epoch_ ties each opening to the state it was made in, so anything that ends or
 * replaces the transport meanwhile makes CommitLocked drop it. Reports carry their transport's
 * generation and count only while it is current.
 */
#include "privacy/net/tundra/datapath/datapath_core.h"

#include <memory>
#include <optional>
#include <utility>

#include "absl/log/log.h"
#include "privacy/net/tundra/utils/status.h"

namespace privacy::tundra::datapath {

using ::privacy::tundra::utils::LogAndReturn;

// starter_ reads the stored options_, since the parameter has already been moved into it, and
// falls back to own_starter_. The health-check callbacks are called with mutex_ held, so they use
// the Locked helpers, and a successful probe schedules the next one unless the data path stopped.
// A report looper of its own exists only when a name is given.
DatapathCore::DatapathCore(const TundraConfig& config,
                           utils::LooperThread* session_looper,
                           TransportFactory* factory,
                           std::function<absl::Status()> check_connection,
                           TimerManager* timer_manager,
                           DatapathCoreOptions options)
    : session_looper_(session_looper),
      factory_(factory),
      options_(std::move(options)),
      starter_(options_.starter != nullptr ? options_.starter : &own_starter_),
      connecting_deadline_(timer_manager),
      health_check_(config, timer_manager, &mutex_,
                    {.check_connection = std::move(check_connection),
                     .on_failure_locked =
                         [this](const absl::Status& status) {
                           mutex_.AssertHeld();
                           FailLocked(status, /*permanently=*/false);
                         },
                     .on_success_locked =
                         [this] {
                           mutex_.AssertHeld();
                           if (!stopped_) StartHealthCheckLocked();
                         }}),
      own_report_looper_(options_.report_looper_name.empty()
                             ? nullptr
                             : std::make_unique<utils::LooperThread>(
                                   options_.report_looper_name)) {}

DatapathCore::~DatapathCore() {
  // Invalidated first, so a deadline or health-check expiry already on its way finds no core
  // rather than one being destroyed.
  guard_->Invalidate();
  // A probe still queued runs (and finds itself cancelled, or reports) while
  // everything it touches exists.
  health_check_.StopLooper();
  {
    // stopped_ is set under the lock, so a starter task still waiting to commit drops its
    // transport.
    absl::MutexLock lock(&mutex_);
    // The session stops the data path before deleting it; should it not have,
    // no transport may outlive the core, and a start in progress must end.
    stopped_ = true;
    health_check_.Cancel();
    connecting_deadline_.Cancel();
    EndTransportLocked(TransportEnding::kDatapathStopped);
  }
  // Joined outside the lock: starter tasks take mutex_ themselves, so joining while holding it
  // could wait forever.
  starter_->Join();
  // The report looper goes last, after every transport that was handed it has been stopped.
  if (own_report_looper_ != nullptr) {
    own_report_looper_->Stop();
    own_report_looper_->Join();
  }
}

void DatapathCore::RegisterSession(SessionReceiver* session) {
  absl::MutexLock lock(&mutex_);
  session_ = session;
}

absl::Status DatapathCore::Start(const TransformParams& params) {
  absl::MutexLock lock(&mutex_);
  // Only stores the keys, and always returns OK; no transport exists until SwitchNetwork uses
  // them.
  key_material_.Set(params);
  return absl::OkStatus();
}

absl::Status DatapathCore::SwitchNetwork(uint32_t uplink_spi,
                                         const Endpoint& endpoint,
                                         std::optional<NetworkInfo> network) {
  LOG(INFO) << "Switching network";
  if (!network.has_value()) {
    return LogAndReturn(absl::InvalidArgumentError("network_info is unset"));
  }
  // Both checks run before the lock, so a refused switch leaves the running transport alone.
  if (absl::Status tunnel = factory_->CheckTunnel(); !tunnel.ok()) {
    return LogAndReturn(tunnel);
  }
  absl::StatusOr<Opening> opening;
  {
    absl::MutexLock lock(&mutex_);
    // From here on the old transport is gone even if the switch fails below. Endpoint and network
    // are kept either way, but uplink_spi_ is kept only once key material is known to exist.
    ShutdownLocked();
    stopped_ = false;
    endpoint_ = endpoint;
    network_ = *std::move(network);
    if (key_material_.get() == nullptr) {
      return LogAndReturn(absl::Status(options_.missing_key_material_code,
                                       "key_material_ is null"));
    }
    uplink_spi_ = uplink_spi;
    // Open runs after the lock is released; a Stop, switch or rekey arriving meanwhile gives
    // CommitLocked a newer epoch, and this transport is dropped.
    opening = MakeOpeningLocked(TransportReason::kSwitch, nullptr);
    if (!opening.ok()) return opening.status();
  }
  return OpenHere(*std::move(opening));
}

absl::Status DatapathCore::SetKeyMaterials(const TransformParams& params) {
  absl::StatusOr<Opening> opening;
  {
    absl::MutexLock lock(&mutex_);
    key_material_.Set(params);
    // The next switch makes its transport with these keys.
    if (stopped_) return absl::OkStatus();
    // MakeOpeningLocked dereferences all three, so a rekey before the first switch is refused
    // here.
    if (!uplink_spi_.has_value() || !endpoint_.has_value() ||
        !network_.has_value()) {
      return LogAndReturn(absl::FailedPreconditionError(
          "cannot start a packet forwarder before SwitchNetwork"));
    }
    // The running transport keeps carrying traffic until the new one opens; only a successful open
    // replaces it.
    opening = MakeOpeningLocked(TransportReason::kRekey, nullptr);
    if (!opening.ok()) return opening.status();
  }
  return OpenHere(*std::move(opening));
}

void DatapathCore::Stop() {
  {
    absl::MutexLock lock(&mutex_);
    stopped_ = true;
    health_check_.Cancel();
    connecting_deadline_.Cancel();
    // After a restart, the next connection is a first one again and gets its retry.
    connecting_deadline_.ResetCount();
    const bool had_transport = transports_.current() != nullptr;
    if (!had_transport) {
      LOG(INFO) << "packet_forwarder_ is null when datapath.Stop() is called";
    }
    EndTransportLocked(TransportEnding::kDatapathStopped);
    // The factory learns whether a transport was running when the stop came.
    factory_->DatapathStopped(had_transport);
  }
  // Stopped outside the lock, since a queued probe reports under mutex_.
  health_check_.StopLooper();
}

void DatapathCore::GetDebugInfo(DatapathDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  if (Transport* transport = transports_.current(); transport != nullptr) {
    transport->GetDebugInfo(debug_info);
  }
}

void DatapathCore::FailCurrent(const absl::Status& status, bool permanently) {
  absl::MutexLock lock(&mutex_);
  FailLocked(status, permanently);
}

void DatapathCore::ConnectedCurrent() {
  absl::MutexLock lock(&mutex_);
  // A connected report after Stop is ignored, so the session hears nothing more.
  if (stopped_) return;
  ConnectedLocked();
}

void DatapathCore::BetterPathCurrent(std::unique_ptr<OfferedPath> path) {
  std::optional<Opening> opening;
  {
    absl::MutexLock lock(&mutex_);
    opening = BetterPathLocked(std::move(path));
  }
  if (opening.has_value()) OpenOnStarter(*std::move(opening));
}

void DatapathCore::TransportFailed(uint64_t generation,
                                   const absl::Status& status,
                                   bool permanently) {
  absl::MutexLock lock(&mutex_);
  // The generation filters out reports from transports that were replaced or ended.
  if (!transports_.IsCurrentReport(
          generation, permanently ? "permanent failure" : "failure")) {
    return;
  }
  FailLocked(status, permanently);
}

void DatapathCore::TransportConnected(uint64_t generation) {
  absl::MutexLock lock(&mutex_);
  if (stopped_) return;
  if (!transports_.IsCurrentReport(generation, "connected report")) return;
  ConnectedLocked();
}

void DatapathCore::TransportOfferedBetterPath(
    uint64_t generation, std::unique_ptr<OfferedPath> path) {
  std::optional<Opening> opening;
  {
    absl::MutexLock lock(&mutex_);
    // The offered path of a replaced transport leads away from the current
    // connection.
    if (!stopped_ && !transports_.IsCurrentReport(generation, "better path")) {
      return;
    }
    opening = BetterPathLocked(std::move(path));
  }
  if (opening.has_value()) OpenOnStarter(*std::move(opening));
}

// ---------------------------------------------------------------------------
// Opening transports

absl::StatusOr<DatapathCore::Opening> DatapathCore::MakeOpeningLocked(
    TransportReason reason, std::unique_ptr<OfferedPath> offered_path) {
  // Each transport gets a new generation, which its reports carry. Callers must have uplink_spi_,
  // key material, endpoint_ and network_ set, since all four are dereferenced; epoch_ is bumped
  // only when the factory succeeds.
  const uint64_t generation = transports_.Next();
  absl::StatusOr<std::shared_ptr<Transport>> transport =
      factory_->MakeTransport({.reason = reason,
                               .uplink_spi = *uplink_spi_,
                               .key_material = *key_material_.get(),
                               .endpoint = *endpoint_,
                               .network = *network_,
                               .offered_path = std::move(offered_path),
                               .report_looper = report_looper(),
                               .events = this,
                               .generation = generation});
  if (!transport.ok()) return transport.status();
  transports_.Keep(generation, *transport);
  return Opening{.transport = *std::move(transport),
                 .generation = generation,
                 .epoch = ++epoch_,
                 .reason = reason};
}

absl::Status DatapathCore::OpenHere(Opening opening) {
  // Open runs on the caller's thread without the lock. A failed open comes back to the caller
  // through failure, and the start runs on the starter.
  const absl::Status opened = opening.transport->Open();
  absl::Status failure;
  bool start;
  {
    absl::MutexLock lock(&mutex_);
    start = CommitLocked(opening, opened, &failure);
  }
  if (start) {
    // The starter joins its threads before the core goes.
    starter_->Run([this, opening] { StartTransport(opening); });
  }
  return failure;
}

void DatapathCore::OpenOnStarter(Opening opening) {
  starter_->Run([this, opening] {
    // Here both the open and the start run on the starter thread. With no caller to tell, a failed
    // open fails the data path, except a silent retry, which is only logged.
    const absl::Status opened = opening.transport->Open();
    bool start;
    {
      absl::MutexLock lock(&mutex_);
      start = CommitLocked(opening, opened, nullptr);
    }
    if (start) StartTransport(opening);
  });
}

bool DatapathCore::CommitLocked(const Opening& opening,
                                const absl::Status& opened,
                                absl::Status* failure) {
  // Checked before the open result, so a superseded transport that also failed to open reports
  // nothing. For example, a switch takes epoch 5 and a rekey takes 6 before the switch's Open
  // returns; the switch's commit sees 5 != 6 and stops its transport.
  if (opening.epoch != epoch_ || stopped_) {
    // A Stop, a newer switch or rekey, or a shutdown came meanwhile: this
    // transport never runs. Nothing was started, so it reports nothing.
    LOG(INFO) << "Dropping packet forwarder #" << opening.generation
              << ", superseded while it was being opened.";
    opening.transport->Stop(TransportEnding::kShutdown);
    return false;
  }
  if (!opened.ok()) {
    opening.transport->Stop(TransportEnding::kShutdown);
    if (failure != nullptr) {
      // The caller hears it; the running transport (a rekey's) goes on.
      *failure = opened;
    } else if (opening.reason == TransportReason::kRetry &&
               options_.connecting_retry == ConnectingRetry::kSilently) {
      LOG(ERROR) << opened;
    } else {
      FailLocked(opened, /*permanently=*/false);
    }
    return false;
  }
  // Only a committed transport replaces the running one, which is stopped as replaced;
  // current_connected_ starts out false for the newcomer.
  if (Transport* running = transports_.current(); running != nullptr) {
    running->Stop(TransportEnding::kReplaced);
  }
  transports_.MakeCurrent(opening.generation);
  current_connected_ = false;
  return true;
}

void DatapathCore::StartTransport(const Opening& opening) {
  Started(opening, opening.transport->Start());
}

void DatapathCore::Started(const Opening& opening, const absl::Status& status) {
  absl::MutexLock lock(&mutex_);
  // Replaced, shut down or stopped meanwhile, by whoever stopped it.
  if (!transports_.is_current(opening.generation)) return;
  if (!status.ok()) {
    FailLocked(status, /*permanently=*/false);
    return;
  }
  // Traffic can show before Start returns (its report runs on another
  // thread): a connected transport needs no deadline, but counts as a
  // connection, or the next one would wrongly get the first one's second
  // chance.
  if (current_connected_) {
    connecting_deadline_.CountConnectedWithoutDeadline();
    return;
  }
  // A silent retry runs without a deadline of its own.
  if (opening.reason == TransportReason::kRetry &&
      options_.connecting_retry == ConnectingRetry::kSilently) {
    return;
  }
  StartConnectingDeadlineLocked();
}

// ---------------------------------------------------------------------------
// Ending transports and reporting

void DatapathCore::EndTransportLocked(TransportEnding ending) {
  // Bumping the epoch makes any opening still on its way drop its transport at commit.
  ++epoch_;
  if (Transport* running = transports_.current(); running != nullptr) {
    running->Stop(ending);
  }
  transports_.ClearCurrent();
}

void DatapathCore::ShutdownLocked() {
  connecting_deadline_.Cancel();
  health_check_.Cancel();
  EndTransportLocked(TransportEnding::kShutdown);
}

void DatapathCore::FailLocked(const absl::Status& status, bool permanently) {
  // The session hears nothing after Stop.
  if (stopped_) return;
  ShutdownLocked();
  // Cleared so that, with announce_established_once, the next connection is announced again.
  connected_ = false;
  PostFailureLocked(status, permanently);
}

void DatapathCore::ConnectedLocked() {
  current_connected_ = true;
  // exchange returns the previous value, so with announce_established_once only a change from
  // false to true announces. Connecting twice in a row gives one announcement; connect, fail,
  // connect gives two.
  if (!options_.announce_established_once || !connected_.exchange(true)) {
    PostEstablishedLocked();
  }
  // Every connected transport starts a new health-check period.
  if (health_check_.enabled()) StartHealthCheckLocked();
  connecting_deadline_.Cancel();
}

std::optional<DatapathCore::Opening> DatapathCore::BetterPathLocked(
    std::unique_ptr<OfferedPath> path) {
  if (stopped_) {
    // Moving to the offered path would start a transport nobody stops.
    LOG(INFO) << "Ignoring a better path offered after the datapath stopped.";
    return std::nullopt;
  }
  // The offered path leads to the same egress over the same tunnel: the
  // settings stay as they are.
  absl::StatusOr<Opening> opening =
      MakeOpeningLocked(TransportReason::kBetterPath, std::move(path));
  if (!opening.ok()) {
    // FailLocked has already ended the running transport, so a factory failure for the offered
    // path leaves the data path without one.
    FailLocked(opening.status(), /*permanently=*/false);
    return std::nullopt;
  }
  return *std::move(opening);
}

void DatapathCore::StartConnectingDeadlineLocked() {
  // The timer callback holds the shared guard, not this, so an expiry after the core is gone does
  // nothing.
  connecting_deadline_.Start([guard = guard_](TimerSlot::Expiry expiry) {
    guard->Run(
        [&](DatapathCore* core) { core->ConnectingDeadlineExpired(expiry); });
  });
}

void DatapathCore::ConnectingDeadlineExpired(TimerSlot::Expiry expiry) {
  std::optional<Opening> retry;
  {
    absl::MutexLock lock(&mutex_);
    switch (connecting_deadline_.Claim(
        expiry,
        /*keep_id=*/options_.connecting_retry == ConnectingRetry::kSilently)) {
      case ConnectingDeadline::Expired::kStale:
        return;
      case ConnectingDeadline::Expired::kFail:
        FailLocked(absl::DeadlineExceededError(
                       "Timeout waiting for datapath to be connected."),
                   /*permanently=*/false);
        return;
      case ConnectingDeadline::Expired::kRetry:
        break;
    }
    LOG(INFO) << "Datapath connection timed out, recreating...";
    // The retry transport is made under the lock but opened on the starter, like a better path.
    absl::StatusOr<Opening> opening =
        MakeOpeningLocked(TransportReason::kRetry, nullptr);
    if (opening.ok()) {
      retry = *std::move(opening);
    } else if (options_.connecting_retry == ConnectingRetry::kSilently) {
      LOG(ERROR) << opening.status();
    } else {
      FailLocked(opening.status(), /*permanently=*/false);
    }
  }
  if (retry.has_value()) OpenOnStarter(*std::move(retry));
}

void DatapathCore::StartHealthCheckLocked() {
  health_check_.Start([guard = guard_](TimerSlot::Expiry expiry) {
    guard->Run(
        [&](DatapathCore* core) { core->health_check_.Expired(expiry); });
  });
}

void DatapathCore::PostEstablishedLocked() {
  // The notice is dropped when no session is registered. The session pointer is copied when the
  // notice is posted, and the call runs on the session looper, never under mutex_.
  if (session_ == nullptr) return;
  session_looper_->Post(
      [session = session_] { session->DatapathEstablished(); });
}

void DatapathCore::PostFailureLocked(const absl::Status& status,
                                     bool permanently) {
  if (session_ == nullptr) return;
  // Status and permanence are copied into the task, so the session gets them after mutex_ is
  // released.
  session_looper_->Post([session = session_, status, permanently] {
    if (permanently) {
      session->DatapathPermanentFailure(status);
    } else {
      session->DatapathFailed(status);
    }
  });
}

}  // namespace privacy::tundra::datapath
