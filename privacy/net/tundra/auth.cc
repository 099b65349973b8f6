/*
 * Runs the client's authentication as a chain of asynchronous HTTP calls, with each reply handler
 * starting the next step. Configuration picks one of three chains. The plain chain is an OAuth
 * auth-and-sign request. The blind-signing chain fetches a public key first and then sends a
 * blinded auth-and-sign request. The public-metadata chain requests initial data, validates it,
 * builds anonymous-token sign requests, authenticates, and finally unblinds the signatures.
 * Requests go through a fetcher bound to the object's own looper, and mutex_ guards the crypto
 * state, the decoded answers, the state and the latency lists. Results are posted to the
 * registered notification handler on its thread; once Stop has been called, replies are dropped
 * and nothing is posted.
 */
#include "privacy/net/tundra/auth.h"

#include <cstdint>
#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "privacy/net/common/proto/auth_and_sign.pb.h"
#include "privacy/net/common/proto/key_services.pb.h"
#include "privacy/net/tundra/auth_and_sign_request.h"
#include "privacy/net/tundra/fingerprint.h"
#include "privacy/net/tundra/strict_http_status.h"
#include "privacy/net/tundra/utils/status.h"
#include "privacy/net/tundra/utils/time_util.h"

namespace privacy::tundra {
namespace {

namespace at = ::private_membership::anonymous_tokens;
using ::privacy::zarn::GetInitialDataRequest;
using ::privacy::zarn::PublicMetadata;

// Latencies of one kind held between two telemetry collections.
constexpr size_t kMaxLatencies = 5;
// The public-metadata validation the client asks for.
constexpr int64_t kValidationVersion = 1;
// Sent only in the public-metadata chain and only when the config asks for the token in a header;
// the plain chain leaves header handling to AuthAndSignRequest.
constexpr char kAuthorizationHeader[] = "Authorization";

// Any 2xx counts for public-key and initial-data replies; the auth-and-sign reply must be exactly
// 200.
bool IsSuccess(int http_status) {
  return http_status >= 200 && http_status <= 299;
}

// Any geo level other than COUNTRY or CITY is sent as UNKNOWN granularity.
GetInitialDataRequest::LocationGranularity GranularityOf(
    privacy::zarn::IpGeoLevel level) {
  switch (level) {
    case privacy::zarn::COUNTRY:
      return GetInitialDataRequest::COUNTRY;
    case privacy::zarn::CITY:
      return GetInitialDataRequest::CITY_GEOS;
    default:
      return GetInitialDataRequest::UNKNOWN;
  }
}

}  // namespace

// Every state other than kAuthenticated prints as "Unauthenticated".
std::string AuthStateName(Auth::State state) {
  return state == Auth::kAuthenticated ? "Authenticated" : "Unauthenticated";
}

// The fetcher wrapper is handed this object's looper, so its reply callbacks are tied to that
// looper. A first AuthCrypto is created here so the accessors have something to read before Start;
// Start replaces it.
Auth::Auth(const TundraConfig& config, HttpFetcherInterface* http_fetcher,
           OAuthInterface* oauth)
    : looper_("Auth Looper"),
      http_fetcher_(http_fetcher, &looper_),
      config_(config),
      crypto_(std::make_unique<crypto::AuthCrypto>(config)),
      oauth_(oauth) {
  // Both collaborators are required; a null pointer stops the process here rather than failing
  // later on the looper.
  CHECK(http_fetcher != nullptr) << "http_fetcher";
  CHECK(oauth_ != nullptr) << "oauth";
}

Auth::~Auth() {
  if (!stopped_) {
    LOG(ERROR) << "Call Stop before exiting Auth";
    // Nothing may reach the receiver from an object that is going away.
    stopped_ = true;
    http_fetcher_.CancelAsync();
  }
  // Reply handlers still queued run now, while every member they touch
  // exists.
  looper_.Stop();
  looper_.Join();
}

// Until this is called, failures are still recorded in latest_status_ but posted to nobody.
// Whenever a handler is set, notification_thread_ is used to post to it, so the two must be given
// together.
void Auth::RegisterNotificationHandler(
    NotificationInterface* notification,
    utils::LooperThread* notification_thread) {
  absl::MutexLock lock(&mutex_);
  notification_ = notification;
  notification_thread_ = notification_thread;
}

void Auth::Start(bool is_rekey) {
  {
    absl::MutexLock lock(&mutex_);
    // Every authentication signs a fresh token.
    crypto_ = std::make_unique<crypto::AuthCrypto>(config_);
  }
  const char* rekey = is_rekey ? "true" : "false";
  // Blind signing with public metadata takes the initial-data chain, blind signing without it
  // takes the public-key chain, and no blind signing authenticates directly with no attestation
  // nonce.
  if (config_.enable_blind_signing()) {
    LOG(INFO) << "Starting authentication with blind signing. Rekey:" << rekey;
    if (config_.public_metadata_enabled()) {
      LOG(INFO) << "Requesting key with public metadata enabled.";
      RequestForInitialData(is_rekey);
    } else {
      LOG(INFO) << "Requesting key without public metadata enabled.";
      RequestKeyForBlindSigning(is_rekey);
    }
  } else {
    LOG(INFO) << "Starting authentication without blind signing. Rekey:"
              << rekey;
    Authenticate(is_rekey, std::nullopt);
  }
}

// Replies that still arrive after this are turned away by the stopped_ checks in the handlers and
// the notifiers.
void Auth::Stop() {
  stopped_.exchange(true);
  http_fetcher_.CancelAsync();
}

Auth::State Auth::GetState() {
  absl::MutexLock lock(&mutex_);
  return state_;
}

// The accessors copy the data under the lock, so callers never hold a reference into state that a
// reply handler may overwrite.
AuthAndSignResponse Auth::auth_response() {
  absl::MutexLock lock(&mutex_);
  return auth_response_;
}

privacy::zarn::GetInitialDataResponse Auth::initial_data_response() {
  absl::MutexLock lock(&mutex_);
  return initial_data_response_;
}

// Start replaces crypto_, so this returns the message of the latest attempt.
std::string Auth::GetOriginalMessage() {
  absl::MutexLock lock(&mutex_);
  return crypto_->original_message();
}

std::optional<std::string> Auth::GetHalvaneUnblindedToken(
    absl::string_view blinded_signature) {
  absl::MutexLock lock(&mutex_);
  return crypto_->GetHalvaneUnblindedToken(blinded_signature);
}

absl::StatusOr<Auth::UnblindedTokens> Auth::GetUnblindedATToken() {
  absl::MutexLock lock(&mutex_);
  return unblinded_tokens_;
}

// request_start_time_ marks the start of the whole chain. The public-key handler records the
// latency measured from it, then resets it before authentication starts timing again.
void Auth::RequestKeyForBlindSigning(bool is_rekey) {
  absl::MutexLock lock(&mutex_);
  request_start_time_ = absl::Now();
  PublicKeyRequest request(config_.integrity_attestation_enabled(),
                           config_.has_api_key()
                               ? std::optional<std::string>(config_.api_key())
                               : std::nullopt);
  HttpRequest http_request = request.EncodeToProto();
  http_request.set_url(config_.ulmet_public_signing_key_url());
  http_fetcher_.PostJsonAsync(http_request,
                              [this, is_rekey](const HttpResponse& response) {
                                HandlePublicKeyResponse(is_rekey, response);
                              });
}

// Called with mutex_ held. After Stop it returns false without touching the state. A non-2xx reply
// marks the object unauthenticated and reports a status mapped from the HTTP code.
bool Auth::AcceptResponse(const HttpResponse& response,
                          absl::string_view what) {
  if (stopped_) {
    LOG(ERROR) << "Auth is already cancelled, don't update";
    return false;
  }
  const int code = response.status().code();
  if (!IsSuccess(code)) {
    SetState(kUnauthenticated);
    RaiseAuthFailureNotification(
        utils::GetStatusForHttpStatus(code, response.status().message()));
    LOG(ERROR) << what << " failed: " << code;
    return false;
  }
  return true;
}

// The latency is recorded before the reply is examined, so failed and cancelled replies are timed
// too.
void Auth::HandlePublicKeyResponse(bool is_rekey,
                                   const HttpResponse& response) {
  std::optional<std::string> nonce;
  {
    absl::MutexLock lock(&mutex_);
    // Unlike the other latencies, this one has no count limit.
    google::protobuf::Duration latency;
    if (absl::Status status =
            utils::ToProtoDuration(absl::Now() - request_start_time_, &latency);
        !status.ok()) {
      LOG(ERROR) << "Unable to calculate latency with status:" << status;
    } else {
      auth_latencies_.push_back(latency);
    }
    request_start_time_ = absl::InfinitePast();
    LOG(INFO) << "Got PublicKeyResponse Response.";

    if (!AcceptResponse(response, "PublicKeyResponse")) return;
    PublicKeyResponse public_key;
    if (absl::Status status = public_key.DecodeFromProto(response);
        !status.ok()) {
      SetState(kUnauthenticated);
      RaiseAuthFailureNotification(status);
      LOG(ERROR) << "Error decoding PublicKeyResponse";
      return;
    }
    if (absl::Status status = crypto_->SetBlindingPublicKey(public_key.pem());
        !status.ok()) {
      LOG(ERROR) << "Error setting blinding public key";
      SetState(kUnauthenticated);
      RaiseAuthFailureNotification(status);
      return;
    }
    // The nonce is copied out so Authenticate can be called after the lock is released.
    // Authenticate takes mutex_ itself, and absl::Mutex is not reentrant, so calling it inside
    // this block would deadlock.
    nonce = public_key.attestation_nonce();
  }
  Authenticate(is_rekey, std::move(nonce));
  LOG(INFO) << "Exiting PublicKeyResponse";
}

// Called with mutex_ held. With no nonce, no attestation is requested and the output stays empty.
// On failure the object is marked unauthenticated and the caller must stop.
bool Auth::FetchAttestation(
    const std::optional<std::string>& nonce,
    std::optional<privacy::zarn::AttestationData>* attestation) {
  if (!nonce.has_value()) return true;
  absl::StatusOr<privacy::zarn::AttestationData> data =
      oauth_->GetAttestationData(*nonce);
  if (!data.ok()) {
    LOG(ERROR) << "Error fetching attestation data: " << data.status();
    SetState(kUnauthenticated);
    RaiseAuthFailureNotification(
        absl::InternalError("Error fetching attestation data"));
    return false;
  }
  *attestation = *std::move(data);
  return true;
}

// Called with mutex_ held, right after the caller sets request_start_time_, so the recorded oauth
// latency covers only the GetOAuthToken call. On failure it has already notified, and the caller
// just returns.
std::optional<std::string> Auth::FetchOAuthToken() {
  absl::StatusOr<std::string> oauth_token = oauth_->GetOAuthToken();
  if (!oauth_token.ok()) {
    LOG(ERROR) << "Error fetching oauth token: " << oauth_token.status();
    SetState(kUnauthenticated);
    RaiseAuthFailureNotification(
        absl::InternalError("Error fetching oauth token"));
    return std::nullopt;
  }
  RecordLatency(request_start_time_, &oauth_latencies_, "oauth");
  return *std::move(oauth_token);
}

void Auth::Authenticate(bool is_rekey, std::optional<std::string> nonce) {
  absl::MutexLock lock(&mutex_);
  std::optional<privacy::zarn::AttestationData> attestation;
  if (!FetchAttestation(nonce, &attestation)) return;

  // The timer starts after attestation, so the auth latency counts the token fetch and the round
  // trip but not the attestation call.
  request_start_time_ = absl::Now();
  std::optional<std::string> oauth_token = FetchOAuthToken();
  if (!oauth_token.has_value()) return;

  std::optional<std::string> blinded_token;
  std::optional<std::string> public_key_hash;
  // Without blind signing neither field is sent. An empty key hash is left out rather than sent as
  // an empty base64 string.
  if (config_.enable_blind_signing()) {
    blinded_token = crypto_->GetUlmetBlindToken();
    if (!crypto_->public_key_hash().empty()) {
      public_key_hash = absl::Base64Escape(crypto_->public_key_hash());
    }
  }
  AuthAndSignRequest request(*oauth_token, config_.service_type(),
                             std::move(blinded_token),
                             std::move(public_key_hash), std::move(attestation),
                             config_.attach_oauth_token_as_header());
  HttpRequest http_request = request.EncodeToProto();
  http_request.set_url(config_.ulmet_url());
  // Kept apart from request_start_time_, so the ulmet latency covers only the auth-and-sign round
  // trip, while the auth latency also includes the OAuth fetch.
  auth_and_sign_send_time_ = absl::Now();
  http_fetcher_.PostJsonAsync(http_request,
                              [this, is_rekey](const HttpResponse& response) {
                                HandleAuthAndSignResponse(is_rekey, response);
                              });
}

void Auth::RequestForInitialData(bool is_rekey) {
  absl::MutexLock lock(&mutex_);
  request_start_time_ = absl::Now();
  std::optional<std::string> oauth_token = FetchOAuthToken();
  if (!oauth_token.has_value()) return;

  InitialDataRequest request(
      config_.integrity_attestation_enabled(), config_.service_type(),
      GranularityOf(config_.ip_geo_level()), kValidationVersion, *oauth_token);
  HttpRequest http_request = request.EncodeToProto();
  http_request.set_url(config_.initial_data_url());
  // The token is moved into the callback because the same token is reused for the auth-and-sign
  // request that follows the initial-data reply.
  http_fetcher_.PostJsonAsync(
      http_request, [this, is_rekey, oauth_token = *std::move(oauth_token)](
                        const HttpResponse& response) {
        HandleInitialDataResponse(is_rekey, oauth_token, response);
      });
}

// Checks run in order and the first failure is returned. The expiry must be a multiple of
// expiry_increment_. A city geo id is accepted only when CITY was requested. The service type must
// equal the configured one. Any debug mode other than unspecified needs debug_mode_allowed.
absl::Status Auth::CheckPublicMetadata(
    const privacy::zarn::GetInitialDataResponse& response) {
  const PublicMetadata& metadata =
      response.public_metadata_info().public_metadata();
  if (!utils::VerifyTimestampIsRounded(metadata.expiration(), expiry_increment_)
           .ok()) {
    return absl::InternalError(
        "HandleInitialDataResponse failed due to unrounded expiry increment.");
  }
  if (config_.ip_geo_level() != privacy::zarn::CITY &&
      !metadata.exit_location().city_geo_id().empty()) {
    return absl::InternalError(
        "Received city_geo_id when request specified other geo level.");
  }
  if (metadata.service_type() != config_.service_type()) {
    return absl::InternalError(
        "HandleInitialDataResponse failed due to incorrect service type in "
        "response.");
  }
  if (metadata.debug_mode() != PublicMetadata::UNSPECIFIED_DEBUG_MODE &&
      !config_.debug_mode_allowed()) {
    return absl::InternalError(
        "HandleInitialDataResponse failed due to debug mode specified when "
        "not allowed. Must set debug_mode_allowed before specifying a debug "
        "mode.");
  }
  return absl::OkStatus();
}

void Auth::HandleInitialDataResponse(bool is_rekey,
                                     absl::string_view oauth_token,
                                     const HttpResponse& response) {
  std::optional<std::string> nonce;
  {
    absl::MutexLock lock(&mutex_);
    // This records the initial-data leg as an auth latency, subject to the kMaxLatencies cap.
    RecordLatency(request_start_time_, &auth_latencies_, "auth");
    request_start_time_ = absl::InfinitePast();
    LOG(INFO) << "Received GetInitialData Response.";

    if (!AcceptResponse(response, "GetInitialDataResponse")) return;
    absl::StatusOr<privacy::zarn::GetInitialDataResponse> initial_data =
        DecodeGetInitialDataResponse(response);
    if (!initial_data.ok()) {
      SetState(kUnauthenticated);
      RaiseAuthFailureNotification(initial_data.status());
      return;
    }
    if (absl::Status status = CheckPublicMetadata(*initial_data);
        !status.ok()) {
      SetState(kUnauthenticated);
      RaiseAuthFailureNotification(status);
      LOG(ERROR) << status.message();
      return;
    }
    // Stored before the token client is built, so a failure in the steps below leaves this answer
    // in place while the state stays unauthenticated.
    initial_data_response_ = *initial_data;

    auto client = at::AnonymousTokensRsaBssaClient::Create(
        initial_data_response_.at_public_metadata_public_key());
    if (!client.ok()) {
      SetState(kUnauthenticated);
      LOG(ERROR)
          << "HandleInitialDataResponse Failed to create AT BSSA client: "
          << client.status();
      RaiseAuthFailureNotification(client.status());
      return;
    }
    uint64_t fingerprint = 0;
    if (absl::Status status = privacy::zarn::FingerprintPublicMetadata(
            initial_data_response_.public_metadata_info().public_metadata(),
            &fingerprint);
        !status.ok()) {
      SetState(kUnauthenticated);
      LOG(ERROR) << "Failed to fingerprint public metadata: " << status;
      RaiseAuthFailureNotification(status);
      return;
    }
    // Each token binds the crypto's original message to the fingerprint of the public metadata.
    // The fingerprint goes in as bytes, which is also how the service can match the metadata it
    // signs against.
    at::PlaintextMessageWithPublicMetadata plaintext;
    plaintext.set_plaintext_message(crypto_->original_message());
    plaintext.set_public_metadata(privacy::zarn::Uint64ToBytes(fingerprint));
    absl::StatusOr<at::AnonymousTokensSignRequest> sign_request =
        (*client)->CreateRequest({plaintext});
    if (!sign_request.ok()) {
      SetState(kUnauthenticated);
      LOG(ERROR) << "HandleInitialDataResponse Failed to create AT Sign "
                    "Request: "
                 << sign_request.status();
      RaiseAuthFailureNotification(sign_request.status());
      return;
    }
    // The client and the sign request are kept only when every step succeeded; UnblindATToken
    // needs both, and pairs its signatures with this request's tokens by index.
    bssa_client_ = *std::move(client);
    sign_request_ = *std::move(sign_request);
    const std::string& attestation_nonce =
        initial_data_response_.attestation().attestation_nonce();
    // An empty attestation nonce means no attestation is fetched in the next step.
    if (!attestation_nonce.empty()) {
      nonce = absl::Base64Escape(attestation_nonce);
    }
  }
  LOG(INFO) << "HandleInitialDataResponse Exiting InitialDataResponseHandler";
  // Called outside the lock for the same reason as in HandlePublicKeyResponse: the next step takes
  // mutex_ itself.
  AuthenticatePublicMetadata(is_rekey, oauth_token, std::move(nonce));
}

// Builds the wire request directly instead of through AuthAndSignRequest. The service type and key
// version come from the validated initial-data answer, and every blinded token from sign_request_
// is base64-encoded in request order.
void Auth::AuthenticatePublicMetadata(bool is_rekey,
                                      absl::string_view oauth_token,
                                      std::optional<std::string> nonce) {
  absl::MutexLock lock(&mutex_);
  LOG(INFO) << "Entering AuthenticatePublicMetadata.";
  std::optional<privacy::zarn::AttestationData> attestation;
  if (!FetchAttestation(nonce, &attestation)) return;

  privacy::zarn::AuthAndSignRequest wire;
  // The body always carries the token here, also when the header does.
  wire.set_oauth_token(std::string(oauth_token));
  wire.set_service_type(initial_data_response_.public_metadata_info()
                            .public_metadata()
                            .service_type());
  wire.set_key_type(privacy::zarn::AT_PUBLIC_METADATA_KEY_TYPE);
  wire.set_key_version(
      initial_data_response_.at_public_metadata_public_key().key_version());
  *wire.mutable_public_metadata_info() =
      initial_data_response_.public_metadata_info();
  for (const at::AnonymousTokensSignRequest::BlindedToken& token :
       sign_request_.blinded_tokens()) {
    wire.add_blinded_token(absl::Base64Escape(token.serialized_token()));
  }
  if (attestation.has_value()) *wire.mutable_attestation() = *attestation;

  HttpRequest http_request;
  // The body is the serialized proto, even though it is posted through PostJsonAsync.
  http_request.set_proto_body(wire.SerializeAsString());
  if (config_.attach_oauth_token_as_header()) {
    (*http_request.mutable_headers())[kAuthorizationHeader] =
        absl::StrCat("Bearer ", oauth_token);
  }
  http_request.set_url(config_.ulmet_url());
  auth_and_sign_send_time_ = absl::Now();
  http_fetcher_.PostJsonAsync(http_request,
                              [this, is_rekey](const HttpResponse& response) {
                                HandleAuthAndSignResponse(is_rekey, response);
                              });
}

void Auth::HandleAuthAndSignResponse(bool is_rekey,
                                     const HttpResponse& response) {
  absl::MutexLock lock(&mutex_);
  // Both latencies are recorded before the stopped_ check, so a reply that arrives after Stop is
  // still timed.
  RecordLatency(request_start_time_, &auth_latencies_, "auth");
  RecordLatency(auth_and_sign_send_time_, &ulmet_latencies_, "ulmet");
  request_start_time_ = absl::InfinitePast();
  const int code = response.status().code();
  LOG(INFO) << "Got Authentication Response. Rekey: "
            << (is_rekey ? "True" : "False") << ". Status: " << code
            << "; Message: " << response.status().message();

  if (stopped_) {
    LOG(ERROR) << "Auth is already cancelled. Ignoring response.";
    return;
  }
  // Only an exact 200 is accepted here, mapped through the strict status helper; other 2xx codes
  // fail as well.
  if (code != 200) {
    SetState(kUnauthenticated);
    RaiseAuthFailureNotification(
        GetStatusForHttpStatusStrict(code, response.status().message()));
    return;
  }
  // A service in debug mode may name any controller.
  const bool enforce_suffix = initial_data_response_.public_metadata_info()
                                  .public_metadata()
                                  .debug_mode() != PublicMetadata::DEBUG_ALL;
  absl::StatusOr<AuthAndSignResponse> decoded =
      AuthAndSignResponse::FromProto(response, config_, enforce_suffix);
  if (!decoded.ok()) {
    SetState(kUnauthenticated);
    RaiseAuthFailureNotification(decoded.status());
    LOG(ERROR) << "Error decoding AuthResponse";
    return;
  }
  auth_response_ = *std::move(decoded);

  // Only the public-metadata chain unblinds. The object becomes authenticated only after
  // unblinding succeeds, so a failure there leaves auth_response_ updated but the state
  // unauthenticated.
  if (config_.public_metadata_enabled()) {
    unblinded_tokens_ = UnblindATToken();
    if (!unblinded_tokens_.ok()) {
      SetState(kUnauthenticated);
      RaiseAuthFailureNotification(unblinded_tokens_.status());
      LOG(ERROR) << "Error Signing Anonymous Token";
      return;
    }
  }
  SetState(kAuthenticated);
  PostAuthSuccessful(is_rekey);
  LOG(INFO) << "Exiting authentication response";
}

// Signature i is paired with blinded token i of the stored sign request. Each entry carries over
// the request token's use case, key version, metadata and blinded message. For example, two
// signatures against one token fail with the size mismatch before any decoding.
absl::StatusOr<Auth::UnblindedTokens> Auth::UnblindATToken() {
  if (!config_.public_metadata_enabled()) {
    LOG(ERROR)
        << "AT token unblinding only possible when public metadata is enabled";
    return absl::InternalError(
        "AT token unblinding only possible when public metadata is enabled");
  }
  const std::vector<std::string>& signatures =
      auth_response_.blinded_token_signatures();
  const int token_count = sign_request_.blinded_tokens_size();
  if (static_cast<int>(signatures.size()) != token_count) {
    LOG(ERROR) << "Response signature size does not equal request tokens "
                  "size. "
               << signatures.size() << " != " << token_count;
    return absl::InternalError(
        "Response signature size does not equal request tokens size");
  }
  at::AnonymousTokensSignResponse sign_response;
  for (int i = 0; i < token_count; ++i) {
    std::string signature;
    if (!absl::Base64Unescape(signatures[i], &signature)) {
      LOG(ERROR) << "Failed to unescape blinded token signature";
      return absl::InternalError("Failed to unescape blinded token signature");
    }
    const at::AnonymousTokensSignRequest::BlindedToken& blinded =
        sign_request_.blinded_tokens(i);
    at::AnonymousTokensSignResponse::AnonymousToken* token =
        sign_response.add_anonymous_tokens();
    token->set_use_case(blinded.use_case());
    token->set_key_version(blinded.key_version());
    token->set_public_metadata(blinded.public_metadata());
    token->set_serialized_blinded_message(blinded.serialized_token());
    token->set_serialized_token(std::move(signature));
  }
  if (bssa_client_ == nullptr) {
    // Only an initial-data answer makes a client; an auth-and-sign answer
    // cannot be unblinded without one.
    LOG(ERROR) << "No anonymous-token client to unblind with";
    return absl::FailedPreconditionError(
        "No anonymous-token client to unblind with");
  }
  absl::StatusOr<UnblindedTokens> tokens =
      bssa_client_->ProcessResponse(sign_response);
  if (!tokens.ok()) {
    LOG(ERROR) << "AuthAndSign ProcessResponse failed: " << tokens.status();
    return tokens.status();
  }
  // The client must return one token per signature; a shorter or longer list is refused.
  if (static_cast<int>(tokens->size()) !=
      sign_response.anonymous_tokens_size()) {
    LOG(ERROR) << "ProcessResponse did not output the right number of signed "
                  "tokens";
    return absl::InternalError(
        "ProcessResponse did not output the right number of signed tokens");
  }
  return tokens;
}

// Called with mutex_ held. Every transition is logged, including a transition to the same state.
void Auth::SetState(State state) {
  LOG(INFO) << "Transitioning from " << AuthStateName(state_) << " to "
            << AuthStateName(state);
  state_ = state;
}

// latest_status_ is kept even when nobody is notified, so GetDebugInfo can still show the last
// failure. The handler pointer is copied so the posted task does not read members later.
void Auth::RaiseAuthFailureNotification(absl::Status status) {
  latest_status_ = status;
  // A stopped authentication reaches nobody; its owner has moved on.
  if (stopped_ || notification_ == nullptr) return;
  NotificationInterface* notification = notification_;
  notification_thread_->Post([notification, status = std::move(status)]() {
    notification->AuthFailure(status);
  });
}

void Auth::PostAuthSuccessful(bool is_rekey) {
  if (stopped_ || notification_ == nullptr) return;
  NotificationInterface* notification = notification_;
  notification_thread_->Post(
      [notification, is_rekey]() { notification->AuthSuccessful(is_rekey); });
}

// At most kMaxLatencies entries are kept per list, so the sixth latency is dropped until
// CollectTelemetry empties the list. A duration that cannot be converted is logged and skipped.
void Auth::RecordLatency(absl::Time start, LatencyList* latencies,
                         const std::string& name) {
  const absl::Duration duration = absl::Now() - start;
  google::protobuf::Duration latency;
  if (absl::Status status = utils::ToProtoDuration(duration, &latency);
      !status.ok()) {
    LOG(ERROR) << "Unable to calculate " << name
               << " latency with status:" << status;
    return;
  }
  if (latencies->size() >= kMaxLatencies) {
    LOG(ERROR) << "Max " << name
               << " latency collection limit reached, not adding latency:"
               << duration;
    return;
  }
  latencies->push_back(latency);
}

// Drains all three lists into the telemetry, so each latency is reported once.
void Auth::CollectTelemetry(TundraTelemetry* telemetry) {
  absl::MutexLock lock(&mutex_);
  for (const google::protobuf::Duration& latency : auth_latencies_) {
    *telemetry->add_auth_latency() = latency;
  }
  for (const google::protobuf::Duration& latency : oauth_latencies_) {
    *telemetry->add_oauth_latency() = latency;
  }
  for (const google::protobuf::Duration& latency : ulmet_latencies_) {
    *telemetry->add_ulmet_latency() = latency;
  }
  auth_latencies_.clear();
  oauth_latencies_.clear();
  ulmet_latencies_.clear();
}

// Unlike CollectTelemetry, this leaves the lists untouched and reports only the auth latencies.
void Auth::GetDebugInfo(AuthDebugInfo* debug_info) {
  absl::MutexLock lock(&mutex_);
  debug_info->set_state(AuthStateName(state_));
  debug_info->set_status(latest_status_.ok() ? "OK"
                                             : latest_status_.ToString());
  for (const google::protobuf::Duration& latency : auth_latencies_) {
    *debug_info->add_latency() = latency;
  }
}

}  // namespace privacy::tundra
