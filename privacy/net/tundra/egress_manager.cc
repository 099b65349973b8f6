/*
 * Runs the add-egress exchange for one session. A request combines the config's API key and
 * metadata flag with the caller's parameters, goes out through an HTTP client bound to the
 * manager's own looper, and notes its send time. The answer comes back on that looper into
 * DecodeAddEgressResponse, which records the latency, decodes the answer, updates the state and
 * saved details, and posts one event to the receiver's looper. All mutable state except the stop
 * flag sits behind one mutex. Posted closures capture only copies, so receivers never run under
 * that mutex.
 */
#include "privacy/net/tundra/egress_manager.h"

#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/tundra/strict_http_status.h"
#include "privacy/net/tundra/utils/time_util.h"

namespace privacy::tundra {
namespace {

// Latencies held between two telemetry collections.
constexpr size_t kMaxLatencies = 5;

}  // namespace

std::string EgressManagerStateName(EgressManager::State state) {
  switch (state) {
    case EgressManager::State::kInitialized:
      return "kInitialized";
    case EgressManager::State::kEgressSessionCreated:
      return "kEgressSessionCreated";
    case EgressManager::State::kEgressSessionError:
      return "kEgressSessionError";
  }
  return "";
}

EgressManager::EgressManager(const TundraConfig& config,
                             HttpFetcherInterface* http_fetcher)
    : config_(config),
      looper_("EgressManager Looper"),
      http_fetcher_(http_fetcher, &looper_) {
  CHECK(http_fetcher != nullptr) << "http_fetcher";
}

EgressManager::~EgressManager() {
  // Answers queued on the looper touch every member below: let them run while
  // everything still exists.
  looper_.Stop();
  looper_.Join();
  // This is only a log; destruction goes ahead whether or not Stop ran.
  if (!stopped_) {
    LOG(ERROR) << " Please call stop before deleting EgressManager";
  }
}

void EgressManager::RegisterNotificationHandler(
    NotificationInterface* notification,
    utils::LooperThread* notification_thread) {
  absl::MutexLock lock(&mutex_);
  notification_ = notification;
  notification_thread_ = notification_thread;
}

absl::Status EgressManager::GetEgressNodeForZarnIpSec(
    const AddEgressRequest::ZarnDataplaneRequestParams& params) {
  absl::MutexLock lock(&mutex_);
  // The API key is passed only when the config sets one.
  AddEgressRequest request(config_.has_api_key()
                               ? std::optional<std::string>(config_.api_key())
                               : std::nullopt,
                           config_.public_metadata_enabled());
  // Only one start time is kept, so a second request sent before the first answer restarts the
  // clock for whichever answer comes next.
  request_time_ = absl::Now();
  HttpRequest http_request = request.EncodeToProtoForZarn(params);
  http_request.set_url(config_.halvane_url());
  const bool is_rekey = params.is_rekey;
  http_fetcher_.PostJsonAsync(http_request,
                              [this, is_rekey](const HttpResponse& response) {
                                DecodeAddEgressResponse(is_rekey, response);
                              });
  return absl::OkStatus();
}

void EgressManager::Stop() {
  absl::MutexLock lock(&mutex_);
  LOG(INFO) << "Egress manager Stop";
  // The flag is set under the mutex so a decode already waiting for the lock sees it. CancelAsync
  // then makes the HTTP client drop answers still in flight.
  stopped_.exchange(true);
  http_fetcher_.CancelAsync();
}

absl::StatusOr<AddEgressResponse> EgressManager::GetEgressSessionDetails()
    const {
  absl::MutexLock lock(&mutex_);
  if (!egress_node_response_.has_value()) {
    return absl::NotFoundError("No Egress response found");
  }
  return *egress_node_response_;
}

uint32_t EgressManager::uplink_spi() const {
  absl::MutexLock lock(&mutex_);
  return uplink_spi_;
}

void EgressManager::DecodeAddEgressResponse(bool is_rekey,
                                            const HttpResponse& response) {
  absl::MutexLock lock(&mutex_);
  // Latency is taken before the stop check, so an answer after Stop still counts. For example,
  // with five latencies held, a sixth is logged and discarded until CollectTelemetry empties the
  // list.
  const absl::Duration latency = absl::Now() - request_time_;
  google::protobuf::Duration latency_proto;
  if (!utils::ToProtoDuration(latency, &latency_proto).ok()) {
    LOG(ERROR) << "Unable to calculate latency.";
  } else if (latencies_.size() >= kMaxLatencies) {
    LOG(ERROR) << "Max latency collection limit reached, not adding latency:"
               << latency;
  } else {
    latencies_.push_back(latency_proto);
  }
  // The reset ensures an answer with no newer request does not reuse this start time.
  request_time_ = absl::InfinitePast();
  LOG(INFO) << "Got AddEgressResponse";

  if (stopped_) {
    LOG(ERROR) << "EgressManager is already cancelled, don't update";
    return;
  }

  const int code = response.status().code();
  // Any code other than 200 fails, including 204 and a response with no status, which reads as
  // code 0.
  if (code != 200) {
    // The answer's body never enters the message: it may hold the service's
    // internals.
    latest_status_ = GetStatusForHttpStatusStrict(
        code, absl::StrCat("AddEgressRequest failed with code ", code,
                           ": Content obfuscated"));
    SetState(State::kEgressSessionError);
    return;
  }

  absl::StatusOr<AddEgressResponse> decoded =
      AddEgressResponse::FromProto(response);
  // The status is set before the check, so a later good answer also clears an earlier failure from
  // the debug info.
  latest_status_ = decoded.status();
  if (!decoded.ok()) {
    SetState(State::kEgressSessionError);
    LOG(ERROR) << "Error decoding AddEgressResponse";
    return;
  }
  if (egress_node_response_.has_value()) {
    LOG(INFO) << "Overwriting AddEgressResponse";
  }
  // The answer is stored before any details are saved. A rekey answer, or one whose details fail
  // to save, therefore still replaces the held response.
  egress_node_response_ = *std::move(decoded);
  // Entering kEgressSessionCreated posts nothing from SetState; the available event is posted
  // below, after the save.
  SetState(State::kEgressSessionCreated);
  // Only non-rekey answers save details. A failed save is only logged, so the state stays Created
  // and the event is still posted.
  if (!is_rekey) {
    if (absl::Status status = SaveEgressDetails(*egress_node_response_);
        !status.ok()) {
      LOG(ERROR) << "Saving egress details failed with status " << status;
    }
  }
  if (notification_ != nullptr) {
    // The pointer is copied out so the posted closure never reads guarded members once the mutex
    // is released.
    NotificationInterface* notification = notification_;
    notification_thread_->Post([notification, is_rekey]() {
      notification->EgressAvailable(is_rekey);
    });
  }
}

absl::Status EgressManager::SaveEgressDetails(
    const AddEgressResponse& response) {
  // IKE sessions return before the dataplane is read, so uplink_spi_ keeps its earlier value.
  if (config_.datapath_protocol() == TundraConfig::IKE) {
    return absl::OkStatus();
  }
  absl::StatusOr<privacy::zarn::ZarnDataplaneResponse> dataplane =
      response.zarn_dataplane_response();
  if (!dataplane.ok()) return dataplane.status();
  // Zero is rejected and leaves uplink_spi_ unchanged. kUnsetUplinkSpi therefore survives a first
  // answer with SPI 0, and the next non-rekey answer can still set it.
  if (dataplane->uplink_spi() == 0) {
    return absl::InvalidArgumentError(
        "ZARN dataplane response missing uplink SPI.");
  }
  uplink_spi_ = dataplane->uplink_spi();
  return absl::OkStatus();
}

void EgressManager::SetState(State state) {
  LOG(INFO) << "Transitioning from " << EgressManagerStateName(state_) << " to "
            << EgressManagerStateName(state);
  state_ = state;
  // Without a receiver, every transition is logged as an error, success included, and nothing is
  // posted.
  if (notification_ == nullptr) {
    LOG(ERROR) << "Notification is null to notify state change event";
    return;
  }
  if (state == State::kEgressSessionError) {
    NotificationInterface* notification = notification_;
    // latest_status_ is copied into the closure, so the receiver sees this failure's status even
    // if a later answer changes the field.
    notification_thread_->Post([notification, status = latest_status_]() {
      notification->EgressUnavailable(status);
    });
  }
}

void EgressManager::CollectTelemetry(TundraTelemetry* telemetry) {
  absl::MutexLock lock(&mutex_);
  for (const google::protobuf::Duration& latency : latencies_) {
    *telemetry->add_egress_latency() = latency;
  }
  // Clearing the list makes room for up to five new latencies after each collection.
  latencies_.clear();
}

void EgressManager::GetDebugInfo(EgressDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  // Unlike CollectTelemetry, this leaves latencies_ in place. It appends the latencies to whatever
  // debug_info already holds.
  debug_info->set_state(EgressManagerStateName(state_));
  debug_info->set_status(latest_status_.ok() ? "OK"
                                             : latest_status_.ToString());
  for (const google::protobuf::Duration& latency : latencies_) {
    *debug_info->add_latency() = latency;
  }
}

}  // namespace privacy::tundra
