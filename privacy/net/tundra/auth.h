#ifndef PRIVACY_NET_TUNDRA_AUTH_H_
#define PRIVACY_NET_TUNDRA_AUTH_H_

#include <google/protobuf/duration.pb.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "anonymous_tokens/cpp/client/anonymous_tokens_rsa_bssa_client.h"
#include "anonymous_tokens/proto/anonymous_tokens.pb.h"
#include "privacy/net/common/proto/get_initial_data.pb.h"
#include "privacy/net/tundra/auth_and_sign_response.h"
#include "privacy/net/tundra/crypto/auth_crypto.h"
#include "privacy/net/tundra/http_fetcher.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/oauth_interface.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {

// Obtains, for one session, the blind-signed access tokens that the egress
// request needs. Three ways through, chosen by the configuration:
// - blind signing without public metadata (the default): fetch the service's
//   signing key, then the OAuth token, blind a fresh token, send the
//   auth-and-sign request and keep the blind signature (provisioning has it
//   unblinded);
// - blind signing with public metadata: fetch the OAuth token, then the
//   initial data with it, check the public metadata, send an anonymous-token
//   sign request inside the auth-and-sign request and unblind the tokens;
// - no blind signing: fetch the OAuth token and send a bare auth-and-sign
//   request.
// Every authentication that is not stopped ends in exactly one notification,
// posted to the receiver's looper. Replies arrive on the "Auth Looper".
// Thread-safe.
class Auth {
 public:
  enum State { kAuthenticated = 0, kUnauthenticated = 1 };

  // Implemented by provisioning. Never called directly: each outcome is posted
  // to the notification looper.
  class NotificationInterface {
   public:
    virtual ~NotificationInterface() = default;
    // The authentication finished; `is_rekey` is the flag given to Start.
    virtual void AuthSuccessful(bool is_rekey) = 0;
    virtual void AuthFailure(const absl::Status& status) = 0;
  };

  using UnblindedTokens = std::vector<
      private_membership::anonymous_tokens::RSABlindSignatureTokenWithInput>;

  // Both borrowed, must outlive the object; null is a fatal programming error.
  Auth(const TundraConfig& config, HttpFetcherInterface* http_fetcher,
       OAuthInterface* oauth);
  // Stops and joins the Auth Looper before any member goes, so that a reply
  // handler still queued finds everything it touches. Call Stop first.
  virtual ~Auth();

  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  // Both borrowed; called once, before the first Start.
  void RegisterNotificationHandler(NotificationInterface* notification,
                                   utils::LooperThread* notification_thread);

  // Begins an authentication with a fresh token; returns once its first
  // request is posted. Without public metadata this only posts the public-key
  // request; the other flows first wait for the OAuth token on this thread.
  void Start(bool is_rekey);
  // Drops every later reply: no notification follows. Takes no mutex.
  void Stop();

  State GetState();
  // Copies of the last decoded auth-and-sign answer and of the last accepted
  // initial-data answer.
  AuthAndSignResponse auth_response();
  privacy::zarn::GetInitialDataResponse initial_data_response();
  // The plaintext of the current token.
  std::string GetOriginalMessage();
  // Unblinds and verifies a raw blind signature of the current token; its
  // standard Base64 text, or nothing on any failure.
  std::optional<std::string> GetHalvaneUnblindedToken(
      absl::string_view blinded_signature);
  // The tokens of the last public-metadata authentication; Unknown with an
  // empty message before one.
  absl::StatusOr<UnblindedTokens> GetUnblindedATToken();

  // Moves the auth, OAuth and auth-and-sign latencies to the telemetry.
  void CollectTelemetry(TundraTelemetry* telemetry);
  // The state name, "OK" or the latest failure's text, and the auth latencies
  // (kept).
  void GetDebugInfo(AuthDebugInfo* debug_info);

