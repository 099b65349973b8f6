/*
 * Tests HttpFetcher against a scripted platform fetcher. Each test posts JSON requests through a
 * fetcher built on the fixture's platform and owner looper. It then checks which looper ran the
 * platform call and the callback, what reached the callback, and which log lines appeared. The
 * fixture scripts three fixed replies and a public-key handler that records the looper it ran on.
 * Deliveries collects callback results under a mutex so the test thread can wait for them. Tests
 * that need a call to stay in flight hold the platform's replies, wait for the held call, act,
 * then release.
 */
#include "privacy/net/tundra/http_fetcher.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "privacy/net/tundra/utils/looper.h"
#include "testing/engine/log_lines.h"
#include "testing/engine/scripted_http_fetcher.h"
#include "testing/log_capture.h"

namespace privacy::tundra {
namespace {

using ::privacy::tundra::fakes::CountLogLines;
using ::privacy::tundra::fakes::HasLogLine;
using ::privacy::tundra::fakes::ScriptedHttpFetcher;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Upper bound for every wait in these tests; it guards against a hung test rather than pacing any
// step.
constexpr absl::Duration kWait = absl::Seconds(30);

// The tests vary only the URL, which selects the scripted reply; the body is always an empty JSON
// object.
HttpRequest RequestTo(const std::string& url) {
  HttpRequest request;
  request.set_url(url);
  request.set_json_body("{}");
  return request;
}

// Collects what the callbacks receive, and on which looper they ran.
class Deliveries {
 public:
  // The returned callback appends one line such as "first got key (200) on Auth Looper" and wakes
  // waiters. It captures `this`, so the Deliveries must outlive every callback it hands out.
  HttpFetcher::Callback Callback(std::string name) {
    return [this, name](const HttpResponse& response) {
      utils::LooperThread* looper = utils::LooperThread::GetCurrentLooper();
      absl::MutexLock lock(&mutex_);
      // An empty body prints as nothing, so a 404 with no body reads "lookup got  (404) ..." with
      // two spaces.
      entries_.push_back(name + " got " + response.json_body() + " (" +
                         std::to_string(response.status().code()) + ") on " +
                         (looper != nullptr ? looper->name() : "no looper"));
      delivered_.SignalAll();
    };
  }
  // Blocks until `count` deliveries arrived (false after a generous safety
  // timeout).
  bool WaitForCount(size_t count) {
    // The deadline is fixed once, so repeated or spurious wakeups cannot stretch the total wait
    // past kWait.
    const absl::Time deadline = absl::Now() + kWait;
    absl::MutexLock lock(&mutex_);
    // Loops because one wakeup may come after fewer than `count` entries. On timeout it returns
    // the final check rather than false outright, so an entry that arrived at the deadline still
    // counts.
    while (entries_.size() < count) {
      if (delivered_.WaitWithDeadline(&mutex_, deadline))
        return entries_.size() >= count;
    }
    return true;
  }
  // Returns a copy taken under the lock, so callers can inspect it while callbacks keep appending.
  std::vector<std::string> entries() const {
    absl::MutexLock lock(&mutex_);
    return entries_;
  }

