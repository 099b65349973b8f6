/*
 * Tests the OAuth wrapper against a scripted HTTP fetcher, a fake clock, an in-memory keychain and
 * a substitute main bundle, so no request leaves the process and no real keychain is touched. The
 * fixture builds one wrapper per test through Make and keeps raw pointers to the fetcher and clock
 * it hands over. Tests that need another bundle or storage swap those in and call Make again. A
 * Completed struct records each completion, so a test can check both how often it ran and what it
 * carried. Two tests outside the fixture exercise the default constructor and the shared instance
 * against a substituted default keychain.
 */
#include "iPhone/Shared/Zarn/Classes/SUBSZarnDesktopOAuthWrapper.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Zarn/Classes/ZarnStatusBridge.h"
#include "platform/foundation/bundle.h"
#include "platform/security/in_memory_keychain.h"
#include "privacy/net/tundra/desktop/local_secure_storage_mac.h"
#include "testing/engine/fake_clock.h"
#include "testing/engine/scripted_http_fetcher.h"
#include "testing/log_capture.h"

namespace {

using privacy::tundra::HttpRequest;
using privacy::tundra::desktop::kZarnKeychainName;
using privacy::tundra::desktop::kZarnStorageKey;
using privacy::tundra::desktop::LocalSecureStorageInterface;
using privacy::tundra::desktop::LocalSecureStorageMac;
using privacy::tundra::fakes::FakeClock;
using privacy::tundra::fakes::ScriptedHttpFetcher;
using ::testing::HasSubstr;

constexpr char kProvider[] = "https://idp.test";
// These URLs are kProvider joined with the token and user-information paths the header declares,
// so the scripted replies are keyed to the exact URLs the wrapper builds.
constexpr char kTokenUrl[] = "https://idp.test/token";
constexpr char kUserInfoUrl[] = "https://idp.test/oauth2/v3/userinfo";

// What a completion received, and how often it ran.
struct Completed {
  int calls = 0;
  std::optional<std::string> value;
  platform::ErrorPtr error;

  // The callback captures this struct by pointer, so the Completed must outlive every call of it.
  // Each run overwrites value and error, so only calls reveals a second run.
  ZarnOAuthManaging::Completion Recorder() {
    return [this](std::optional<std::string> v, platform::ErrorPtr e) {
      ++calls;
      value = std::move(v);
      error = std::move(e);
    };
  }
};

class SUBSZarnDesktopOAuthWrapperTest : public ::testing::Test {
 protected:
  // Members are set up before this body runs, so the log capture and the substitute bundle are in
  // place when the wrapper reads its client settings and logs during construction.
  SUBSZarnDesktopOAuthWrapperTest() { Make(keychain_storage()); }

  absl::StatusOr<std::unique_ptr<LocalSecureStorageInterface>>
  keychain_storage() {
    // The storage shares keychain_ with the fixture, so Stored() sees exactly what the wrapper
    // wrote or deleted.
    return std::make_unique<LocalSecureStorageMac>(keychain_);
  }

  // The raw pointers are taken before ownership moves into the wrapper. They stay valid as long as
  // wrapper_ does, and a second Make replaces the wrapper and both pointers together.
  void Make(
      absl::StatusOr<std::unique_ptr<LocalSecureStorageInterface>> storage) {
    auto fetcher = std::make_unique<ScriptedHttpFetcher>();
    auto clock = std::make_unique<FakeClock>();
    fetcher_ = fetcher.get();
    clock_ = clock.get();
    wrapper_ = std::make_shared<SUBSZarnDesktopOAuthWrapper>(
        std::move(fetcher), std::move(storage), std::move(clock), kProvider);
  }

  void AnswerTokens(int code, std::string body) {
    fetcher_->SetResponse(kTokenUrl,
                          ScriptedHttpFetcher::JsonResponse(code, body));
  }

  std::string Stored() {
    std::string value;
    if (keychain_->FindGenericPassword(kZarnKeychainName, kZarnStorageKey,
                                       &value) != platform::kErrSecSuccess) {
      return "<none>";
    }
    return value;
  }

