#ifndef PRIVACY_NET_TUNDRA_PROVISION_H_
#define PRIVACY_NET_TUNDRA_PROVISION_H_

#include <atomic>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "privacy/net/tundra/add_egress_request.h"
#include "privacy/net/tundra/add_egress_response.h"
#include "privacy/net/tundra/auth.h"
#include "privacy/net/tundra/crypto/session_crypto.h"
#include "privacy/net/tundra/egress_manager.h"
#include "privacy/net/tundra/http_fetcher.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/proto/debug_info.pb.h"
#include "privacy/net/tundra/proto/network_info.pb.h"
#include "privacy/net/tundra/proto/tundra_config.pb.h"
#include "privacy/net/tundra/proto/tundra_telemetry.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {

// The data-plane controller used when neither the configuration nor the
// authentication answer names one.
inline constexpr char kDefaultForvikAddress[] = "forvik.zarn.invalid";

// Obtains the egress of one session and every rekey of it: runs the
// authentication, builds the add-egress request from the session's key
// material and the tokens, resolves the data-plane controller, hands the
// request to the egress manager, installs the egress's key material and
// reports the outcome to the session. Results are only ever posted to the
// session's notification looper, never called directly, so the session's
// mutex is never wanted while Provision's is held. Thread-safe.
class Provision : public Auth::NotificationInterface,
                  public EgressManager::NotificationInterface {
 public:
  // Implemented by the session.
  class NotificationInterface {
   public:
    virtual ~NotificationInterface() = default;
    virtual void Provisioned(const AddEgressResponse& egress_response,
                             bool is_rekey) = 0;
    // Only an authentication failure can be permanent.
    virtual void ProvisioningFailure(absl::Status status, bool permanent) = 0;
  };

  // Takes the session's authentication and egress manager; borrows the
  // platform fetcher, the receiver and its looper. A null one is a fatal
  // programming error.
  Provision(const TundraConfig& config, std::unique_ptr<Auth> auth,
            std::unique_ptr<EgressManager> egress_manager,
            HttpFetcherInterface* http_fetcher,
            NotificationInterface* notification,
            utils::LooperThread* notification_thread);
  // Stops and joins the "Provision Looper" first (what is queued still runs),
  // then releases the key material, the HTTP client, the egress manager and
  // the authentication. Call Stop first.
  ~Provision() override;

  Provision(const Provision&) = delete;
  Provision& operator=(const Provision&) = delete;

  // Begins the first provisioning with fresh key material.
  void Start();
  // Stops the authentication and the egress manager. Notifications that were
  // already queued, or were being handled meanwhile, are dropped too: once
  // Stop has returned, Provision looks nothing up, sends nothing and reports
  // nothing. The handlers check the stop under the mutex that Stop holds.
  void Stop();
  // Provisions again with new key material signed by the current one. The
  // add-egress request is marked as a rekey only for the IPsec and bridge
  // data paths; otherwise it goes as a first request.
  void Rekey();

  // Signs with the current key material.
  absl::StatusOr<std::string> GenerateSignature(absl::string_view data);
  // The data-path keys of the current key material, computed afresh.
  absl::StatusOr<TransformParams> GetTransformParams();
  // The access-point type of the latest authentication answer; empty before.
  std::string GetApnType();
  // "address:1849" ("[address]:1849" for IPv6) of the data-plane controller,
  // once the first request resolved it.
  absl::StatusOr<std::string> GetControlPlaneSockaddr();

  void GetDebugInfo(TundraDebugInfo* debug_info);
  void CollectTelemetry(TundraTelemetry* telemetry);

  // Posted on the "Provision Looper" by the authentication and the egress
  // manager.
  void AuthSuccessful(bool is_rekey) override;
  void AuthFailure(const absl::Status& status) override;
  void EgressAvailable(bool is_rekey) override;
  void EgressUnavailable(const absl::Status& status) override;

 private:
  void ZarnDataplaneRequest(bool is_rekey)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Resolves the data-plane controller and keeps its socket address.
  absl::Status ResolveControlPlane(const AuthAndSignResponse& auth_response)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Fills the token members of a blind-signed request from the latest
  // authentication.
  absl::Status AddBlindSigningParams(
      const AuthAndSignResponse& auth_response,
      AddEgressRequest::ZarnDataplaneRequestParams* params)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status SetRemoteKeyMaterial(const AddEgressResponse& egress_response)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Posts the failure to the receiver; needs no mutex.
  void FailWithStatus(absl::Status status, bool permanent);

  absl::Mutex mutex_;
  const TundraConfig config_;
  utils::LooperThread looper_;
  const std::unique_ptr<Auth> auth_;
  const std::unique_ptr<EgressManager> egress_manager_;
  NotificationInterface* const notification_;
  utils::LooperThread* const notification_thread_;
  HttpFetcher http_fetcher_;
  std::unique_ptr<crypto::SessionCrypto> key_material_ ABSL_GUARDED_BY(mutex_);
  std::string control_plane_sockaddr_ ABSL_GUARDED_BY(mutex_);
  std::atomic<bool> stopped_ = false;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_PROVISION_H_