 private:
  // Mutable so the const entries() can still lock.
  mutable absl::Mutex mutex_;
  absl::CondVar delivered_;
  std::vector<std::string> entries_;
};

// Runs everything already posted to `looper`.
void Drain(utils::LooperThread& looper) {
  // Relies on the looper running posted tasks in order: once this marker task has run, everything
  // posted before it has run too. Tasks posted after the marker are not covered.
  absl::Notification done;
  looper.Post([&] { done.Notify(); });
  done.WaitForNotification();
}

class HttpFetcherTest : public ::testing::Test {
 protected:
  // The public-key handler also records the name of the looper it ran on, or "none". The a, b and
  // c URLs return fixed bodies. Any other URL gets the scripted fetcher's default answer, which
  // the error test expects to be a 404 with an empty body.
  HttpFetcherTest() {
    platform_.SetHandler("https://auth/publickey", [this](const HttpRequest&) {
      utils::LooperThread* looper = utils::LooperThread::GetCurrentLooper();
      absl::MutexLock lock(&mutex_);
      platform_loopers_.push_back(looper != nullptr ? looper->name() : "none");
      return ScriptedHttpFetcher::JsonResponse(200, "key");
    });
    platform_.SetResponse("https://auth/a",
                          ScriptedHttpFetcher::JsonResponse(200, "A"));
    platform_.SetResponse("https://auth/b",
                          ScriptedHttpFetcher::JsonResponse(200, "B"));
    platform_.SetResponse("https://auth/c",
                          ScriptedHttpFetcher::JsonResponse(200, "C"));
  }

  // Copied under the lock because the handler appends from the fetcher's worker thread.
  std::vector<std::string> platform_loopers() {
    absl::MutexLock lock(&mutex_);
    return platform_loopers_;
  }

  vt_testing::ScopedLogCapture logs_;
  ScriptedHttpFetcher platform_;
  // Every delivery entry is expected to end with this name.
  utils::LooperThread owner_{"Auth Looper"};
  Deliveries deliveries_;
  absl::Mutex mutex_;
  std::vector<std::string> platform_loopers_;
};

TEST_F(HttpFetcherTest,
       CallsThePlatformOnItsWorkerAndDeliversOnTheOwnersLooper) {
  // Expects the platform call on the fetcher's own looper, named "HttpFetcher", and the reply on
  // the owner's looper. A "Requesting" line is logged when the request is posted and a
  // "Performing" line when it runs.
  HttpFetcher fetcher(&platform_, &owner_);
  fetcher.PostJsonAsync(RequestTo("https://auth/publickey"),
                        deliveries_.Callback("first"));
  ASSERT_TRUE(deliveries_.WaitForCount(1));
  EXPECT_THAT(deliveries_.entries(),
              ElementsAre("first got key (200) on Auth Looper"));
  EXPECT_THAT(platform_loopers(), ElementsAre("HttpFetcher"));
  EXPECT_TRUE(
      HasLogLine(logs_, absl::LogSeverity::kInfo,
                 "Requesting PostJsonAsync to url: https://auth/publickey"));
  EXPECT_TRUE(
      HasLogLine(logs_, absl::LogSeverity::kInfo,
                 "Performing PostJsonAsync to url: https://auth/publickey"));
}

TEST_F(HttpFetcherTest, ErrorStatusesReachTheCallbackAsResponses) {
  HttpFetcher fetcher(&platform_, &owner_);
  // No reply is scripted for /missing. The failure is expected to arrive as an ordinary response
  // with code 404, and no dropped-reply line is logged.
  fetcher.PostJsonAsync(RequestTo("https://auth/missing"),
                        deliveries_.Callback("lookup"));
  ASSERT_TRUE(deliveries_.WaitForCount(1));
  EXPECT_THAT(deliveries_.entries(),
              ElementsAre("lookup got  (404) on Auth Looper"));
  EXPECT_FALSE(logs_.Contains("dropping"));
}

TEST_F(HttpFetcherTest,
       CancelWhileInFlightDropsTheReplyAndTheClientCanBeReused) {
  HttpFetcher fetcher(&platform_, &owner_);
  // Held replies keep the platform call blocked, so the cancel below lands while the request is in
  // flight.
  platform_.HoldReplies();
  fetcher.PostJsonAsync(RequestTo("https://auth/a"),
                        deliveries_.Callback("cancelled"));
  ASSERT_TRUE(platform_.WaitForHeldCalls(1));
  fetcher.CancelAsync();
  // Checked without waiting, so CancelAsync is expected to have logged completion by the time it
  // returns.
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kInfo, "CancelAsync done"));
  platform_.ReleaseReplies();
  // The dropped reply is logged on another thread after release, hence the wait before checking
  // its severity.
  ASSERT_TRUE(logs_.WaitForLine(
      "Callback is cancelled for PostJson, dropping the response.", kWait));
  EXPECT_TRUE(
      HasLogLine(logs_, absl::LogSeverity::kError,
                 "Callback is cancelled for PostJson, dropping the response."));

