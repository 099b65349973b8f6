/*
 * Gives platform callers one shared object for desktop OAuth. It builds DesktopOAuth from an HTTP
 * fetcher, key storage, a clock and a config made from the identity-provider URL plus the
 * Info.plist client id and secret. The wrapper keeps the fetcher and clock and passes DesktopOAuth
 * raw pointers to them. Each public method forwards one call, logs failures and turns an
 * absl::Status into a bool or a platform error. Tokens and emails that are not UTF-8 reach callers
 * as no value at all, not as an error.
 */
#include "iPhone/Shared/Zarn/Classes/SUBSZarnDesktopOAuthWrapper.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "iPhone/Shared/Zarn/Classes/ZarnHttpFetcher.h"
#include "iPhone/Shared/Zarn/Classes/ZarnLog.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "platform/foundation/bundle.h"
#include "privacy/net/tundra/desktop/local_secure_storage_mac.h"
#include "privacy/net/tundra/utils/utf8.h"

namespace {

using privacy::tundra::desktop::DesktopOAuth;
using privacy::tundra::desktop::LocalSecureStorageInterface;
using privacy::tundra::desktop::LocalSecureStorageMac;
using privacy::tundra::desktop::OAuthConfig;

// Stands in for a keychain that could not be opened: every operation fails
// the way opening it did, so the token source keeps working with the refresh
// token it is given and reports the rest.
class UnavailableSecureStorage : public LocalSecureStorageInterface {
 public:
  explicit UnavailableSecureStorage(absl::Status failure)
      : failure_(std::move(failure)) {}

  absl::Status StoreData(absl::string_view, absl::string_view) override {
    return failure_;
  }
  absl::StatusOr<std::string> FetchData(absl::string_view) override {
    return failure_;
  }
  absl::Status DeleteData(absl::string_view) override { return failure_; }

 private:
  // Every operation returns this same status, so callers see the original open failure each time.
  const absl::Status failure_;
};

// The Info.plist text under `key`, when there is one.
std::optional<std::string> BundleText(absl::string_view key) {
  const platform::Value* value =
      platform::Bundle::Main()->ObjectForInfoDictionaryKey(key);
  // A missing key and a value that is not a string, such as a number, both give nullopt.
  if (value == nullptr || value->string_value() == nullptr) return std::nullopt;
  return *value->string_value();
}

// StrCat joins the URL and each path exactly as given, with no separator added. A client id or
// secret missing from Info.plist is simply left unset, and "email" is the only scope requested.
OAuthConfig MakeConfig(absl::string_view identity_provider_url) {
  OAuthConfig config;
  config.set_token_endpoint(
      absl::StrCat(identity_provider_url, kZarnTokenEndpointPath));
  if (std::optional<std::string> client_id = BundleText("APPClientId")) {
    config.set_client_id(*std::move(client_id));
  }
  if (std::optional<std::string> secret = BundleText("APPClientSecret")) {
    config.set_client_secret(*std::move(secret));
  }
  config.add_scopes("email");
  config.set_userinfo_endpoint(
      absl::StrCat(identity_provider_url, kZarnUserInfoEndpointPath));
  return config;
}

// A text for the platform side: nothing when it is not UTF-8.
std::optional<std::string> PlatformText(std::string text) {
  // Invalid UTF-8 becomes nullopt, not an error, so a completion can receive neither text nor
  // error.
  if (!privacy::tundra::utils::IsValidUtf8(text)) return std::nullopt;
  return text;
}

}  // namespace

// The function-local static is built once, even with callers on several threads. The first call
// builds the wrapper with the real fetcher, keychain and clock.
std::shared_ptr<SUBSZarnDesktopOAuthWrapper>
SUBSZarnDesktopOAuthWrapper::sharedInstance() {
  // Never destroyed: callers on any thread may use it until the process ends.
  static auto* const instance =
      new std::shared_ptr<SUBSZarnDesktopOAuthWrapper>(
          std::make_shared<SUBSZarnDesktopOAuthWrapper>());
  return *instance;
}

// Delegates to the injecting constructor with the production fetcher, keychain, real clock and
// identity-provider URL.
SUBSZarnDesktopOAuthWrapper::SUBSZarnDesktopOAuthWrapper()
    : SUBSZarnDesktopOAuthWrapper(
          std::make_unique<privacy::tundra::ZarnHttpFetcher>(),
          LocalSecureStorageMac::CreateInstance(),
          std::make_unique<privacy::tundra::RealClock>(),
          kZarnIdentityProviderURL) {}