  vt_testing::ScopedLogCapture logs_;
  platform::ScopedMainBundle bundle_{
      platform::Bundle(platform::Value::Dictionary{
          {"CFBundleIdentifier", "com.vantor.test"},
          {"APPClientId", "bundle-client-id"},
          {"APPClientSecret", "bundle-client-secret"}})};
  std::shared_ptr<platform::InMemoryKeychain> keychain_ =
      std::make_shared<platform::InMemoryKeychain>();
  ScriptedHttpFetcher* fetcher_ = nullptr;
  FakeClock* clock_ = nullptr;
  std::shared_ptr<SUBSZarnDesktopOAuthWrapper> wrapper_;
};

TEST_F(SUBSZarnDesktopOAuthWrapperTest,
       TokenCompletionRunsOnceBeforeReturning) {
  // With expires_in at 3600 and the fake clock left where it is, the token is still fresh for the
  // second call.
  AnswerTokens(200, R"({"access_token":"secret-access","expires_in":3600})");
  wrapper_->setRefreshToken("secret-refresh");

  Completed first;
  wrapper_->oauthTokenWithCompletion(first.Recorder());
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.value, "secret-access");
  EXPECT_EQ(first.error, nullptr);

  // The cached token answers at once, without HTTP.
  Completed second;
  wrapper_->oauthTokenWithCompletion(second.Recorder());
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.value, "secret-access");
  // One request in total proves the second completion came from the cache rather than from a
  // second refresh.
  EXPECT_EQ(fetcher_->requests().size(), 1u);

  // The request used the bundle's settings and the provider's token path.
  const HttpRequest request = fetcher_->requests()[0];
  EXPECT_EQ(request.url(), kTokenUrl);
  // The comparison is on the exact text, so key order and spacing are part of what is checked,
  // along with the bundle's id and secret and the token set above.
  EXPECT_EQ(
      request.json_body(),
      R"({"client_id":"bundle-client-id",)"
      R"("client_secret":"bundle-client-secret",)"
      R"("grant_type":"refresh_token","refresh_token":"secret-refresh"})");
  // Tokens never reach the log.
  for (const std::string& text : logs_.texts()) {
    // The shared "secret-" prefix of both test tokens covers the access token and the refresh
    // token in one check.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("secret-")));
  }
}

TEST_F(SUBSZarnDesktopOAuthWrapperTest, AFailedRefreshGivesAnErrorObject) {
  // A 401 from the token endpoint becomes kUnauthenticated in the bridge's error domain, with the
  // status name prefixed to the token source's message.
  fetcher_->SetResponse(kTokenUrl, ScriptedHttpFetcher::ErrorResponse(401));
  wrapper_->setRefreshToken("refresh");
  Completed completed;
  wrapper_->oauthTokenWithCompletion(completed.Recorder());
  EXPECT_EQ(completed.calls, 1);
  EXPECT_EQ(completed.value, std::nullopt);
  ASSERT_NE(completed.error, nullptr);
  EXPECT_EQ(completed.error->domain(), ZarnErrorDomain);
  EXPECT_EQ(completed.error->code(),
            static_cast<int64_t>(absl::StatusCode::kUnauthenticated));
  EXPECT_EQ(completed.error->localized_description(),
            "UNAUTHENTICATED: [RefreshAccessToken] Failed to retrieve "
            "credentials using stored refresh token.");
}

TEST_F(SUBSZarnDesktopOAuthWrapperTest, TextsThatAreNotUtf8ComeOutAsNothing) {
  // Replies parsed from JSON are always UTF-8; a keychain value need not be.
  ASSERT_EQ(keychain_->AddGenericPassword(kZarnKeychainName, kZarnStorageKey,
                                          "refresh\xff"),
            platform::kErrSecSuccess);
  // The invalid keychain text yields nothing and no error. A missing token, by contrast, gives an
  // INTERNAL error (see SignInFlows).
  platform::ErrorPtr error;
  EXPECT_EQ(wrapper_->oauthRefreshTokenWithError(&error), std::nullopt);
  EXPECT_EQ(error, nullptr);
}

