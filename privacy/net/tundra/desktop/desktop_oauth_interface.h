#ifndef PRIVACY_NET_TUNDRA_DESKTOP_DESKTOP_OAUTH_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_DESKTOP_DESKTOP_OAUTH_INTERFACE_H_

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "privacy/net/attestation/proto/attestation.pb.h"
#include "privacy/net/tundra/desktop/proto/oauth.pb.h"
#include "privacy/net/tundra/oauth_interface.h"

namespace privacy::tundra::desktop {

// The desktop client's OAuth 2.0 token source: the engine's OAuthInterface
// plus the sign-in operations of the desktop app.
class DesktopOAuthInterface : public OAuthInterface {
 public:
  ~DesktopOAuthInterface() override = default;

  // The desktop offers no device attestation: always Unimplemented.
  absl::StatusOr<privacy::zarn::AttestationData> GetAttestationData(
      const std::string& nonce) override {
    return absl::UnimplementedError(
        "GetAttestationData() unavailable on Desktop");
  }

  // Exchanges an authorization code and its PKCE code verifier for tokens.
  virtual absl::Status ExchangeAuthCodeForTokens(
      absl::string_view code, absl::string_view code_verifier,
      absl::string_view redirect_uri) = 0;
  // Forgets every token, the stored refresh token included.
  virtual absl::Status InvalidateOAuthTokens() = 0;
  // Refreshes the access token with the refresh token at hand; whether that
  // worked.
  virtual bool SilentlySignIn() = 0;
  // The identity provider's record of the signed-in user.
  virtual absl::StatusOr<UserInfo> GetUserInfo() = 0;
};

}  // namespace privacy::tundra::desktop

#endif  // PRIVACY_NET_TUNDRA_DESKTOP_DESKTOP_OAUTH_INTERFACE_H_
