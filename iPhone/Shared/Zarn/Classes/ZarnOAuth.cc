/*
 * Turns the OAuth manager's completion callback into a blocking token call. Each call creates a
 * result object and a semaphore, hands the manager a completion that fills the result under its
 * mutex and then signals, and waits for at most the configured time-out on the injected clock. The
 * caller reads the result only after the wait succeeds, and under the same mutex. Attestation is
 * refused outright.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnOAuth.h"

#include <cmath>
#include <optional>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "platform/dispatch/semaphore.h"

namespace privacy::tundra {
namespace {

// What one token request's completion reports. The completion keeps it alive
// on its own, so it may arrive after the request gave up.
struct TokenResult {
  absl::Mutex mutex;
  std::optional<std::string> token ABSL_GUARDED_BY(mutex);
  platform::ErrorPtr error ABSL_GUARDED_BY(mutex);
};

// Maps the stored seconds to a wait length. NaN and negative values become zero; for example -1
// gives absl::ZeroDuration() and 2.5 gives 2.5 s.
absl::Duration TimeoutOf(double seconds) {
  if (std::isnan(seconds) || seconds < 0) return absl::ZeroDuration();
  return absl::Seconds(seconds);
}

}  // namespace

ZarnOAuth::ZarnOAuth(std::shared_ptr<ZarnOAuthManaging> oauth_manager,
                     platform::Clock& clock)
    : oauth_manager_(std::move(oauth_manager)), clock_(clock) {}

void ZarnOAuth::SetTokenCreationTimeout(double seconds) {
  token_creation_timeout_.store(seconds);
}

absl::StatusOr<std::string> ZarnOAuth::GetOAuthToken() {
  if (oauth_manager_ == nullptr) {
    return absl::FailedPreconditionError(
        "Failed to get the OAuth token: The OAuth manager must conform to the "
        "ZarnOAuthManaging protocol.");
  }
  // The count starts at 0, so Wait blocks until the completion's Signal. Time is measured on
  // clock_, which tests replace with a virtual clock.
  const platform::Semaphore done(0, clock_);
  // The result lives on the heap and is held by the completion, so a completion that runs after
  // this call returned still writes to a live object.
  auto result = std::make_shared<TokenResult>();
  oauth_manager_->oauthTokenWithCompletion(
      [result, done](std::optional<std::string> token,
                     platform::ErrorPtr error) {
        {
          absl::MutexLock lock(&result->mutex);
          result->token = std::move(token);
          result->error = std::move(error);
        }
        done.Signal();
      });
  // The time-out is read at call time, so SetTokenCreationTimeout affects only requests made after
  // it.
  if (!done.Wait(TimeoutOf(token_creation_timeout_.load()))) {
    return absl::InternalError("Failed to get the OAuth token: Timeout.");
  }
  absl::MutexLock lock(&result->mutex);
  // The error is checked first, so a token reported together with an error is discarded.
  if (result->error != nullptr) {
    return absl::InternalError(
        absl::StrCat("Failed to get the OAuth token: ",
                     result->error->localized_description()));
  }
  if (result->token.has_value()) return *result->token;
  return absl::UnknownError("Failed to get the OAuth token: Unknown error.");
}

absl::StatusOr<privacy::zarn::AttestationData> ZarnOAuth::GetAttestationData(
    const std::string& nonce) {
  return absl::UnimplementedError("GetAttestationData() not available on iOS");
}

}  // namespace privacy::tundra
