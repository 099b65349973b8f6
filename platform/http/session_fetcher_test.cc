/*
 * Tests SessionFetcher in three ways. A loopback HTTP server checks the request's shape, the
 * authorizer's fields, cookies and status errors. A raw-reply server checks malformed and
 * oversized replies. A held transport with a virtual clock checks the time limit, the size limit
 * and stop. Begin wraps the completion in a promise that also records the queue it ran on, and
 * Await waits on that future or fails the test.
 */
#include "platform/http/session_fetcher.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/virtual_clock.h"
#include "testing/await_future.h"
#include "testing/http_server/loopback_http_server.h"
#include "testing/http_server/raw_reply_server.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using vt_testing::HttpServerRequest;
using vt_testing::HttpServerResponse;

// What the completion received, plus the queue it ran on, so a test can check that delivery
// happened on the callback queue.
struct Outcome {
  std::optional<std::string> data;
  ErrorPtr error;
  Queue* queue = nullptr;
};

std::future<Outcome> Begin(SessionFetcher& fetcher) {
  // The promise is shared because the completion is moved into the fetcher. set_value runs once
  // because the completion runs at most once.
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = promise->get_future();
  fetcher.beginFetchWithCompletionHandler([promise](
                                              std::optional<std::string> data,
                                              ErrorPtr error) {
    promise->set_value({std::move(data), std::move(error), Queue::Current()});
  });
  return future;
}

Outcome Await(std::future<Outcome>& future) {
  return vt_testing::AwaitOrFail(future, "the fetch never completed");
}

// A fetch of `url` by a new fetcher of `service`, to its end.
Outcome FetchFrom(SessionFetcherService& service, const std::string& url) {
  std::shared_ptr<SessionFetcher> fetcher =
      service.fetcherWithRequest(MutableUrlRequest(url));
  std::future<Outcome> future = Begin(*fetcher);
  return Await(future);
}

// Built with true, it answers one Authorization field; built with false, it answers none. Tests
// use this to cover both an authorised and an unauthorised request.
class HeaderAuthorizer : public SessionFetcherAuthorizer {
 public:
  explicit HeaderAuthorizer(bool answers) : answers_(answers) {}
  std::optional<std::vector<std::pair<std::string, std::string>>>
  authorizationHeadersForRequest(const MutableUrlRequest&) override {
    if (!answers_) return std::nullopt;
    return std::vector<std::pair<std::string, std::string>>{
        {"Authorization", "Bearer secret"}};
  }

 private:
  bool answers_;
};

class SessionFetcherLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = vt_testing::LoopbackHttpServer::Start(
        [](const HttpServerRequest& request) {
          // Only /missing fails. Every other path echoes the body after "echo:" with a 200 and
          // sets one cookie, so one reply checks both the body and the cookie store.
          if (request.path == "/missing") {
            return HttpServerResponse::Text(404, "text/plain", "no");
          }
          HttpServerResponse response = HttpServerResponse::Text(
              200, "text/plain", "echo:" + request.body);
          response.headers.emplace_back("Set-Cookie", "NID=abc; Path=/");
          return response;
        });
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = *std::move(server);
  }

  std::unique_ptr<vt_testing::LoopbackHttpServer> server_;
  // The default service: the real libcurl transport and the default clock.
  SessionFetcherService service_;
};

