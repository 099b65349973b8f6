#ifndef IPHONE_SHARED_ZARN_CLASSES_SUBSZARNDESKTOPOAUTHWRAPPER_H_
#define IPHONE_SHARED_ZARN_CLASSES_SUBSZARNDESKTOPOAUTHWRAPPER_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "iPhone/Shared/Zarn/Classes/ZarnOAuthManaging.h"
#include "platform/foundation/error.h"
#include "platform/foundation/object.h"
#include "privacy/net/tundra/desktop/desktop_oauth.h"
#include "privacy/net/tundra/desktop/local_secure_storage_interface.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/tundra_clock.h"

// Where the identity provider answers; its token and user-information
// endpoints are these paths under it.
inline constexpr absl::string_view kZarnIdentityProviderURL =
    "https://accounts.vantor.invalid";
inline constexpr absl::string_view kZarnTokenEndpointPath = "/token";
inline constexpr absl::string_view kZarnUserInfoEndpointPath =
    "/oauth2/v3/userinfo";

// The process's OAuth manager: the desktop OAuth token source over the app
// bundle's client settings ("APPClientId" and "APPClientSecret" of the
// Info.plist), the default keychain and an HTTP fetcher of its own, offered to
// the platform layer. The engine's OAuth adapter asks it for tokens, the
// extension host gives it the refresh token of the start options and asks it
// for the user's e-mail address.
//
// Every method works synchronously on its caller's thread (each HTTP request
// takes at most 30 s) and calls its completion before it returns; the token
// source's mutex serialises concurrent callers. Failures come out as error
// objects of the status bridge; texts that are not UTF-8 come out as nothing.
// Tokens are never logged.
//
// Without a usable keychain the wrapper still works with the refresh token it
// is given; storing, reading back and deleting a refresh token then fail with
// the keychain's failure.
class SUBSZarnDesktopOAuthWrapper : public platform::Object,
                                    public ZarnOAuthManaging {
 public:
  // The one instance of the process, made on first use (also under concurrent
  // first callers) and kept until the process ends.
  static std::shared_ptr<SUBSZarnDesktopOAuthWrapper> sharedInstance();

  // init: the token source over the default keychain, the main bundle's client
  // settings, the built-in identity provider and the wall clock.
  SUBSZarnDesktopOAuthWrapper();

  // The same over the given parts (tests give fakes): the token endpoint and
  // the user-information endpoint are the paths above under
  // `identity_provider_url`.
  SUBSZarnDesktopOAuthWrapper(
      std::unique_ptr<privacy::tundra::HttpFetcherInterface> http_fetcher,
      absl::StatusOr<std::unique_ptr<
          privacy::tundra::desktop::LocalSecureStorageInterface>>
          secure_storage,
      std::unique_ptr<privacy::tundra::TundraClock> clock,
      absl::string_view identity_provider_url);

  ~SUBSZarnDesktopOAuthWrapper() override;

  // setRefreshToken: the refresh token to use while the keychain holds none
  // (nil is the empty text).
  void setRefreshToken(absl::string_view refresh_token);

  // exchangeAuthCodeForTokensWithAuthorizationCode:codeVerifier:redirectUri:
  bool exchangeAuthCodeForTokensWithAuthorizationCode(
      absl::string_view code, absl::string_view code_verifier,
      absl::string_view redirect_uri);
  bool invalidateOAuthTokens();
  bool silentlySignIn();

  // ZarnOAuthManaging: (token, null) or (nothing, error), before returning.
  void oauthTokenWithCompletion(Completion completion) override;
  // ZarnOAuthManaging: (e-mail address, null) or (nothing, error), before
  // returning.
  void userEmailWithCompletion(Completion completion) override;

  // oauthRefreshTokenWithError: the refresh token at hand; on failure nothing,
  // with the error stored through `error` when it is given.
  std::optional<std::string> oauthRefreshTokenWithError(
      platform::ErrorPtr* error);

  absl::string_view class_name() const override {
    return "SUBSZarnDesktopOAuthWrapper";
  }

 private:
  // The token source borrows the fetcher and the clock: they are declared
  // first, so they outlive it.
  std::unique_ptr<privacy::tundra::HttpFetcherInterface> http_fetcher_;
  std::unique_ptr<privacy::tundra::TundraClock> clock_;
  std::unique_ptr<privacy::tundra::desktop::DesktopOAuth> desktop_oauth_;
};

#endif  // IPHONE_SHARED_ZARN_CLASSES_SUBSZARNDESKTOPOAUTHWRAPPER_H_