  // A new request gets a fresh record and is delivered normally.
  fetcher.PostJsonAsync(RequestTo("https://auth/b"),
                        deliveries_.Callback("reused"));
  // One entry suffices because the cancelled callback never added one.
  ASSERT_TRUE(deliveries_.WaitForCount(1));
  EXPECT_THAT(deliveries_.entries(),
              ElementsAre("reused got B (200) on Auth Looper"));
}

TEST_F(HttpFetcherTest, CancelWithoutARequestDoesNothing) {
  HttpFetcher fetcher(&platform_, &owner_);
  // With nothing posted there is nothing to cancel, and no completion line is expected.
  fetcher.CancelAsync();
  EXPECT_FALSE(logs_.Contains("CancelAsync done"));
}

TEST_F(HttpFetcherTest, CancelReleasesWhatTheCallbackCaptured) {
  HttpFetcher fetcher(&platform_, &owner_);
  // The use count shows whether the fetcher still holds the callback. It is 2 while in flight (the
  // test's copy plus the captured one) and 1 once CancelAsync has released it, though the platform
  // call has not yet returned.
  auto captured = std::make_shared<int>(0);
  platform_.HoldReplies();
  fetcher.PostJsonAsync(RequestTo("https://auth/a"),
                        [captured](const HttpResponse&) {});
  ASSERT_TRUE(platform_.WaitForHeldCalls(1));
  EXPECT_EQ(captured.use_count(), 2);
  fetcher.CancelAsync();
  EXPECT_EQ(captured.use_count(), 1);
  // Released last so the held platform call can finish before the fetcher is destroyed.
  platform_.ReleaseReplies();
}

TEST_F(HttpFetcherTest, DestructorWaitsForTheCallInFlightAndDeliversNothing) {
  // On the heap so another thread can destroy it while the platform call is held.
  auto fetcher = std::make_unique<HttpFetcher>(&platform_, &owner_);
  platform_.HoldReplies();
  fetcher->PostJsonAsync(RequestTo("https://auth/a"),
                         deliveries_.Callback("destroyed"));
  ASSERT_TRUE(platform_.WaitForHeldCalls(1));
  std::atomic<bool> destroyed{false};
  // The reset runs on its own thread because the destructor is expected to block until the held
  // call returns. Run on this thread, it would never reach ReleaseReplies.
  std::thread destroyer([&] {
    fetcher.reset();
    destroyed = true;
  });
  // This line marks that the destructor reached its wait for the fetcher's looper, so the blocked
  // state can be checked.
  ASSERT_TRUE(logs_.WaitForLine("Waiting for looper to be stopped: HttpFetcher",
                                kWait));
  EXPECT_FALSE(
      destroyed.load());  // Still blocked: the platform call has not returned.
  platform_.ReleaseReplies();
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
  // Flushes owner_ so that any delivery posted during destruction would show before the emptiness
  // check. The count of 1 shows the reply was dropped exactly once.
  Drain(owner_);
  EXPECT_THAT(deliveries_.entries(), IsEmpty());
  EXPECT_EQ(
      CountLogLines(
          logs_, "Callback is cancelled for PostJson, dropping the response."),
      1);
}