TEST_F(SessionFetcherLoopbackTest,
       PostsTheRequestWithAuthorizerHeadersInOrder) {
  MutableUrlRequest request(server_->Url("/post"));
  // Two request fields in a fixed order, so the test can see where the authorizer's field lands.
  request.setValue("application/x-protobuf", "Content-Type");
  request.setValue("gzip", "Content-Encoding");
  request.setHTTPMethod("POST");
  // A serial queue of the test's own, to show that the completion runs there rather than on the
  // global queue.
  auto queue = SerialQueue::Create("callbacks");
  service_.setCallbackQueue(queue);
  service_.setAuthorizer(std::make_shared<HeaderAuthorizer>(true));
  std::shared_ptr<SessionFetcher> fetcher =
      service_.fetcherWithRequest(request);
  fetcher->setComment("Test");
  // The method is already POST, so the transfer keeps POST and carries this body.
  fetcher->setBodyData("body");
  std::future<Outcome> future = Begin(*fetcher);
  Outcome outcome = Await(future);
  ASSERT_EQ(outcome.error, nullptr) << outcome.error->description();
  EXPECT_EQ(outcome.data, "echo:body");
  EXPECT_EQ(outcome.queue, queue.get());
  ASSERT_EQ(server_->requests().size(), 1u);
  HttpServerRequest seen = server_->requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.Header("Authorization"), "Bearer secret");
  // No Cookie field goes out, because the stores are never read for requests.
  EXPECT_EQ(seen.HeaderCount("Cookie"), 0);
  // Our fields keep their order, ahead of the authorizer's.
  std::vector<std::string> names;
  for (const auto& [name, value] : seen.headers) {
    if (name == "Content-Type" || name == "Content-Encoding" ||
        name == "Authorization") {
      names.push_back(name);
    }
  }
  EXPECT_THAT(names,
              ElementsAre("Content-Type", "Content-Encoding", "Authorization"));
  // The reply's cookie went into this fetcher's own store only.
  ASSERT_EQ(fetcher->cookieStorage()->cookies().size(), 1u);
  EXPECT_EQ(fetcher->cookieStorage()->cookies()[0].value, "abc");
  // A new fetcher from the same service starts with an empty store of its own.
  EXPECT_TRUE(
      service_.fetcherWithRequest(request)->cookieStorage()->cookies().empty());
}

TEST_F(SessionFetcherLoopbackTest, AClearedOrSilentAuthorizerAddsNothing) {
  // Cleared on the fetcher, and one that answers none.
  for (bool clear : {true, false}) {
    // With true the authorizer answers but is cleared on the fetcher; with false it stays set but
    // answers none.
    service_.setAuthorizer(std::make_shared<HeaderAuthorizer>(clear));
    std::shared_ptr<SessionFetcher> fetcher =
        service_.fetcherWithRequest(MutableUrlRequest(server_->Url("/x")));
    if (clear) fetcher->setAuthorizer(nullptr);
    std::future<Outcome> future = Begin(*fetcher);
    Outcome outcome = Await(future);
    EXPECT_EQ(outcome.error, nullptr);
    // The server keeps every request, so back() is the one this pass made.
    EXPECT_EQ(server_->requests().back().HeaderCount("Authorization"), 0);
  }
}

TEST_F(SessionFetcherLoopbackTest, FailuresCarryTheirCodes) {
  // The port of a server that is already stopped by the time of the fetch, so connecting to it is
  // expected to fail with kUrlLoadingErrorNotConnectedToInternet.
  uint16_t closed_port = 0;
  {
    auto other = vt_testing::LoopbackHttpServer::Start(
        [](const HttpServerRequest&) { return HttpServerResponse{}; });
    ASSERT_TRUE(other.ok());
    closed_port = (*other)->port();
  }
  struct Case {
    std::string url;
    std::string domain;
    int64_t code;
  };
  // One status failure and three URL-loading failures: a refused connection, a non-http scheme
  // rejected before sending, and a URL with a space that fails as a bad URL.
  const Case cases[] = {
      {server_->Url("/missing"), std::string(kHttpStatusErrorDomain), 404},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/",
       std::string(kUrlLoadingErrorDomain),
       kUrlLoadingErrorNotConnectedToInternet},
      {"ftp://127.0.0.1/file", std::string(kUrlLoadingErrorDomain),
       kUrlLoadingErrorBadUrl},
      {"http://127.0.0.1:1/has space", std::string(kUrlLoadingErrorDomain),
       kUrlLoadingErrorBadUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    MutableUrlRequest request(c.url);
    // A header value that no error text may contain.
    request.setValue("secret-value", "X-Secret");
    std::shared_ptr<SessionFetcher> fetcher =
        service_.fetcherWithRequest(request);
    std::future<Outcome> future = Begin(*fetcher);
    Outcome outcome = Await(future);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain(), c.domain);
    EXPECT_EQ(outcome.error->code(), c.code);
    EXPECT_EQ(outcome.data, std::nullopt);
    // The status of a failing reply stays readable; 0 without a reply.
    EXPECT_EQ(fetcher->statusCode(),
              c.domain == kHttpStatusErrorDomain ? c.code : 0);
    EXPECT_THAT(outcome.error->description(),
                ::testing::Not(::testing::HasSubstr("secret-value")));
  }
}

