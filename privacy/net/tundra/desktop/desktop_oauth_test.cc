/*
 * Tests DesktopOAuth against a scripted HTTP fetcher, a fake clock and an in-memory keychain
 * behind the macOS secure storage, checking exact request bodies, status codes and messages. The
 * fixture can rebuild the token source over the same keychain, fetcher and clock, so persistence
 * across instances is observable, and its helpers read or seed the stored refresh token directly.
 * The cases cover refresh-token precedence, expiry on the injected clock, strict parsing of token
 * answers, HTTP error mapping, the code exchange and its storage, invalidation, user information,
 * and another call running while an exchange waits on its reply.
 */
#include "privacy/net/tundra/desktop/desktop_oauth.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/security/in_memory_keychain.h"
#include "privacy/net/tundra/desktop/local_secure_storage_mac.h"
#include "privacy/net/tundra/utils/status.h"
#include "testing/engine/fake_clock.h"
#include "testing/engine/scripted_http_fetcher.h"

namespace privacy::tundra::desktop {
namespace {

using fakes::ScriptedHttpFetcher;

constexpr char kTokenUrl[] = "https://idp.test/token";
constexpr char kUserInfoUrl[] = "https://idp.test/oauth2/v3/userinfo";

// Builds a token reply whose token_type is Bearer, with the refresh_token member omitted when
// empty; for example, TokenReply("a", 60) gives
// {"access_token":"a","expires_in":60,"token_type":"Bearer"}.
std::string TokenReply(absl::string_view access_token, int64_t expires_in,
                       absl::string_view refresh_token = "") {
  std::string reply =
      absl::StrCat(R"({"access_token":")", access_token, R"(","expires_in":)",
                   expires_in, R"(,"token_type":"Bearer")");
  if (!refresh_token.empty()) {
    absl::StrAppend(&reply, R"(,"refresh_token":")", refresh_token, R"(")");
  }
  return reply + "}";
}

class DesktopOAuthTest : public ::testing::Test {
 protected:
  DesktopOAuthTest() {
    config_.set_client_id("client-id");
    config_.set_client_secret("client-secret");
    config_.set_token_endpoint(kTokenUrl);
    config_.set_userinfo_endpoint(kUserInfoUrl);
    config_.add_scopes("email");
    // Recreate copies config_ as it is now, so a test that changes config_ later must call
    // Recreate again.
    Recreate();
  }

  // A new token source over the same keychain, fetcher and clock.
  void Recreate() {
    // The keychain pointer is shared, so stored values survive Recreate while tokens held in
    // memory do not.
    oauth_ = std::make_unique<DesktopOAuth>(
        &fetcher_, std::make_unique<LocalSecureStorageMac>(keychain_), config_,
        &clock_);
  }

  void AnswerTokens(int code, std::string body) {
    // Tests call this repeatedly and rely on each call replacing the earlier scripted answer for
    // the token URL.
    fetcher_.SetResponse(kTokenUrl,
                         ScriptedHttpFetcher::JsonResponse(code, body));
  }

  std::string Stored() {
    std::string value;
    if (keychain_->FindGenericPassword(kZarnKeychainName, kZarnStorageKey,
                                       &value) != platform::kErrSecSuccess) {
      // A sentinel that no test stores, which keeps "absent" distinct from a stored empty value.
      return "<none>";
    }
    return value;
  }

  void Store(absl::string_view value) {
    // ASSERT inside a void helper ends only this helper on failure, not the calling test.
    ASSERT_EQ(keychain_->AddGenericPassword(kZarnKeychainName, kZarnStorageKey,
                                            value),
              platform::kErrSecSuccess);
  }

  std::vector<std::string> TokenBodies() {
    std::vector<std::string> bodies;
    for (const HttpRequest& request : fetcher_.RequestsTo(kTokenUrl)) {
      bodies.push_back(request.json_body());
    }
    return bodies;
  }

  // The members are listed sorted by name, because that is the order of the serialised body.
  static std::string RefreshBody(absl::string_view refresh_token) {
    return absl::StrCat(
        R"({"client_id":"client-id","client_secret":"client-secret",)",
        R"("grant_type":"refresh_token","refresh_token":")", refresh_token,
        R"("})");
  }

  OAuthConfig config_;
  ScriptedHttpFetcher fetcher_;
  fakes::FakeClock clock_;
  std::shared_ptr<platform::InMemoryKeychain> keychain_ =
      std::make_shared<platform::InMemoryKeychain>();
  std::unique_ptr<DesktopOAuth> oauth_;
};

