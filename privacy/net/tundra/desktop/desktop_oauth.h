#ifndef PRIVACY_NET_TUNDRA_DESKTOP_DESKTOP_OAUTH_H_
#define PRIVACY_NET_TUNDRA_DESKTOP_DESKTOP_OAUTH_H_

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "privacy/net/tundra/desktop/desktop_oauth_interface.h"
#include "privacy/net/tundra/desktop/local_secure_storage_interface.h"
#include "privacy/net/tundra/desktop/proto/oauth.pb.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"
#include "privacy/net/tundra/tundra_clock.h"

namespace privacy::tundra::desktop {

// The secure-storage key of the refresh token.
inline constexpr absl::string_view kZarnStorageKey = "zarn_oauth_refresh_key";

// OAuth 2.0 tokens from the identity provider for the desktop client.
//
// It keeps the provider's latest token answer and refreshes the access token
// with the refresh-token grant once it has expired on `clock`; it can exchange
// an authorization code (with its PKCE verifier) for tokens; it keeps the
// refresh token in the secure storage, where a stored value wins over one
// given with UpdateRefreshToken; and it can ask the user-information endpoint
// for the user's record. Requests are POSTs with compact JSON bodies through
// `http_fetcher`; answers are parsed with protobuf's JSON parser, strictly for
// tokens and leniently for user information.
//
// Thread-safe: one mutex serialises the token operations. A refresh and a
// user-information request hold it across their HTTP call; the code exchange
// does not. Nothing here logs, so no token can reach a log.
class DesktopOAuth : public DesktopOAuthInterface {
 public:
  // `http_fetcher` and `clock` are borrowed and must outlive this object.
  DesktopOAuth(HttpFetcherInterface* http_fetcher,
               std::unique_ptr<LocalSecureStorageInterface> secure_storage,
               const OAuthConfig& config, TundraClock* clock);

  // A valid access token: the cached one while it has not expired, otherwise
  // one freshly refreshed (without any HTTP call while the cached one holds).
  absl::StatusOr<std::string> GetOAuthToken() override;

  // Trades the code for tokens and stores the refresh token that comes back; a
  // reply without one keeps the stored refresh token as it was.
  absl::Status ExchangeAuthCodeForTokens(
      absl::string_view code, absl::string_view code_verifier,
      absl::string_view redirect_uri) override;

  // Clears the tokens in memory and the refresh token of the configuration,
  // then deletes the stored refresh token and returns the storage's status (a
  // storage that holds none fails).
  absl::Status InvalidateOAuthTokens() override;

  bool SilentlySignIn() override;

  // Asks the user-information endpoint with a valid access token.
  absl::StatusOr<UserInfo> GetUserInfo() override;

  // The refresh token at hand: the one of the latest token answer, else the
  // stored one, else the configuration's; Internal "Config does not have
  // refresh token." when there is none.
  absl::StatusOr<std::string> GetOAuthRefreshToken();
  // Sets the configuration's refresh token, used when storage holds none.
  void UpdateRefreshToken(absl::string_view refresh_token);
  // Stores `refresh_token` in the secure storage.
  absl::Status StoreRefreshToken(absl::string_view refresh_token);

 private:
  bool IsTokenExpired() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status RefreshAccessToken() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status StoreRefreshTokenLocked(absl::string_view refresh_token)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // The stored refresh token; nothing when storage holds none (or an empty
  // one) or cannot be read.
  std::optional<std::string> StoredRefreshToken()
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Sets the current answer's expiry to the clock's now plus its `expires_in`
  // seconds; a time that cannot be recorded leaves none (so it counts as
  // expired) and is the failure returned.
  absl::Status SetExpiryFromNow() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // A request to the token endpoint for `grant_type`: `body` with the
  // client's credentials and the grant type added, as compact JSON (members
  // sorted by name).
  absl::StatusOr<HttpRequest> BuildTokenRequest(absl::string_view grant_type,
                                                nlohmann::json body)
      ABSL_SHARED_LOCKS_REQUIRED(mutex_);

  absl::Mutex mutex_;
  HttpFetcherInterface* const http_fetcher_;
  const std::unique_ptr<LocalSecureStorageInterface> secure_storage_;
  OAuthConfig config_ ABSL_GUARDED_BY(mutex_);
  TundraClock* const clock_;
  OAuthTokenResponse token_response_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::desktop

#endif  // PRIVACY_NET_TUNDRA_DESKTOP_DESKTOP_OAUTH_H_
