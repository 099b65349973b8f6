/*
 * Tests the OAuth adapter against a scripted manager that answers at once, from a separate thread,
 * or never, with a virtual clock driving the time-outs. The table runs each outcome on its own
 * engine thread and checks both the returned status and how many requests reached the manager.
 * Further tests cover a changed time-out and the refused attestation call.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnOAuth.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "gtest/gtest.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/foundation/error.h"

namespace privacy::tundra {
namespace {

// Builds an error whose localized description is the given text, which the adapter puts into its
// failure message.
platform::ErrorPtr ErrorWithDescription(std::string description) {
  return platform::Error::Create(
      "test.oauth", 7,
      {{std::string(platform::kLocalizedDescriptionKey),
        platform::Value(std::move(description))}});
}

// An OAuth manager that answers as scripted: at once, from another thread,
// or never (keeping the completion for a late answer).
class ScriptedOAuthManager : public ZarnOAuthManaging {
 public:
  enum class When { kAtOnce, kFromAnotherThread, kNever };

  ScriptedOAuthManager(When when, std::optional<std::string> token,
                       platform::ErrorPtr error)
      : when_(when), token_(std::move(token)), error_(std::move(error)) {}

  // Joins the answering thread, since that thread reads this manager's fields.
  ~ScriptedOAuthManager() override {
    if (thread_.joinable()) thread_.join();
  }

  void oauthTokenWithCompletion(Completion completion) override {
    ++token_requests_;
    switch (when_) {
      case When::kAtOnce:
        completion(token_, error_);
        break;
      case When::kFromAnotherThread:
        // The answer races with the adapter's wait, which exercises the cross-thread path.
        thread_ =
            std::thread([this, completion] { completion(token_, error_); });
        break;
      case When::kNever: {
        // The completion is kept under the mutex because AnswerLate runs on the test thread.
        absl::MutexLock lock(&mutex_);
        kept_ = std::move(completion);
        break;
      }
    }
  }

  void userEmailWithCompletion(Completion completion) override {
    ADD_FAILURE() << "the adapter never asks for the e-mail address";
  }

  // Answers a request that was kept.
  void AnswerLate() {
    Completion completion;
    {
      absl::MutexLock lock(&mutex_);
      // The completion is moved out under the lock and called outside it, so a second AnswerLate
      // finds nothing to call.
      completion = std::move(kept_);
    }
    if (completion) completion(token_, error_);
  }

  int token_requests() const { return token_requests_; }

 private:
  const When when_;
  const std::optional<std::string> token_;
  const platform::ErrorPtr error_;
  // Atomic because requests arrive on the engine thread while the test thread reads the count.
  std::atomic<int> token_requests_{0};
  std::thread thread_;
  absl::Mutex mutex_;
  Completion kept_ ABSL_GUARDED_BY(mutex_);
};

using When = ScriptedOAuthManager::When;

struct Case {
  std::string name;
  bool conforming;
  When when;
  std::optional<std::string> token;
  platform::ErrorPtr error;
  absl::StatusOr<std::string> expected;
};

TEST(ZarnOAuthTest, TokenOutcomeTable) {
  const std::vector<Case> cases = {
      {"a token", true, When::kAtOnce, "token-1", nullptr,
       std::string("token-1")},
      {"an empty token is a token", true, When::kAtOnce, "", nullptr,
       std::string("")},
      {"a token from another thread", true, When::kFromAnotherThread, "token-2",
       nullptr, std::string("token-2")},
      {"an error", true, When::kAtOnce, std::nullopt,
       ErrorWithDescription("no refresh token"),
       absl::InternalError("Failed to get the OAuth token: no refresh token")},
      {"an error wins over a token", true, When::kFromAnotherThread, "token-3",
       ErrorWithDescription("expired"),
       absl::InternalError("Failed to get the OAuth token: expired")},
      {"neither token nor error", true, When::kAtOnce, std::nullopt, nullptr,
       absl::UnknownError("Failed to get the OAuth token: Unknown error.")},
      {"no answer within the time-out", true, When::kNever, "late", nullptr,
       absl::InternalError("Failed to get the OAuth token: Timeout.")},
      {"a manager that does not conform", false, When::kAtOnce, "token",
       nullptr,
       absl::FailedPreconditionError(
           "Failed to get the OAuth token: The OAuth manager must conform to "
           "the ZarnOAuthManaging protocol.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::VirtualClock clock;
    auto manager =
        std::make_shared<ScriptedOAuthManager>(c.when, c.token, c.error);
    // A manager that does not conform is simulated by passing null, so it is never asked for a
    // token.
    ZarnOAuth oauth(c.conforming ? manager : nullptr, clock);

    absl::StatusOr<std::string> result;
    // GetOAuthToken blocks, so it runs on its own thread, leaving the test thread free to advance
    // the clock.
    std::thread engine_thread([&] { result = oauth.GetOAuthToken(); });
    if (c.when == When::kNever) {
      // Waits until the adapter's wait is registered with the clock. 30 seconds equals the default
      // time-out, so the advance ends that wait.
      ASSERT_TRUE(clock.AwaitWaiters(1));
      clock.Advance(absl::Seconds(30));
    }
    engine_thread.join();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(manager->token_requests(), c.conforming ? 1 : 0);
    // A late answer reaches abandoned state only.
    manager->AnswerLate();
  }
}

TEST(ZarnOAuthTest, TheTimeoutCanBeChanged) {
  platform::VirtualClock clock;
  auto manager =
      std::make_shared<ScriptedOAuthManager>(When::kNever, "late", nullptr);
  ZarnOAuth oauth(manager, clock);
  // With 5 s set, the wait is still pending after 4999 ms and ends at the 1 ms advance that
  // reaches exactly 5 s.
  oauth.SetTokenCreationTimeout(5);

  absl::StatusOr<std::string> result;
  std::thread engine_thread([&] { result = oauth.GetOAuthToken(); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(absl::Milliseconds(4999));
  EXPECT_EQ(clock.waiters(), 1u);  // still waiting
  clock.Advance(absl::Milliseconds(1));
  engine_thread.join();
  EXPECT_EQ(result.status(),
            absl::InternalError("Failed to get the OAuth token: Timeout."));
}

TEST(ZarnOAuthTest, NoAttestationOnThisPlatform) {
  // Uses the default clock. The answer script does not matter, since attestation never asks the
  // manager.
  ZarnOAuth oauth(
      std::make_shared<ScriptedOAuthManager>(When::kAtOnce, "t", nullptr));
  EXPECT_EQ(
      oauth.GetAttestationData("nonce").status(),
      absl::UnimplementedError("GetAttestationData() not available on iOS"));
}

}  // namespace
}  // namespace privacy::tundra