SUBSZarnDesktopOAuthWrapper::SUBSZarnDesktopOAuthWrapper(
    std::unique_ptr<privacy::tundra::HttpFetcherInterface> http_fetcher,
    absl::StatusOr<std::unique_ptr<LocalSecureStorageInterface>> secure_storage,
    std::unique_ptr<privacy::tundra::TundraClock> clock,
    absl::string_view identity_provider_url)
    : http_fetcher_(std::move(http_fetcher)), clock_(std::move(clock)) {
  // The fetcher and clock members are already initialised here, so their get() pointers are valid
  // when DesktopOAuth is built below.
  std::unique_ptr<LocalSecureStorageInterface> storage;
  // A keychain that fails to open does not fail construction: the failure is logged and every
  // later storage call returns the same status.
  if (secure_storage.ok()) {
    storage = *std::move(secure_storage);
  } else {
    ZarnLog("[%@] Failed to create local secure storage.", this);
    storage =
        std::make_unique<UnavailableSecureStorage>(secure_storage.status());
  }
  desktop_oauth_ = std::make_unique<DesktopOAuth>(
      http_fetcher_.get(), std::move(storage),
      MakeConfig(identity_provider_url), clock_.get());
}

SUBSZarnDesktopOAuthWrapper::~SUBSZarnDesktopOAuthWrapper() = default;

void SUBSZarnDesktopOAuthWrapper::setRefreshToken(
    absl::string_view refresh_token) {
  // No status comes back, so the caller cannot tell whether the token was kept.
  desktop_oauth_->UpdateRefreshToken(refresh_token);
}

bool SUBSZarnDesktopOAuthWrapper::
    exchangeAuthCodeForTokensWithAuthorizationCode(
        absl::string_view code, absl::string_view code_verifier,
        absl::string_view redirect_uri) {
  const absl::Status status = desktop_oauth_->ExchangeAuthCodeForTokens(
      code, code_verifier, redirect_uri);
  // Any non-OK status is logged with its message and reported only as false; the status itself is
  // not passed on.
  if (!status.ok()) {
    ZarnLog("[%@] Failed to exchange auth code for tokens. Error: %s", this,
            status.message());
    return false;
  }
  return true;
}

bool SUBSZarnDesktopOAuthWrapper::invalidateOAuthTokens() {
  const absl::Status status = desktop_oauth_->InvalidateOAuthTokens();
  if (!status.ok()) {
    ZarnLog("[%@] Failed to invalidate OAuth tokens. Error: %s", this,
            status.message());
    return false;
  }
  return true;
}

bool SUBSZarnDesktopOAuthWrapper::silentlySignIn() {
  return desktop_oauth_->SilentlySignIn();
}

void SUBSZarnDesktopOAuthWrapper::oauthTokenWithCompletion(
    Completion completion) {
  // The token is requested before the completion is checked, so the lookup still happens when no
  // completion is given.
  absl::StatusOr<std::string> token = desktop_oauth_->GetOAuthToken();
  // When a completion is given, it is called once, synchronously, on the caller's thread.
  if (!completion) return;
  if (!token.ok()) {
    // On failure the completion gets no text and an error converted from the status.
    completion(std::nullopt,
               privacy::tundra::NSErrorFromZarnStatus(token.status()));
    return;
  }
  completion(PlatformText(*std::move(token)), nullptr);
}

void SUBSZarnDesktopOAuthWrapper::userEmailWithCompletion(
    Completion completion) {
  absl::StatusOr<privacy::tundra::desktop::UserInfo> user_info =
      desktop_oauth_->GetUserInfo();
  if (!completion) return;
  if (!user_info.ok()) {
    completion(std::nullopt,
               privacy::tundra::NSErrorFromZarnStatus(user_info.status()));
    return;
  }
  // The email goes through the same UTF-8 filter as the token, so an invalid email arrives as
  // nullopt with a null error.
  completion(PlatformText(user_info->email()), nullptr);
}

std::optional<std::string>
SUBSZarnDesktopOAuthWrapper::oauthRefreshTokenWithError(
    platform::ErrorPtr* error) {
  absl::StatusOr<std::string> refresh_token =
      desktop_oauth_->GetOAuthRefreshToken();
  if (!refresh_token.ok()) {
    // The error pointer is optional: with null, the failure shows only as the empty result. On
    // success, *error is left untouched.
    if (error != nullptr) {
      *error = privacy::tundra::NSErrorFromZarnStatus(refresh_token.status());
    }
    return std::nullopt;
  }
  // Like the completions, an invalid refresh token gives nullopt without setting *error.
  return PlatformText(*std::move(refresh_token));
}