// A reply that is no HTTP, and an empty reply, must both end as kUrlLoadingErrorBadServerResponse.
TEST(SessionFetcherRawReplyTest, RepliesThatAreNoHttpAreBadServerResponses) {
  auto server = vt_testing::RawReplyServer::Start();
  ASSERT_TRUE(server.ok()) << server.status();
  SessionFetcherService service;
  for (const std::string& reply :
       {std::string("garbage\r\n\r\n"), std::string()}) {
    SCOPED_TRACE("reply: " + reply);
    (*server)->SetReply(reply);
    // A fresh fetcher for each reply, because a fetcher starts only once.
    const Outcome outcome = FetchFrom(service, (*server)->Url("/"));
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain(), kUrlLoadingErrorDomain);
    EXPECT_EQ(outcome.error->code(), kUrlLoadingErrorBadServerResponse);
  }
}

// A reply body larger than the engine's fetcher takes fails the same way here,
// as soon as that is known, and says why; exactly the limit arrives whole.
TEST(SessionFetcherRawReplyTest, RepliesOverTheSizeLimitFailAndSaySo) {
  auto server = vt_testing::RawReplyServer::Start();
  ASSERT_TRUE(server.ok()) << server.status();
  SessionFetcherService service;
  constexpr size_t kLimit = kSessionFetcherMaximumResponseSize;
  // 512 << 20 is 512 MiB, far above the limit, so the test fails if the body is read whole instead
  // of being cut off.
  constexpr size_t kHuge = 512 << 20;
  struct Case {
    const char* name;
    std::string head;
    size_t body_size;
  };
  // A length announced up front, a long stream with no length, and a body just one byte over the
  // limit, which is the closest failing case.
  const Case cases[] = {
      {"length announced",
       absl::StrCat("HTTP/1.1 200 OK\r\nContent-Length: ", kHuge, "\r\n\r\n"),
       kHuge},
      {"streamed without a length",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 64 << 20},
      {"one byte over", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
       kLimit + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (*server)->SetReply(c.head, c.body_size);
    const Outcome outcome = FetchFrom(service, (*server)->Url("/"));
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->domain(), kUrlLoadingErrorDomain);
    EXPECT_EQ(outcome.error->code(), kUrlLoadingErrorDataLengthExceedsMaximum);
    // The text carries the limit in bytes: 1 << 20 = 1048576.
    EXPECT_EQ(outcome.error->localized_description(),
              "The reply is larger than 1048576 bytes.");
    EXPECT_EQ(outcome.data, std::nullopt);
  }
  (*server)->SetReply(
      absl::StrCat("HTTP/1.1 200 OK\r\nContent-Length: ", kLimit, "\r\n\r\n"),
      kLimit);
  const Outcome outcome = FetchFrom(service, (*server)->Url("/"));
  ASSERT_EQ(outcome.error, nullptr) << outcome.error->description();
  EXPECT_EQ(outcome.data->size(), kLimit);
}

// A transport that keeps every transfer and answers only when told.
class HeldTransport : public SessionFetcherTransport {
 public:
  // Keeps the transfer and its callback; nothing is answered until AnswerAll.
  void Send(SessionTransfer transfer,
            absl::AnyInvocable<void(HttpFetchResult)> done) override {
    std::lock_guard<std::mutex> lock(mu_);
    transfers_.push_back(std::move(transfer));
    pending_.push_back(std::move(done));
  }
  void AnswerAll(std::string body) {
    // The pending callbacks are taken out under the lock and called outside it. A callback that
    // sent again would otherwise block on mu_, which std::mutex does not allow its holder to take
    // twice.
    std::vector<absl::AnyInvocable<void(HttpFetchResult)>> pending;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending.swap(pending_);
    }
    // Each answer carries only a body and no head, so statusCode stays 0 and no cookies are
    // stored.
    for (auto& done : pending) done({.data = body});
  }
  std::vector<SessionTransfer> transfers() {
    std::lock_guard<std::mutex> lock(mu_);
    return transfers_;
  }

 private:
  std::mutex mu_;
  std::vector<SessionTransfer> transfers_;
  std::vector<absl::AnyInvocable<void(HttpFetchResult)>> pending_;
};