TEST_F(DesktopOAuthTest, FirstTokenRefreshesWithTheGivenRefreshToken) {
  // Nothing is cached and nothing is stored, so the first call makes exactly one refresh with the
  // configured value.
  AnswerTokens(200, TokenReply("access-1", 3600));
  oauth_->UpdateRefreshToken("from-options");

  EXPECT_EQ(oauth_->GetOAuthToken().value_or("<error>"), "access-1");

  ASSERT_EQ(fetcher_.requests().size(), 1u);
  const HttpRequest request = fetcher_.requests()[0];
  EXPECT_EQ(request.url(), kTokenUrl);
  EXPECT_EQ(request.json_body(), RefreshBody("from-options"));
  EXPECT_TRUE(request.headers().empty());
  EXPECT_FALSE(request.has_proto_body());
  // A refresh keeps the keychain as it was.
  EXPECT_EQ(Stored(), "<none>");
}

TEST_F(DesktopOAuthTest, TheKeychainValueWinsOverTheGivenOne) {
  AnswerTokens(200, TokenReply("access-1", 3600));
  // The stored value is preferred over the configuration by RefreshAccessToken.
  Store("from-keychain");
  oauth_->UpdateRefreshToken("from-options");
  ASSERT_TRUE(oauth_->GetOAuthToken().ok());
  EXPECT_THAT(TokenBodies(),
              ::testing::ElementsAre(RefreshBody("from-keychain")));
}

TEST_F(DesktopOAuthTest, AnEmptyKeychainValueCountsAsNone) {
  AnswerTokens(200, TokenReply("access-1", 3600));
  // An empty stored value is treated as none, so the configured value is sent.
  Store("");
  oauth_->UpdateRefreshToken("from-options");
  ASSERT_TRUE(oauth_->GetOAuthToken().ok());
  EXPECT_THAT(TokenBodies(),
              ::testing::ElementsAre(RefreshBody("from-options")));
}

TEST_F(DesktopOAuthTest, NoRefreshTokenAnywhereFailsWithoutHttp) {
  // Neither storage nor configuration holds a token, so the failure comes before any request.
  EXPECT_EQ(oauth_->GetOAuthToken().status(),
            absl::InternalError("[RefreshAccessToken] Failed to fetch "
                                "refresh_key from local storage."));
  EXPECT_FALSE(oauth_->SilentlySignIn());
  EXPECT_TRUE(fetcher_.requests().empty());
}

TEST_F(DesktopOAuthTest, NoHttpWhileTheTokenIsValidOnTheInjectedClock) {
  AnswerTokens(200, TokenReply("access-1", 3600));
  oauth_->UpdateRefreshToken("rt");
  ASSERT_EQ(oauth_->GetOAuthToken().value_or(""), "access-1");

  AnswerTokens(200, TokenReply("access-2", 3600));
  // 3599 seconds after a 3600-second answer is still before expiry, so the second scripted answer
  // must not be fetched yet.
  clock_.Advance(absl::Seconds(3599));
  EXPECT_EQ(oauth_->GetOAuthToken().value_or(""), "access-1");
  EXPECT_EQ(fetcher_.requests().size(), 1u);

  // The expiry came from the injected clock: one more second ends it.
  clock_.Advance(absl::Seconds(1));
  EXPECT_EQ(oauth_->GetOAuthToken().value_or(""), "access-2");
  EXPECT_EQ(fetcher_.requests().size(), 2u);
}

TEST_F(DesktopOAuthTest, AReplyWithoutExpiresInExpiresAtOnce) {
  // With no expires_in the expiry equals the current time, so every call refreshes: two calls give
  // two requests.
  AnswerTokens(200, R"({"access_token":"short-lived"})");
  oauth_->UpdateRefreshToken("rt");
  EXPECT_EQ(oauth_->GetOAuthToken().value_or(""), "short-lived");
  EXPECT_EQ(oauth_->GetOAuthToken().value_or(""), "short-lived");
  EXPECT_EQ(fetcher_.requests().size(), 2u);
}

TEST_F(DesktopOAuthTest,
       AnExpiryBeyondTheRecordableRangeFailsAndCountsAsExpired) {
  // 2^62 seconds is beyond the timestamp range, so recording the expiry fails with InvalidArgument
  // and the answer counts as expired; the next call refreshes again.
  AnswerTokens(200, TokenReply("access-1", int64_t{1} << 62));
  oauth_->UpdateRefreshToken("rt");
  EXPECT_EQ(oauth_->GetOAuthToken().status().code(),
            absl::StatusCode::kInvalidArgument);
  AnswerTokens(200, TokenReply("access-2", 60));
  EXPECT_EQ(oauth_->GetOAuthToken().value_or(""), "access-2");
  EXPECT_EQ(fetcher_.requests().size(), 2u);
}

