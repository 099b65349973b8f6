#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNOAUTH_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNOAUTH_H_

#include <atomic>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "iPhone/Shared/Zarn/Classes/ZarnOAuthManaging.h"
#include "platform/dispatch/clock.h"
#include "privacy/net/attestation/proto/attestation.pb.h"
#include "privacy/net/tundra/oauth_interface.h"

namespace privacy::tundra {

// The engine's OAuth tokens from the platform's OAuth manager: turns the
// manager's completion-based request into a blocking call bounded by a
// time-out (30 s unless changed). Holds the manager strongly. Each call has
// its own state, so calls from several engine threads do not interfere, and a
// completion that arrives after its call gave up changes nothing.
class ZarnOAuth : public OAuthInterface {
 public:
  // A null manager (one that does not conform to ZarnOAuthManaging) makes
  // every token request fail. Time-outs run on `clock`.
  explicit ZarnOAuth(std::shared_ptr<ZarnOAuthManaging> oauth_manager,
                     platform::Clock& clock = platform::DefaultClock());

  // Replaces the time-out of later token requests (seconds).
  void SetTokenCreationTimeout(double seconds);

  // The manager's token, also an empty one. Fails with FailedPrecondition
  // without a manager, Internal on a time-out or a reported error (an error
  // wins over a token reported with it), Unknown when the manager reported
  // neither.
  absl::StatusOr<std::string> GetOAuthToken() override;

  // Unimplemented: this platform offers no device attestation.
  absl::StatusOr<privacy::zarn::AttestationData> GetAttestationData(
      const std::string& nonce) override;

 private:
  const std::shared_ptr<ZarnOAuthManaging> oauth_manager_;
  platform::Clock& clock_;
  std::atomic<double> token_creation_timeout_{30.0};
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNOAUTH_H_