TEST_F(SUBSZarnDesktopOAuthWrapperTest, ABundleWithoutSecretSendsAnEmptyOne) {
  // This bundle overrides the fixture's for the rest of the test. Make must run after it so the
  // new wrapper reads only a client id; the missing secret is then sent as an empty string.
  platform::ScopedMainBundle bundle(platform::Bundle(
      platform::Value::Dictionary{{"APPClientId", "only-id"}}));
  Make(keychain_storage());
  AnswerTokens(200, R"({"access_token":"a","expires_in":60})");
  // An empty refresh token is not refused up front: it goes into the request body as is.
  wrapper_->setRefreshToken("");  // nil
  Completed completed;
  wrapper_->oauthTokenWithCompletion(completed.Recorder());
  EXPECT_EQ(completed.value, "a");
  EXPECT_EQ(fetcher_->requests().at(0).json_body(),
            R"({"client_id":"only-id","client_secret":"",)"
            R"("grant_type":"refresh_token","refresh_token":""})");
}

TEST_F(SUBSZarnDesktopOAuthWrapperTest, UserEmail) {
  AnswerTokens(200, R"({"access_token":"a","expires_in":60})");
  wrapper_->setRefreshToken("r");
  fetcher_->SetResponse(kUserInfoUrl, ScriptedHttpFetcher::JsonResponse(
                                          200, R"({"email":"u@example.com"})"));
  Completed completed;
  wrapper_->userEmailWithCompletion(completed.Recorder());
  EXPECT_EQ(completed.calls, 1);
  EXPECT_EQ(completed.value, "u@example.com");
  EXPECT_EQ(completed.error, nullptr);
  // One request to the user-information endpoint shows the address came from its reply.
  EXPECT_EQ(fetcher_->RequestsTo(kUserInfoUrl).size(), 1u);

  // A 500 from the user-information endpoint comes out as kInternal with no value, and the
  // completion still runs exactly once.
  fetcher_->SetResponse(kUserInfoUrl, ScriptedHttpFetcher::ErrorResponse(500));
  Completed failed;
  wrapper_->userEmailWithCompletion(failed.Recorder());
  EXPECT_EQ(failed.calls, 1);
  EXPECT_EQ(failed.value, std::nullopt);
  ASSERT_NE(failed.error, nullptr);
  EXPECT_EQ(failed.error->code(),
            static_cast<int64_t>(absl::StatusCode::kInternal));
}

TEST_F(SUBSZarnDesktopOAuthWrapperTest, SignInFlows) {
  // With nothing in the keychain and no token set, silent sign-in has nothing to refresh with.
  EXPECT_FALSE(wrapper_->silentlySignIn());

  // A 400 on the code exchange makes it return false and log the token source's message, prefixed
  // with the wrapper's description.
  fetcher_->SetResponse(kTokenUrl, ScriptedHttpFetcher::ErrorResponse(400));
  EXPECT_FALSE(wrapper_->exchangeAuthCodeForTokensWithAuthorizationCode(
      "code", "verifier", "app:/done"));
  EXPECT_TRUE(logs_.Contains(
      absl::StrCat("[", wrapper_->description(),
                   "] Failed to exchange auth code for tokens. Error: "
                   "[InitializeOAuthTokenFlow] Authentication failed.")));

  // A successful exchange stores the reply's refresh_token in the keychain. The read-back and
  // silent sign-in that follow both rely on it.
  AnswerTokens(200,
               R"({"access_token":"a","expires_in":60,"refresh_token":"r1"})");
  EXPECT_TRUE(wrapper_->exchangeAuthCodeForTokensWithAuthorizationCode(
      "code", "verifier", "app:/done"));
  EXPECT_EQ(Stored(), "r1");
  EXPECT_EQ(wrapper_->oauthRefreshTokenWithError(nullptr), "r1");
  EXPECT_TRUE(wrapper_->silentlySignIn());

  // The first invalidation deletes the stored token. The second finds nothing, returns false and
  // logs the storage's not-found message.
  EXPECT_TRUE(wrapper_->invalidateOAuthTokens());
  EXPECT_EQ(Stored(), "<none>");
  EXPECT_FALSE(wrapper_->invalidateOAuthTokens());
  EXPECT_TRUE(logs_.Contains(absl::StrCat(
      "[", wrapper_->description(),
      "] Failed to invalidate OAuth tokens. Error: Failed to find data with "
      "key: zarn_oauth_refresh_key")));

  // With the keychain emptied and no token set, the read fails with INTERNAL. Passing nullptr just
  // drops the error and still returns nothing.
  platform::ErrorPtr error;
  EXPECT_EQ(wrapper_->oauthRefreshTokenWithError(&error), std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), static_cast<int64_t>(absl::StatusCode::kInternal));
  EXPECT_EQ(error->localized_description(),
            "INTERNAL: Config does not have refresh token.");
  EXPECT_EQ(wrapper_->oauthRefreshTokenWithError(nullptr), std::nullopt);
}