TEST_F(DesktopOAuthTest, TokenRepliesParseStrictly) {
  oauth_->UpdateRefreshToken("rt");
  const absl::Status parse_failure = absl::InternalError(
      "[RefreshAccessToken] Failed to parse token response.");
  // The bodies fail in different ways (an unknown member, a number for a string, not JSON, empty),
  // yet all give the same fixed message.
  for (const std::string& body :
       {std::string(R"({"access_token":"a","expires_in":60,"extra":1})"),
        std::string(R"({"access_token":7})"), std::string("not json"),
        std::string("")}) {
    SCOPED_TRACE(body);
    AnswerTokens(200, body);
    EXPECT_EQ(oauth_->GetOAuthToken().status(), parse_failure);
  }
  // Every member of the record is accepted, the timestamp included.
  AnswerTokens(200,
               R"({"access_token":"a","expires_in":60,"refresh_token":"r",)"
               R"("token_type":"Bearer","scope":"email","id_token":"i",)"
               R"("expires_at":"2020-01-01T00:00:00Z"})");
  EXPECT_EQ(oauth_->GetOAuthToken().value_or(""), "a");
}

TEST_F(DesktopOAuthTest, HttpFailuresMapThroughTheStatusTable) {
  oauth_->UpdateRefreshToken("rt");
  const std::string message =
      "[RefreshAccessToken] Failed to retrieve credentials using stored "
      "refresh token.";
  // Each expected status comes from the mapping function itself, so this checks that the message
  // is passed through for every code rather than checking the table.
  for (int code : {400, 401, 403, 408, 412, 429, 500, 503}) {
    SCOPED_TRACE(code);
    fetcher_.SetResponse(kTokenUrl, ScriptedHttpFetcher::ErrorResponse(code));
    EXPECT_EQ(oauth_->GetOAuthToken().status(),
              utils::GetStatusForHttpStatus(code, message));
  }
  // The last scripted failure (503) is still in place, so the silent sign-in fails.
  EXPECT_FALSE(oauth_->SilentlySignIn());
  AnswerTokens(200, TokenReply("access", 60));
  EXPECT_TRUE(oauth_->SilentlySignIn());
}

TEST_F(DesktopOAuthTest, ExchangeSendsTheSixMembersAndStoresTheRefreshToken) {
  AnswerTokens(200, TokenReply("access-1", 3600, "refresh-new"));
  ASSERT_TRUE(oauth_
                  ->ExchangeAuthCodeForTokens("the-code", "the-verifier",
                                              "app:/callback")
                  .ok());
  // Six members sorted by name: three from the call and three added by BuildTokenRequest.
  EXPECT_THAT(
      TokenBodies(),
      ::testing::ElementsAre(
          R"({"client_id":"client-id","client_secret":"client-secret",)"
          R"("code":"the-code","code_verifier":"the-verifier",)"
          R"("grant_type":"authorization_code","redirect_uri":"app:/callback"})"));
  EXPECT_EQ(Stored(), "refresh-new");
  EXPECT_EQ(oauth_->GetOAuthRefreshToken().value_or(""), "refresh-new");

  // The answer's token is good until its expiry on the injected clock.
  clock_.Advance(absl::Seconds(3599));
  EXPECT_EQ(oauth_->GetOAuthToken().value_or(""), "access-1");
  EXPECT_EQ(fetcher_.requests().size(), 1u);

  // A later run refreshes with what the exchange stored.
  AnswerTokens(200, TokenReply("access-2", 3600));
  // The new instance holds no token in memory, so it must refresh with the value the exchange
  // stored.
  Recreate();
  EXPECT_EQ(oauth_->GetOAuthToken().value_or(""), "access-2");
  EXPECT_EQ(TokenBodies().back(), RefreshBody("refresh-new"));
}

TEST_F(DesktopOAuthTest, ExchangeWithoutRefreshTokenKeepsTheStoredOne) {
  Store("refresh-old");
  // Neither a reply without refresh_token nor one with an empty string changes the stored value.
  for (const std::string& reply :
       {TokenReply("access-1", 3600),
        std::string(R"({"access_token":"access-1","refresh_token":""})")}) {
    SCOPED_TRACE(reply);
    AnswerTokens(200, reply);
    ASSERT_TRUE(oauth_->ExchangeAuthCodeForTokens("c", "v", "r").ok());
    EXPECT_EQ(Stored(), "refresh-old");
    EXPECT_EQ(oauth_->GetOAuthRefreshToken().value_or(""), "refresh-old");
  }
}