TEST_F(HttpFetcherTest, QueuedRequestDeliversToTheNewestCallback) {
  HttpFetcher fetcher(&platform_, &owner_);
  platform_.HoldReplies();
  fetcher.PostJsonAsync(RequestTo("https://auth/a"),
                        deliveries_.Callback("cb-a"));
  ASSERT_TRUE(platform_.WaitForHeldCalls(1));  // A runs with its own record.
  // B and C queue behind A on the fetcher's looper while A is held.
  fetcher.PostJsonAsync(RequestTo("https://auth/b"),
                        deliveries_.Callback("cb-b"));
  fetcher.PostJsonAsync(RequestTo("https://auth/c"),
                        deliveries_.Callback("cb-c"));
  // Releasing lets A finish, then B and C run; three deliveries are expected in all.
  platform_.ReleaseReplies();
  ASSERT_TRUE(deliveries_.WaitForCount(3));
  Drain(owner_);  // Nothing more arrives.
  // B's task started after C's record replaced B's, so B's answer goes to C's
  // callback.
  EXPECT_THAT(deliveries_.entries(),
              ElementsAre("cb-a got A (200) on Auth Looper",
                          "cb-c got B (200) on Auth Looper",
                          "cb-c got C (200) on Auth Looper"));
}

TEST_F(HttpFetcherTest, LostDeliveriesAreLogged) {
  // Stopped before use, so delivery to it must fail rather than run the callback.
  utils::LooperThread stopped_owner("Stopped Owner");
  stopped_owner.Stop();
  {
    HttpFetcher fetcher(&platform_, &stopped_owner);
    fetcher.PostJsonAsync(RequestTo("https://auth/a"),
                          deliveries_.Callback("never"));
    // Wait before the destructor cancels the delivery.
    ASSERT_TRUE(logs_.WaitForLine(
        "Tried to Post to stopped Looper: Stopped Owner", kWait));
  }
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kError,
                         "Tried to Post to stopped Looper: Stopped Owner"));
  {
    // A null owner leaves the fetcher no looper to post to. The platform call still runs, and the
    // test waits for the error line before the fetcher is destroyed.
    HttpFetcher fetcher(&platform_, nullptr);
    fetcher.PostJsonAsync(RequestTo("https://auth/a"),
                          deliveries_.Callback("never"));
    ASSERT_TRUE(logs_.WaitForLine(
        "No Looper thread found for posting notification.", kWait));
  }
  EXPECT_TRUE(HasLogLine(logs_, absl::LogSeverity::kError,
                         "No Looper thread found for posting notification."));
  // Neither fetcher could deliver, so no callback ran.
  EXPECT_THAT(deliveries_.entries(), IsEmpty());
}

// LookupDns returns its answer from the call itself, and an unscripted host maps to NotFound. The
// platform sees both names in order, and nothing is posted, so no PostJsonAsync line is logged.
TEST_F(HttpFetcherTest, LookupDnsRunsOnTheCallersThread) {
  platform_.SetDnsAnswer("forvik.example", std::string("2001:db8::5"));
  HttpFetcher fetcher(&platform_, &owner_);
  EXPECT_EQ(fetcher.LookupDns("forvik.example").value(), "2001:db8::5");
  EXPECT_EQ(fetcher.LookupDns("other.example").status(),
            absl::NotFoundError("Cannot convert host to IP address"));
  EXPECT_THAT(platform_.dns_lookups(),
              ElementsAre("forvik.example", "other.example"));
  EXPECT_FALSE(logs_.Contains("PostJsonAsync"));
}

TEST(HttpFetcherDeathTest, EmptyCallbackIsFatal) {
  // Uses plain TEST, not the fixture, and builds everything inside the death statement. The
  // expected text is a regular expression, hence the escaped bars and dot.
  EXPECT_DEATH(
      {
        ScriptedHttpFetcher platform;
        utils::LooperThread owner("Owner");
        HttpFetcher fetcher(&platform, &owner);
        fetcher.PostJsonAsync(RequestTo("https://auth/a"), nullptr);
      },
      "callback cannot be null, use \\|PostJson\\| instead\\.");
}

}  // namespace
}  // namespace privacy::tundra
