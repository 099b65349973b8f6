#ifndef TESTING_ENGINE_FAKE_OAUTH_H_
#define TESTING_ENGINE_FAKE_OAUTH_H_

#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/attestation/proto/attestation.pb.h"
#include "privacy/net/tundra/oauth_interface.h"

namespace privacy::tundra::fakes {

// An OAuthInterface that answers a scripted token (or failure) and counts the
// calls. Token requests can be held, to stand for a platform that is slow to
// answer. Attestation fails as on the platform, unless scripted. Never calls
// into the engine. Thread-safe.
//
//   FakeOAuth oauth;                                      // answers
//   "test-oauth-token" oauth.SetToken(absl::InternalError("Failed to get the
//   OAuth token: Timeout."));
class FakeOAuth : public OAuthInterface {
 public:
  static constexpr absl::Duration kDefaultWait = absl::Seconds(30);
  static constexpr char kDefaultToken[] = "test-oauth-token";

  absl::StatusOr<std::string> GetOAuthToken() override;
  absl::StatusOr<privacy::zarn::AttestationData> GetAttestationData(
      const std::string& nonce) override;

  void SetToken(absl::StatusOr<std::string> token);
  void SetAttestationData(absl::StatusOr<privacy::zarn::AttestationData> data);

  // From now on GetOAuthToken blocks until ReleaseTokens().
  void HoldTokens();
  void ReleaseTokens();
  // Blocks until at least `count` token calls are held at once.
  bool WaitForHeldCalls(int count, absl::Duration timeout = kDefaultWait);

  int token_calls() const;
  std::vector<std::string> attestation_nonces() const;

 private:
  mutable absl::Mutex mutex_;
  absl::CondVar changed_;
  absl::StatusOr<std::string> token_ ABSL_GUARDED_BY(mutex_) =
      std::string(kDefaultToken);
  absl::StatusOr<privacy::zarn::AttestationData> attestation_
      ABSL_GUARDED_BY(mutex_) =
          absl::UnimplementedError("GetAttestationData() not available on iOS");
  bool hold_ ABSL_GUARDED_BY(mutex_) = false;
  int release_generation_ ABSL_GUARDED_BY(mutex_) = 0;
  int held_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  int token_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  std::vector<std::string> attestation_nonces_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_FAKE_OAUTH_H_