TEST(SessionFetcherTest, TheTimeLimitEndsAFetchThatNeverHearsBack) {
  VirtualClock clock;
  // The held transport never answers on its own, so only the alarm can end this fetch.
  auto transport = std::make_shared<HeldTransport>();
  SessionFetcherService service(transport, clock);
  std::shared_ptr<SessionFetcher> fetcher =
      service.fetcherWithRequest(MutableUrlRequest("https://example.test/"));
  fetcher->setTimeout(absl::Seconds(5));
  std::future<Outcome> future = Begin(*fetcher);
  // At 4 of 5 seconds the alarm has not fired, and the fetch is still running.
  clock.Advance(absl::Seconds(4));
  EXPECT_TRUE(fetcher->isFetching());
  // Reaching 5 seconds fires the alarm, and finish posts the time-out.
  clock.Advance(absl::Seconds(1));
  Outcome outcome = Await(future);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->domain(), kUrlLoadingErrorDomain);
  EXPECT_EQ(outcome.error->code(), kUrlLoadingErrorTimedOut);
  // A late reply changes nothing.
  transport->AnswerAll("late");
  EXPECT_FALSE(fetcher->isFetching());
  // The same limit also goes to the transport inside the transfer.
  EXPECT_EQ(transport->transfers()[0].timeout, absl::Seconds(5));
}

// However the bytes travel, no more than the limit is handed over.
TEST(SessionFetcherTest, AnyTransportsReplyIsHeldToTheSizeLimit) {
  VirtualClock clock;
  auto transport = std::make_shared<HeldTransport>();
  SessionFetcherService service(transport, clock);
  // Exactly the limit and one byte over, each on a new fetcher, since a fetcher starts only once.
  for (const size_t size : {kSessionFetcherMaximumResponseSize,
                            kSessionFetcherMaximumResponseSize + 1}) {
    std::shared_ptr<SessionFetcher> fetcher =
        service.fetcherWithRequest(MutableUrlRequest("https://example.test/"));
    std::future<Outcome> future = Begin(*fetcher);
    // The held transport hands the whole body to the fetcher, so only SessionFetcher's own check
    // can reject it.
    transport->AnswerAll(std::string(size, 'x'));
    Outcome outcome = Await(future);
    if (size == kSessionFetcherMaximumResponseSize) {
      EXPECT_EQ(outcome.error, nullptr);
      EXPECT_EQ(outcome.data->size(), size);
    } else {
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->code(),
                kUrlLoadingErrorDataLengthExceedsMaximum);
      EXPECT_EQ(outcome.data, std::nullopt);
    }
  }
}

TEST(SessionFetcherTest, NoCompletionComesAfterStop) {
  VirtualClock clock;
  auto transport = std::make_shared<HeldTransport>();
  SessionFetcherService service(transport, clock);
  auto queue = SerialQueue::Create("callbacks");
  service.setCallbackQueue(queue);
  std::shared_ptr<SessionFetcher> fetcher =
      service.fetcherWithRequest(MutableUrlRequest("https://example.test/"));
  std::atomic<int> calls{0};
  fetcher->beginFetchWithCompletionHandler(
      [&calls](std::optional<std::string>, ErrorPtr) { ++calls; });
  // Stopped before any answer, so the reply and the alarm after the 5-minute advance must both
  // find the fetch finished.
  fetcher->stopFetching();
  transport->AnswerAll("reply");
  clock.Advance(absl::Minutes(5));
  // An empty task on the serial queue, so anything posted before it, such as a stray completion,
  // has had its turn before the count is read.
  queue->Sync([] {});
  EXPECT_EQ(calls.load(), 0);
  EXPECT_FALSE(fetcher->isFetching());
  // No body and the default method, so the transfer goes out as GET.
  EXPECT_EQ(transport->transfers()[0].method, "GET");
}

}  // namespace
}  // namespace platform
