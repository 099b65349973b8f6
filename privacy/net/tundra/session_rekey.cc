// The session's rekey, the data path's MTU requests and the path-info update.

#include <nlohmann/json.hpp>
#include <string>

#include "absl/log/log.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/tundra/json_keys.h"
#include "privacy/net/tundra/session.h"
#include "privacy/net/tundra/strict_http_status.h"
#include "privacy/net/tundra/utils/json_util.h"

namespace privacy::tundra {

// Builds the JSON body for the path-info update. nlohmann::json keeps object keys sorted, so the
// members always appear in name order. The two byte fields are Base64-encoded. Members set in the
// proto but not named here, such as the deprecated mtu exercised in the tests, are left out.
std::string ProtoToJsonString(
    const privacy::zarn::UpdatePathInfoRequest& request) {
  nlohmann::json json = nlohmann::json::object();
  json[JsonKeys::kSessionId] = request.session_id();
  json[JsonKeys::kUplinkMtu] = request.uplink_mtu();
  json[JsonKeys::kDownlinkMtu] = request.downlink_mtu();
  json[JsonKeys::kVerificationKey] =
      absl::Base64Escape(request.verification_key());
  json[JsonKeys::kMtuUpdateSignature] =
      absl::Base64Escape(request.mtu_update_signature());
  json[JsonKeys::kApnType] = request.apn_type();
  json[JsonKeys::kControlPlaneSockAddr] = request.control_plane_sock_addr();
  return utils::JsonToString(json);
}

// Must be called with mutex_ held. Cancelling first means re-arming replaces the pending
// FetchCounters expiry instead of adding a second one. A failed start is only logged, which leaves
// the session with no rekey check.
void Session::StartFetchCountersTimerLocked() {
  fetch_counters_timer_.Cancel();
  LOG(INFO) << "Starting FetchCounters timer.";
  if (!StartTimerLocked(fetch_counters_timer_, kFetchCountersInterval,
                        &Session::FetchCounters, "FetchCounters")
           .ok()) {
    LOG(ERROR) << "Cannot StartTimer for fetch counters";
  }
}

// Timer callback. Claim rejects an expiry that is not the slot's current one, so a callback left
// over from a cancelled or replaced timer returns without doing anything.
void Session::FetchCounters(TimerSlot::Expiry expiry) {
  absl::MutexLock lock(&mutex_);
  if (stopped_.load() || !fetch_counters_timer_.Claim(expiry)) {
    LOG(INFO) << "Fetch timer is already cancelled";
    return;
  }
  LOG(INFO) << "Fetching counters";
  // Whole seconds only: the service counts its key lifetimes that way.
  const absl::Duration limit =
      config_.has_rekey_duration()
          ? absl::Seconds(config_.rekey_duration().seconds())
          : kDefaultRekeyDuration;
  // The comparison is strict. With a rekey_duration of 600.5 s the limit is 600 s: a check 600 s
  // after the last rekey does nothing, and the next check at 900 s starts a rekey.
  if (clock_->Now() - last_rekey_time_ > limit) {
    LOG(INFO) << "Starting Rekey procedures";
    RekeyLocked();
  }
  // Re-armed on every pass, including after a rekey attempt that set an error state, so the check
  // keeps repeating until the session stops.
  StartFetchCountersTimerLocked();
}

// A rekey is only started from kConnected. In any other state, including a session that has
// already failed, it sets kSessionError again with FailedPrecondition, and the reconnector hears
// about the failure one more time.
void Session::RekeyLocked() {
  if (state_ != State::kConnected) {
    SetStateLocked(State::kSessionError,
                   absl::FailedPreconditionError(
                       "Session is not in connected state for rekey"));
    return;
  }
  provision_->Rekey();
}

// Unlocked entry point. It takes mutex_ and skips the rekey once the session is stopped.
void Session::DoRekey() {
  absl::MutexLock lock(&mutex_);
  if (stopped_.load()) return;
  RekeyLocked();
}

// Runs after the egress answers the rekey. It moves the new transform parameters into the running
// data path. last_rekey_time_ and the success counter only advance when both steps work, so after
// a failure the next FetchCounters pass measures from the previous rekey.
void Session::RekeyDatapathLocked() {
  LOG(INFO) << "Successful response from egress for rekey";
  absl::StatusOr<TransformParams> params = provision_->GetTransformParams();
  if (!params.ok()) {
    SetStateLocked(State::kSessionError, params.status());
    return;
  }
  absl::Status status = datapath_->SetKeyMaterials(*params);
  if (!status.ok()) {
    SetStateLocked(State::kSessionError, status);
    return;
  }
  LOG(INFO) << "Rekey is successful";
  last_rekey_time_ = clock_->Now();
  successful_rekeys_.fetch_add(1);
}

// Unlike the downlink path, this also returns when there is no data path.
void Session::DoUplinkMtuUpdate(int uplink_mtu, int tunnel_mtu) {
  absl::MutexLock lock(&mutex_);
  if (stopped_.load() || datapath_ == nullptr) return;
  // A new tunnel MTU rebuilds the tunnel. PrepareForTunnelSwitch comes before the tunnel is
  // replaced and SwitchTunnel only after it succeeded. If the update fails, the data path is
  // stopped and the session enters kSessionError. A session that never got a network has no
  // tunnel, so this fails with "No active tunnel to update.".
  if (tunnel_mtu != tunnel_mtu_) {
    LOG(INFO) << "Updating tunnel MTU from " << tunnel_mtu_ << " to "
              << tunnel_mtu;
    tunnel_mtu_ = tunnel_mtu;
    datapath_->PrepareForTunnelSwitch();
    absl::Status status = UpdateTunnelIfNeededLocked();
    if (!status.ok()) {
      LOG(ERROR) << "Tunnel creation for MTU update failed with status "
                 << status;
      datapath_->Stop();
      SetStateLocked(State::kSessionError, status);
      return;
    }
    datapath_->SwitchTunnel();
  }
  // The uplink MTU is only stored here and sends no request. The next downlink change carries it
  // to the service.
  if (uplink_mtu != uplink_mtu_) {
    LOG(INFO) << "Updating uplink MTU from " << uplink_mtu_ << " to "
              << uplink_mtu;
    uplink_mtu_ = uplink_mtu;
  }
}

void Session::DoDownlinkMtuUpdate(int downlink_mtu) {
  absl::MutexLock lock(&mutex_);
  if (stopped_.load()) return;
  // An unchanged value sends nothing. A send failure, such as the control-plane sockaddr not yet
  // being known, is only logged, and downlink_mtu_ keeps the new value anyway.
  if (downlink_mtu == downlink_mtu_) return;
  LOG(INFO) << "Updating downlink MTU from " << downlink_mtu_ << " to "
            << downlink_mtu;
  downlink_mtu_ = downlink_mtu;
  absl::Status status = SendUpdatePathInfoRequestLocked();
  if (!status.ok()) LOG(ERROR) << status;
}

// The session id is the uplink SPI. No verification key is set, so that member goes out as an
// empty string.
absl::Status Session::SendUpdatePathInfoRequestLocked() {
  privacy::zarn::UpdatePathInfoRequest request;
  request.set_session_id(uplink_spi_);
  request.set_uplink_mtu(uplink_mtu_);
  request.set_downlink_mtu(downlink_mtu_);
  request.set_apn_type(provision_->GetApnType());
  absl::StatusOr<std::string> control_plane_sockaddr =
      provision_->GetControlPlaneSockaddr();
  if (!control_plane_sockaddr.ok()) return control_plane_sockaddr.status();
  request.set_control_plane_sock_addr(*control_plane_sockaddr);

  // The signed text joins the three numbers with semicolons. For SPI 7, uplink 1400 and downlink
  // 1280 it reads "path_info;7;1400;1280".
  const std::string signed_text =
      absl::StrCat("path_info;", request.session_id(), ";",
                   request.uplink_mtu(), ";", request.downlink_mtu());
  absl::StatusOr<std::string> signature =
      provision_->GenerateSignature(signed_text);
  if (!signature.ok()) return signature.status();
  request.set_mtu_update_signature(*signature);

  HttpRequest http_request;
  http_request.set_url(config_.update_path_info_url());
  http_request.set_json_body(ProtoToJsonString(request));
  if (config_.has_api_key()) {
    (*http_request.mutable_headers())[kApiKeyHeader] = config_.api_key();
  }
  // The callback holds a copy of guard_ rather than the session pointer and reaches the session
  // only through guard->Run.
  http_fetcher_.PostJsonAsync(
      http_request, [guard = guard_](const HttpResponse& response) {
        guard->Run([&](Session* session) {
          session->HandleUpdatePathInfoResponse(response);
        });
      });
  return absl::OkStatus();
}

// Called from the fetcher's callback, not under mutex_. It takes the lock only on the failure
// path.
void Session::HandleUpdatePathInfoResponse(const HttpResponse& response) {
  if (response.status().code() == 200) {
    LOG(INFO) << "Updating path info completed successfully.";
    return;
  }
  // Only 200 counts: another 2xx code is a failure too.
  absl::Status status = GetStatusForHttpStatusStrict(
      response.status().code(), response.status().message());
  // A failure that arrives after the session stopped is dropped and not turned into an error
  // state.
  absl::MutexLock lock(&mutex_);
  if (stopped_.load()) return;
  SetStateLocked(State::kSessionError, status);
}

}  // namespace privacy::tundra