TEST_F(DesktopOAuthTest, ExchangeFailures) {
  // 401 maps to Unauthenticated and carries the exchange's fixed message.
  fetcher_.SetResponse(kTokenUrl, ScriptedHttpFetcher::ErrorResponse(401));
  EXPECT_EQ(oauth_->ExchangeAuthCodeForTokens("c", "v", "r"),
            absl::UnauthenticatedError(
                "[InitializeOAuthTokenFlow] Authentication failed."));

  // The parser's code, without the parser's words, which quote the reply.
  for (const std::string& reply :
       {std::string(R"({"access_token":"secret-at","unknown":1})"),
        std::string(R"({"refresh_token":secret-rt})"),
        std::string(R"({"expires_in":"secret-x"})")}) {
    SCOPED_TRACE(reply);
    // Each reply is invalid and embeds a value shaped like a secret, which must not appear in the
    // returned status.
    AnswerTokens(200, reply);
    EXPECT_EQ(oauth_->ExchangeAuthCodeForTokens("c", "v", "r"),
              absl::InvalidArgumentError("[InitializeOAuthTokenFlow] Failed "
                                         "to parse token response."));
  }

  AnswerTokens(200, TokenReply("access", 60, "refresh-new"));
  // The keychain's add operation fails, so the tokens parse correctly but storing the refresh
  // token fails.
  keychain_->SetFailure(platform::InMemoryKeychain::Operation::kAdd,
                        platform::kErrSecIO);
  EXPECT_EQ(oauth_->ExchangeAuthCodeForTokens("c", "v", "r"),
            absl::InternalError(
                "[StoreRefreshToken] Failed to store refresh token."));
  // The public StoreRefreshToken hits the same failure and returns the same message.
  EXPECT_EQ(oauth_->StoreRefreshToken("x"),
            absl::InternalError(
                "[StoreRefreshToken] Failed to store refresh token."));
  EXPECT_EQ(Stored(), "<none>");

  // Text that is not UTF-8 is refused, not sent altered.
  const size_t sent = fetcher_.requests().size();
  // \xff is never valid UTF-8, so the request is refused and the request count stays the same.
  EXPECT_EQ(oauth_->ExchangeAuthCodeForTokens("c\xff", "v", "r").code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(fetcher_.requests().size(), sent);
}

TEST_F(DesktopOAuthTest, ExchangeLeavesTheTokenSourceFreeWhileItWaits) {
  AnswerTokens(200, TokenReply("access-1", 3600, "refresh-new"));
  // The test relies on held replies keeping the exchange inside its post until ReleaseReplies is
  // called.
  fetcher_.HoldReplies(kTokenUrl);
  std::thread exchange([this] {
    EXPECT_TRUE(oauth_->ExchangeAuthCodeForTokens("c", "v", "r").ok());
  });
  ASSERT_TRUE(fetcher_.WaitForHeldCalls(1));
  // Would block on the mutex if the exchange held it across its request.
  oauth_->UpdateRefreshToken("meanwhile");
  // With no answer yet and nothing stored, the configuration's value is returned.
  EXPECT_EQ(oauth_->GetOAuthRefreshToken().value_or(""), "meanwhile");
  fetcher_.ReleaseReplies();
  exchange.join();
  // Once released, the exchange's answer provides the refresh token, which takes precedence over
  // the configuration.
  EXPECT_EQ(oauth_->GetOAuthRefreshToken().value_or(""), "refresh-new");
}

TEST_F(DesktopOAuthTest, InvalidateForgetsEverything) {
  AnswerTokens(200, TokenReply("access-1", 3600, "refresh-new"));
  oauth_->UpdateRefreshToken("from-options");
  ASSERT_TRUE(oauth_->ExchangeAuthCodeForTokens("c", "v", "r").ok());

  // Invalidation clears config_ as well, so even the value given with UpdateRefreshToken is gone.
  EXPECT_TRUE(oauth_->InvalidateOAuthTokens().ok());
  EXPECT_EQ(Stored(), "<none>");
  EXPECT_EQ(oauth_->GetOAuthRefreshToken().status(),
            absl::InternalError("Config does not have refresh token."));
  EXPECT_EQ(oauth_->GetOAuthToken().status(),
            absl::InternalError("[RefreshAccessToken] Failed to fetch "
                                "refresh_key from local storage."));
  // A second invalidation finds nothing to delete, and the storage's error is returned unchanged.
  EXPECT_EQ(oauth_->InvalidateOAuthTokens(),
            absl::InternalError(
                "Failed to find data with key: zarn_oauth_refresh_key"));
}

TEST_F(DesktopOAuthTest, RefreshTokenPrecedence) {
  EXPECT_EQ(oauth_->GetOAuthRefreshToken().status(),
            absl::InternalError("Config does not have refresh token."));
  oauth_->UpdateRefreshToken("");
  // An explicitly set empty string is returned as a value, not as an error.
  EXPECT_EQ(oauth_->GetOAuthRefreshToken().value_or("<error>"), "");
  oauth_->UpdateRefreshToken("from-options");
  EXPECT_EQ(oauth_->GetOAuthRefreshToken().value_or(""), "from-options");
  Store("from-keychain");
  EXPECT_EQ(oauth_->GetOAuthRefreshToken().value_or(""), "from-keychain");
  AnswerTokens(200, TokenReply("a", 60, "from-answer"));
  ASSERT_TRUE(oauth_->GetOAuthToken().ok());
  // The answer's refresh token now comes first, even though the refresh did not store it.
  EXPECT_EQ(oauth_->GetOAuthRefreshToken().value_or(""), "from-answer");
  // The refresh itself leaves the keychain alone.
  EXPECT_EQ(Stored(), "from-keychain");
}

TEST_F(DesktopOAuthTest, UserInfoIsAnEmptyPostWithTheBearerToken) {
  AnswerTokens(200, TokenReply("access-1", 3600));
  fetcher_.SetResponse(
      kUserInfoUrl,
      ScriptedHttpFetcher::JsonResponse(
          200, R"({"email":"user@example.com","name":"User","sub":"1"})"));
  oauth_->UpdateRefreshToken("rt");

  absl::StatusOr<UserInfo> user_info = oauth_->GetUserInfo();
  ASSERT_TRUE(user_info.ok()) << user_info.status();
  EXPECT_EQ(user_info->email(), "user@example.com");

  const std::vector<HttpRequest> requests = fetcher_.RequestsTo(kUserInfoUrl);
  ASSERT_EQ(requests.size(), 1u);
  // The user-information request carries exactly one header and, below, no body of either kind.
  EXPECT_THAT(requests[0].headers(),
              ::testing::UnorderedElementsAre(
                  ::testing::Pair("Authorization", "Bearer access-1")));
  EXPECT_FALSE(requests[0].has_json_body());
  EXPECT_FALSE(requests[0].has_proto_body());
}

TEST_F(DesktopOAuthTest, UserInfoFailures) {
  // With no refresh token anywhere, the token failure surfaces as the generic Internal message.
  EXPECT_EQ(
      oauth_->GetUserInfo().status(),
      absl::InternalError("[GetUserInfo] Failed to retrieve OAuth Token"));

  AnswerTokens(200, TokenReply("access-1", 3600));
  oauth_->UpdateRefreshToken("rt");
  fetcher_.SetResponse(kUserInfoUrl, ScriptedHttpFetcher::ErrorResponse(403));
  // 403 maps to PermissionDenied with the user-information message.
  EXPECT_EQ(oauth_->GetUserInfo().status(),
            absl::PermissionDeniedError(
                "[GetUserInfo] Failed to retrieve user info."));

  fetcher_.SetResponse(kUserInfoUrl,
                       ScriptedHttpFetcher::JsonResponse(200, "[1,2]"));
  // A JSON array cannot fill the UserInfo message, even with lenient parsing.
  EXPECT_FALSE(oauth_->GetUserInfo().ok());

  config_.clear_userinfo_endpoint();
  // A rebuild is needed because the object keeps its own copy of config_; the new copy lacks the
  // earlier refresh token, so it is given again.
  Recreate();
  oauth_->UpdateRefreshToken("rt");
  EXPECT_EQ(oauth_->GetUserInfo().status(),
            absl::InternalError("[GetUserInfo] No UserInfo endpoint provided"));
}

TEST_F(DesktopOAuthTest, NoAttestationOnTheDesktop) {
  // The interface's default implementation answers for DesktopOAuth.
  EXPECT_EQ(
      oauth_->GetAttestationData("nonce").status(),
      absl::UnimplementedError("GetAttestationData() unavailable on Desktop"));
}

}  // namespace
}  // namespace privacy::tundra::desktop