TEST_F(SUBSZarnDesktopOAuthWrapperTest,
       WithoutAKeychainTheGivenTokenStillWorks) {
  // A failed storage stands in for a missing default keychain. Construction logs it and still
  // yields a working wrapper.
  Make(absl::NotFoundError("No default keychain found."));
  EXPECT_TRUE(
      logs_.Contains(absl::StrCat("[", wrapper_->description(),
                                  "] Failed to create local secure storage.")));

  AnswerTokens(200,
               R"({"access_token":"a","expires_in":60,"refresh_token":"r1"})");
  // The token given here is all the wrapper has, so the refresh succeeds without any keychain.
  wrapper_->setRefreshToken("from-options");
  Completed completed;
  wrapper_->oauthTokenWithCompletion(completed.Recorder());
  EXPECT_EQ(completed.value, "a");
  // What needs the keychain fails instead.
  EXPECT_FALSE(
      wrapper_->exchangeAuthCodeForTokensWithAuthorizationCode("c", "v", "r"));
  // Exchange stores and invalidation deletes through the keychain, so both fail here while the
  // token fetch above succeeded.
  EXPECT_FALSE(wrapper_->invalidateOAuthTokens());
}

TEST(SUBSZarnDesktopOAuthWrapperInitTest, InitWithoutKeychainLogsAndCarriesOn) {
  vt_testing::ScopedLogCapture logs;
  // Makes the default constructor meet a missing default keychain, so the path without storage is
  // tested without test hooks.
  platform::ScopedDefaultKeychain none(platform::kErrSecNoDefaultKeychain);
  SUBSZarnDesktopOAuthWrapper wrapper;
  EXPECT_TRUE(logs.Contains("] Failed to create local secure storage."));
  wrapper.setRefreshToken("given");
  // The keychain holds nothing, so the token given just before is the one read back.
  EXPECT_EQ(wrapper.oauthRefreshTokenWithError(nullptr), "given");
}

TEST(SUBSZarnDesktopOAuthWrapperInitTest, SharedInstanceIsMadeOnce) {
  vt_testing::ScopedLogCapture logs;
  // An in-memory default keychain lets the shared instance build its storage, which is why no
  // failure may be logged.
  platform::ScopedDefaultKeychain keychain(
      std::make_shared<platform::InMemoryKeychain>());
  std::vector<std::shared_ptr<SUBSZarnDesktopOAuthWrapper>> seen(8);
  std::vector<std::thread> callers;
  // Eight threads race for the first call. Every slot must hold the same pointer, and a later call
  // must return it too.
  for (auto& slot : seen) {
    callers.emplace_back(
        [&slot] { slot = SUBSZarnDesktopOAuthWrapper::sharedInstance(); });
  }
  for (std::thread& caller : callers) caller.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& instance : seen) EXPECT_EQ(instance, seen[0]);
  EXPECT_EQ(SUBSZarnDesktopOAuthWrapper::sharedInstance(), seen[0]);
  EXPECT_FALSE(logs.Contains("Failed to create local secure storage."));
}

}  // namespace