 protected:
  // The unblinding step of the public-metadata flow; called with the mutex
  // held.
  virtual absl::StatusOr<UnblindedTokens> UnblindATToken()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  // Guards the state below. Visible to subclasses so that an override of the
  // hook above can say that it runs under it.
  absl::Mutex mutex_;

 private:
  using LatencyList = std::vector<google::protobuf::Duration>;

  void RequestKeyForBlindSigning(bool is_rekey);
  void HandlePublicKeyResponse(bool is_rekey, const HttpResponse& response);
  void Authenticate(bool is_rekey, std::optional<std::string> nonce);
  void RequestForInitialData(bool is_rekey);
  void HandleInitialDataResponse(bool is_rekey, absl::string_view oauth_token,
                                 const HttpResponse& response);
  void AuthenticatePublicMetadata(bool is_rekey, absl::string_view oauth_token,
                                  std::optional<std::string> nonce);
  void HandleAuthAndSignResponse(bool is_rekey, const HttpResponse& response);

  void SetState(State state) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The common start of handling a response: false, with the failure raised,
  // when auth was stopped meanwhile or the server refused (`what` names the
  // response in the log).
  bool AcceptResponse(const HttpResponse& response, absl::string_view what)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Fetches the attestation for `nonce`, when there is one; false, with the
  // failure raised, when that fails.
  bool FetchAttestation(
      const std::optional<std::string>& nonce,
      std::optional<privacy::zarn::AttestationData>* attestation)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The OAuth token, its fetch timed from `request_start_time_`; nullopt, with
  // the failure raised, when there is none.
  std::optional<std::string> FetchOAuthToken()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void RaiseAuthFailureNotification(absl::Status status)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void PostAuthSuccessful(bool is_rekey) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Appends now minus `start` to `latencies` unless it cannot be computed or
  // the list is full; `name` goes into the log lines.
  void RecordLatency(absl::Time start, LatencyList* latencies,
                     const std::string& name)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Checks the public metadata of an initial-data answer.
  absl::Status CheckPublicMetadata(
      const privacy::zarn::GetInitialDataResponse& response)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  State state_ ABSL_GUARDED_BY(mutex_) = kUnauthenticated;
  AuthAndSignResponse auth_response_ ABSL_GUARDED_BY(mutex_);
  utils::LooperThread looper_;
  HttpFetcher http_fetcher_;
  const TundraConfig config_;
  std::unique_ptr<crypto::AuthCrypto> crypto_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<
      private_membership::anonymous_tokens::AnonymousTokensRsaBssaClient>
      bssa_client_ ABSL_GUARDED_BY(mutex_);
  private_membership::anonymous_tokens::AnonymousTokensSignRequest sign_request_
      ABSL_GUARDED_BY(mutex_);
  OAuthInterface* const oauth_;
  NotificationInterface* notification_ ABSL_GUARDED_BY(mutex_) = nullptr;
  utils::LooperThread* notification_thread_ ABSL_GUARDED_BY(mutex_) = nullptr;
  absl::StatusOr<UnblindedTokens> unblinded_tokens_ ABSL_GUARDED_BY(mutex_) =
      absl::UnknownError("");
  std::atomic<bool> stopped_ = false;
  absl::Status latest_status_ ABSL_GUARDED_BY(mutex_);
  LatencyList auth_latencies_ ABSL_GUARDED_BY(mutex_);
  LatencyList oauth_latencies_ ABSL_GUARDED_BY(mutex_);
  LatencyList ulmet_latencies_ ABSL_GUARDED_BY(mutex_);
  absl::Time request_start_time_ ABSL_GUARDED_BY(mutex_) = absl::InfinitePast();
  absl::Time auth_and_sign_send_time_ ABSL_GUARDED_BY(mutex_) =
      absl::InfinitePast();
  const absl::Duration expiry_increment_ = absl::Minutes(15);
  privacy::zarn::GetInitialDataResponse initial_data_response_
      ABSL_GUARDED_BY(mutex_);
};

// "Authenticated" or "Unauthenticated".
std::string AuthStateName(Auth::State state);

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_AUTH_H_
