/*
 * Provisions an egress session. Start creates session key material and starts authentication,
 * AuthSuccessful resolves the control-plane address and asks the egress manager for a node, and
 * EgressAvailable installs the egress's public value and nonce into the key material before
 * reporting success. The auth and egress manager callbacks are registered against this object's
 * own looper, while every outcome, failure or success, is posted to the caller's notification
 * thread. One mutex guards the key material, the control-plane address and the stopped flag. Start
 * must succeed before Rekey, because Rekey signs the replacement key with the current one.
 */
#include "privacy/net/tundra/provision.h"

#include <utility>
#include <vector>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "absl/time/time.h"
#include "privacy/net/halvane/rpc/halvane.pb.h"
#include "privacy/net/tundra/utils/ip_range.h"
#include "privacy/net/tundra/utils/status.h"

namespace privacy::tundra {
namespace {

using ::privacy::zarn::ZarnDataplaneRequest_CryptoSuite;
using ::privacy::zarn::ZarnDataplaneRequest_DataplaneProtocol;

// The data-plane controller's control port.
constexpr int kControlPlanePort = 1849;

const char* TrueOrFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

// Takes ownership of auth and the egress manager but only borrows the fetcher, notification sink
// and notification thread, which must outlive this object.
Provision::Provision(const TundraConfig& config, std::unique_ptr<Auth> auth,
                     std::unique_ptr<EgressManager> egress_manager,
                     HttpFetcherInterface* http_fetcher,
                     NotificationInterface* notification,
                     utils::LooperThread* notification_thread)
    : config_(config),
      looper_("Provision Looper"),
      auth_(std::move(auth)),
      egress_manager_(std::move(egress_manager)),
      notification_(notification),
      notification_thread_(notification_thread),
      http_fetcher_(http_fetcher, notification_thread) {
  CHECK(auth_ != nullptr) << "auth";
  CHECK(egress_manager_ != nullptr) << "egress_manager";
  CHECK(notification_ != nullptr) << "notification";
  CHECK(notification_thread_ != nullptr) << "notification_thread";
  // Checks the raw argument, because the http_fetcher_ member has already been built around it by
  // this point.
  CHECK(http_fetcher != nullptr) << "http_fetcher";
  // Both collaborators report back through looper_, so their callbacks do not run on the caller's
  // thread or on the notification thread.
  auth_->RegisterNotificationHandler(this, &looper_);
  egress_manager_->RegisterNotificationHandler(this, &looper_);
}

Provision::~Provision() {
  // Notifications still queued call into this object: let them run first.
  looper_.Stop();
  looper_.Join();
  // The members then go in reverse order: the key material, the HTTP client,
  // the egress manager and the authentication.
}

// Copies the sink pointer so the posted task does not capture this. Callers may hold mutex_, and
// the listener runs later on the notification thread, outside that lock.
void Provision::FailWithStatus(absl::Status status, bool permanent) {
  NotificationInterface* notification = notification_;
  notification_thread_->Post(
      [notification, status = std::move(status), permanent]() {
        notification->ProvisioningFailure(status, permanent);
      });
}

void Provision::Start() {
  absl::MutexLock lock(&mutex_);
  LOG(INFO) << "Starting provisioning";
  // Dropping the old key first means that if Create fails, no stale key remains, and Rekey,
  // GetTransformParams and GenerateSignature then report it missing.
  key_material_.reset();
  absl::StatusOr<std::unique_ptr<crypto::SessionCrypto>> key_material =
      crypto::SessionCrypto::Create(config_);
  if (!key_material.ok()) {
    FailWithStatus(key_material.status(), /*permanent=*/false);
    return;
  }
  key_material_ = *std::move(key_material);
  // Authentication runs asynchronously and answers through AuthSuccessful or AuthFailure.
  auth_->Start(/*is_rekey=*/false);
}

void Provision::Stop() {
  absl::MutexLock lock(&mutex_);
  // Every callback checks this flag under mutex_, so once it is set, results that are still
  // arriving are dropped rather than reported.
  stopped_ = true;
  auth_->Stop();
  egress_manager_->Stop();
}

void Provision::Rekey() {
  absl::MutexLock lock(&mutex_);
  // A rekey needs the current key to sign its successor, so it cannot run before a successful
  // Start.
  if (key_material_ == nullptr) {
    FailWithStatus(absl::FailedPreconditionError("key_material_ is missing"),
                   /*permanent=*/false);
    return;
  }
  absl::StatusOr<std::unique_ptr<crypto::SessionCrypto>> key_material =
      crypto::SessionCrypto::Create(config_);
  if (!key_material.ok()) {
    FailWithStatus(key_material.status(), /*permanent=*/false);
    return;
  }
  // The egress accepts the new key only with the old key's signature of it.
  absl::StatusOr<std::string> signature = key_material_->GenerateSignature(
      (*key_material)->GetMyKeyMaterial().public_value);
  if (!signature.ok()) {
    FailWithStatus(signature.status(), /*permanent=*/false);
    return;
  }
  (*key_material)->SetSignature(*signature);
  // The swap happens only after creation and signing have both succeeded, so any failure above
  // leaves the old key in use.
  key_material_ = *std::move(key_material);
  auth_->Start(/*is_rekey=*/true);
}

void Provision::AuthSuccessful(bool is_rekey) {
  if (stopped_) return;
  LOG(INFO) << "Authentication successful, fetching egress node details. "
               "Rekey:"
            << TrueOrFalse(is_rekey);
  absl::MutexLock lock(&mutex_);
  // Stop sets the flag under this mutex, so a Stop that came since the look
  // above is seen here.
  if (stopped_) return;
  // Only these data paths can swap keys under a running egress; the others
  // are provisioned afresh.
  const bool rekeyable = config_.datapath_protocol() == TundraConfig::IPSEC ||
                         config_.datapath_protocol() == TundraConfig::BRIDGE;
  // For example, an IKE session that rekeys sends is_rekey false here. It then gets a full
  // request, including a fresh DNS lookup of the controller.
  ZarnDataplaneRequest(is_rekey && rekeyable);
}

void Provision::AuthFailure(const absl::Status& status) {
  absl::MutexLock lock(&mutex_);
  if (stopped_) return;
  LOG(ERROR) << "Authentication failed: " << status;
  // Only here is permanence judged from the status itself; every other failure path reports a
  // non-permanent failure.
  FailWithStatus(status, utils::IsPermanentError(status));
}

absl::Status Provision::ResolveControlPlane(
    const AuthAndSignResponse& auth_response) {
  std::string host;
  // Precedence is a non-empty override, then the hostname in the auth response, then the
  // configured address, then the default. Only the first one found is looked up; a DNS failure
  // does not fall through to the next.
  if (config_.has_forvik_hostname_override() &&
      !config_.forvik_hostname_override().empty()) {
    host = config_.forvik_hostname_override();
  } else if (!auth_response.forvik_controller_hostname().empty()) {
    host = auth_response.forvik_controller_hostname();
  } else if (config_.has_forvik_controller_address()) {
    host = config_.forvik_controller_address();
  } else {
    host = kDefaultForvikAddress;
  }
  LOG(INFO) << "Forvik hostname for DNS lookup: " << host;
  absl::StatusOr<std::string> address = http_fetcher_.LookupDns(host);
  if (!address.ok()) return address.status();
  absl::StatusOr<utils::IPRange> range = utils::IPRange::Parse(*address);
  if (!range.ok()) return range.status();
  // The resolved address is parsed as an IP range and joined with the fixed control port to form
  // the sockaddr that later requests reuse.
  control_plane_sockaddr_ = range->HostPortString(kControlPlanePort);
  return absl::OkStatus();
}

// Runs with mutex_ held, since its only caller, AuthSuccessful, takes the lock first.
void Provision::ZarnDataplaneRequest(bool is_rekey) {
  LOG(INFO) << "Doing ZARN dataplane request. Rekey:" << TrueOrFalse(is_rekey);
  const AuthAndSignResponse auth_response = auth_->auth_response();
  // A rekey keeps the controller that the session's first request resolved.
  if (!is_rekey) {
    if (absl::Status status = ResolveControlPlane(auth_response);
        !status.ok()) {
      FailWithStatus(status, /*permanent=*/false);
      return;
    }
  }
  LOG(INFO) << "Control plane sockaddr:" << control_plane_sockaddr_;
  // Checked after resolution, so a missing key still leaves the freshly resolved sockaddr stored.
  if (key_material_ == nullptr) {
    FailWithStatus(absl::FailedPreconditionError("key_material_ is missing"),
                   /*permanent=*/false);
    return;
  }

  AddEgressRequest::ZarnDataplaneRequestParams params;
  params.crypto = key_material_.get();
  params.control_plane_sockaddr = control_plane_sockaddr_;
  params.is_rekey = is_rekey;
  // Any other length, including an unset 0, selects AES-128-GCM.
  params.suite = config_.cipher_suite_key_length() == 256
                     ? privacy::zarn::ZarnDataplaneRequest::AES256_GCM
                     : privacy::zarn::ZarnDataplaneRequest::AES128_GCM;
  // Converts by numeric value, so the config's protocol enum and the request's enum must keep
  // matching numbers.
  params.dataplane_protocol =
      static_cast<ZarnDataplaneRequest_DataplaneProtocol>(
          config_.datapath_protocol());
  params.region_token_and_signature =
      auth_response.region_token_and_signature();
  params.apn_type = auth_response.apn_type();
  params.dynamic_mtu_enabled = config_.dynamic_mtu_enabled();

  if (config_.enable_blind_signing()) {
    if (absl::Status status = AddBlindSigningParams(auth_response, &params);
        !status.ok()) {
      FailWithStatus(status, /*permanent=*/false);
      return;
    }
  }
  // Present after Rekey's SetSignature, which lets the egress verify the new key against the old
  // one.
  if (key_material_->rekey_signature().has_value()) {
    params.signature = *key_material_->rekey_signature();
  }
  params.uplink_spi = egress_manager_->uplink_spi();
  if (config_.public_metadata_enabled()) {
    const privacy::zarn::GetInitialDataResponse initial_data =
        auth_->initial_data_response();
    params.signing_key_version =
        initial_data.at_public_metadata_public_key().key_version();
    const privacy::zarn::PublicMetadata& metadata =
        initial_data.public_metadata_info().public_metadata();
    params.country = metadata.exit_location().country();
    params.city_geo_id = metadata.exit_location().city_geo_id();
    params.service_type = metadata.service_type();
    params.debug_mode = metadata.debug_mode();
    // Only whole seconds are carried over; the nanos part of the expiration is dropped.
    params.expiration = absl::FromUnixSeconds(metadata.expiration().seconds());
  }

  // An OK status only means the request was made; the outcome arrives later through
  // EgressAvailable or EgressUnavailable.
  if (absl::Status status = egress_manager_->GetEgressNodeForZarnIpSec(params);
      !status.ok()) {
    LOG(ERROR) << "GetEgressNodeForZarnIpSec failed";
    FailWithStatus(status, /*permanent=*/false);
  }
}

// Has two paths. With public metadata on, exactly one unblinded token is required, and its token
// and mask are sent Base64-encoded. Otherwise the first blinded signature is Base64-decoded and
// unblinded through Auth.
absl::Status Provision::AddBlindSigningParams(
    const AuthAndSignResponse& auth_response,
    AddEgressRequest::ZarnDataplaneRequestParams* params) {
  params->blind_message = auth_->GetOriginalMessage();
  // This check applies to both paths, even though the public-metadata path never reads these
  // signatures.
  if (auth_response.blinded_token_signatures().empty()) {
    LOG(ERROR) << "No blind token signatures found";
    return absl::FailedPreconditionError("No blind token signatures found");
  }
  if (config_.public_metadata_enabled()) {
    absl::StatusOr<Auth::UnblindedTokens> tokens = auth_->GetUnblindedATToken();
    if (!tokens.ok()) {
      LOG(ERROR) << "No unblinded token signatures found";
      return tokens.status();
    }
    // For example, zero tokens or two tokens both fail here.
    if (tokens->size() != 1) {
      LOG(ERROR) << "Incorrect number of signed tokens found.";
      return absl::FailedPreconditionError(
          "Incorrect number of signed tokens found");
    }
    const auto& token = tokens->front();
    params->unblinded_token = token.input().plaintext_message();
    params->unblinded_token_signature =
        absl::Base64Escape(token.token().token());
    params->message_mask = absl::Base64Escape(token.token().message_mask());
    return absl::OkStatus();
  }
  std::string blind_signature;
  // A signature that is not Base64 leaves the request without one; the
  // service then decides.
  if (!absl::Base64Unescape(auth_response.blinded_token_signatures()[0],
                            &blind_signature)) {
    return absl::OkStatus();
  }
  std::optional<std::string> unblinded =
      auth_->GetHalvaneUnblindedToken(blind_signature);
  if (!unblinded.has_value()) {
    LOG(ERROR) << "No unblinded token signatures found";
    return absl::FailedPreconditionError("No unblinded token signatures found");
  }
  params->unblinded_token_signature = *std::move(unblinded);
  return absl::OkStatus();
}

void Provision::EgressAvailable(bool is_rekey) {
  absl::MutexLock lock(&mutex_);
  if (stopped_) return;
  LOG(INFO) << "Egress available";
  // The egress manager keeps the session details from its last request, and they are read here
  // only after it reports availability.
  absl::StatusOr<AddEgressResponse> egress_response =
      egress_manager_->GetEgressSessionDetails();
  if (!egress_response.ok()) {
    LOG(ERROR) << "Error getting session details";
    FailWithStatus(egress_response.status(), /*permanent=*/false);
    return;
  }
  // The remote key material is installed before Provisioned is posted, so a listener that asks for
  // transform params at once finds them ready.
  if (absl::Status status = SetRemoteKeyMaterial(*egress_response);
      !status.ok()) {
    LOG(ERROR) << "Error setting remote key material " << status;
    FailWithStatus(status, /*permanent=*/false);
    return;
  }
  NotificationInterface* notification = notification_;
  notification_thread_->Post(
      [notification, egress_response = *std::move(egress_response),
       is_rekey]() { notification->Provisioned(egress_response, is_rekey); });
}

void Provision::EgressUnavailable(const absl::Status& status) {
  absl::MutexLock lock(&mutex_);
  if (stopped_) return;
  LOG(ERROR) << "Egress unavailable with status: " << status;
  FailWithStatus(status, /*permanent=*/false);
}

absl::Status Provision::SetRemoteKeyMaterial(
    const AddEgressResponse& egress_response) {
  // IKE sessions skip this step, and their key material never takes a remote public value from
  // this response.
  if (config_.datapath_protocol() == TundraConfig::IKE) return absl::OkStatus();
  absl::StatusOr<privacy::zarn::ZarnDataplaneResponse> dataplane =
      egress_response.zarn_dataplane_response();
  if (!dataplane.ok()) return dataplane.status();
  // Both the public value and the nonce must be non-empty, or the key cannot be completed.
  if (dataplane->egress_point_public_value().empty()) {
    return absl::InvalidArgumentError("missing egress_point_public_value");
  }
  if (dataplane->server_nonce().empty()) {
    return absl::InvalidArgumentError("missing server_nonce");
  }
  if (key_material_ == nullptr) {
    return absl::FailedPreconditionError("key_material_ is missing");
  }
  return key_material_->SetRemoteKeyMaterial(
      dataplane->egress_point_public_value(), dataplane->server_nonce());
}

// Signs with whichever key is current, so after a Rekey the new key is the one used.
absl::StatusOr<std::string> Provision::GenerateSignature(
    absl::string_view data) {
  absl::MutexLock lock(&mutex_);
  if (key_material_ == nullptr) {
    return absl::FailedPreconditionError("key_material_ is missing");
  }
  return key_material_->GenerateSignature(data);
}

// Fails until Start has created key material. Before EgressAvailable has installed the remote
// values, the result depends on what SessionCrypto does with a half-completed key.
absl::StatusOr<TransformParams> Provision::GetTransformParams() {
  absl::MutexLock lock(&mutex_);
  if (key_material_ == nullptr) {
    return absl::FailedPreconditionError("key_material_ is missing");
  }
  return key_material_->GetTransformParams();
}

// Has no stopped or readiness check; before authentication this returns whatever APN type the
// stored response holds.
std::string Provision::GetApnType() {
  absl::MutexLock lock(&mutex_);
  return auth_->auth_response().apn_type();
}

absl::StatusOr<std::string> Provision::GetControlPlaneSockaddr() {
  absl::MutexLock lock(&mutex_);
  // Empty until the first non-rekey request has resolved the controller. Rekeys reuse that value
  // and never clear it.
  if (control_plane_sockaddr_.empty()) {
    return absl::FailedPreconditionError("Control plane sockaddr not set");
  }
  return control_plane_sockaddr_;
}

// Takes the lock so both snapshots are read without a provisioning step running in between.
void Provision::GetDebugInfo(TundraDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  auth_->GetDebugInfo(debug_info->mutable_auth());
  egress_manager_->GetDebugInfo(debug_info->mutable_egress());
}

// Auth and the egress manager both add to the same telemetry record, in that order.
void Provision::CollectTelemetry(TundraTelemetry* telemetry) {
  absl::MutexLock lock(&mutex_);
  auth_->CollectTelemetry(telemetry);
  egress_manager_->CollectTelemetry(telemetry);
}

}  // namespace privacy::tundra
