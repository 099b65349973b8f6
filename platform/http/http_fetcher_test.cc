/*
 * Tests HttpFetcher end to end against loopback servers. A helper starts a fetch and records its
 * result and whether the completion ran on the default global queue, and each test compares what
 * the server received with what the completion saw. The cases cover methods and bodies, header
 * replacement, status errors without following redirects, refusal of unsendable fields before
 * anything is sent, transport and TLS failures, concurrent fetches, cancellation when the service
 * goes away, and the reply size limit. The last two tests check HttpUrlResponse field lookup and
 * status reason phrases.
 */
#include "platform/http/http_fetcher.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/queue.h"
#include "platform/http/http_status_text.h"
#include "testing/await_future.h"
#include "testing/http_server/loopback_http_server.h"
#include "testing/http_server/raw_reply_server.h"

namespace platform {
namespace {

using ::testing::Optional;
using vt_testing::HttpServerRequest;
using vt_testing::HttpServerResponse;

// What a completion saw, and where it ran.
struct Outcome {
  HttpFetchResult result;
  // Filled inside the completion, because only there can the running queue be observed.
  bool on_default_global_queue = false;
};

// Starts the fetch and hands back a future of its outcome.
std::future<Outcome> Begin(HttpFetcher& fetcher) {
  // The promise is shared with the completion, so it lives until the completion runs, which
  // happens after Begin has returned.
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = promise->get_future();
  fetcher.BeginFetch([promise](HttpFetchResult result) {
    promise->set_value(
        {std::move(result),
         Queue::Current() == Queue::Global(QueuePriority::kDefault).get()});
  });
  return future;
}

Outcome Await(std::future<Outcome>& future) {
  return vt_testing::AwaitOrFail(future, "the fetch never completed");
}

// Begin and Await joined, for tests that need no work between starting a fetch and waiting for it.
Outcome Fetch(HttpFetcher& fetcher) {
  std::future<Outcome> future = Begin(fetcher);
  return Await(future);
}

class HttpFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = vt_testing::LoopbackHttpServer::Start(
        [](const HttpServerRequest& request) {
          // Echoes the request body behind "echo:", which is 5 characters. Tests use this to check
          // both that the body arrived and the reply's length.
          return HttpServerResponse::Text(200, "text/plain",
                                          "echo:" + request.body);
        });
    ASSERT_TRUE(server.ok()) << server.status();
    // Reached only when the server started, because ASSERT_TRUE returns from SetUp otherwise.
    server_ = *std::move(server);
  }

  std::unique_ptr<vt_testing::LoopbackHttpServer> server_;
  // Declared after the server, so it goes first: the server is still there
  // while the service cancels what is in flight.
  HttpFetcherService service_;
};

TEST_F(HttpFetcherTest, PostsBodyAndHeadersAndCompletesOnTheGlobalQueue) {
  HttpFetcher fetcher = service_.FetcherWithUrl(server_->Url("/path?q=1"));
  fetcher.SetRequestHeader("Content-Type", "application/json");
  fetcher.SetRequestHeader("X-Token", "first");
  // The second call replaces the first, so the server must see a single X-Token holding "second".
  fetcher.SetRequestHeader("x-token", "second");  // replaces, any case
  // An empty value is allowed and must arrive as a field that is present but empty.
  fetcher.SetRequestHeader("X-Empty", "");
  fetcher.SetBodyData(R"({"a":1})");

  Outcome outcome = Fetch(fetcher);

  ASSERT_EQ(outcome.result.error, nullptr)
      << outcome.result.error->description();
  EXPECT_TRUE(outcome.on_default_global_queue);
  EXPECT_THAT(outcome.result.data, Optional(std::string(R"(echo:{"a":1})")));
  ASSERT_NE(outcome.result.response, nullptr);
  EXPECT_EQ(outcome.result.response->status_code(), 200);
  EXPECT_THAT(outcome.result.response->ValueForHeaderField("content-TYPE"),
              Optional(std::string("text/plain")));

  ASSERT_EQ(server_->requests().size(), 1u);
  const HttpServerRequest received = server_->requests()[0];
  EXPECT_EQ(received.method, "POST");
  // The server records the path without the query "q=1".
  EXPECT_EQ(received.path, "/path");
  EXPECT_EQ(received.body, R"({"a":1})");
  EXPECT_THAT(received.Header("Content-Type"),
              Optional(std::string("application/json")));
  EXPECT_EQ(received.HeaderCount("X-Token"), 1);
  EXPECT_THAT(received.Header("X-Token"), Optional(std::string("second")));
  EXPECT_THAT(received.Header("X-Empty"), Optional(std::string("")));
  EXPECT_EQ(received.HeaderCount("Expect"), 0);
}

TEST_F(HttpFetcherTest, EmptyBodyIsStillAPostWithZeroLength) {
  HttpFetcher fetcher = service_.FetcherWithUrl(server_->Url("/empty"));
  fetcher.SetBodyData("");
  Outcome outcome = Fetch(fetcher);
  ASSERT_EQ(outcome.result.error, nullptr);
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].method, "POST");
  // An empty body set through SetBodyData is still sent, announced as zero bytes long.
  EXPECT_THAT(server_->requests()[0].Header("Content-Length"),
              Optional(std::string("0")));
}

TEST_F(HttpFetcherTest, WithoutBodyIsAGet) {
  HttpFetcher fetcher = service_.FetcherWithUrl(server_->Url("/get"));
  ASSERT_EQ(Fetch(fetcher).result.error, nullptr);
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].method, "GET");
}

TEST_F(HttpFetcherTest, LargeBodyArrivesWhole) {
  // 3 << 20 is 3,145,728 bytes. The echoed reply is 5 bytes longer because of "echo:".
  const std::string body(3 << 20, 'x');
  HttpFetcher fetcher = service_.FetcherWithUrl(server_->Url("/large"));
  fetcher.SetBodyData(body);
  Outcome outcome = Fetch(fetcher);
  ASSERT_EQ(outcome.result.error, nullptr);
  EXPECT_EQ(outcome.result.data->size(), body.size() + 5);
  EXPECT_EQ(server_->requests()[0].body, body);
}

TEST_F(HttpFetcherTest, StatusOf300AndAboveIsAnErrorCarryingTheStatus) {
  server_->SetHandler([](const HttpServerRequest& request) {
    if (request.path == "/moved") {
      // A 302 with a Location field, to show that the fetcher does not follow it.
      HttpServerResponse response = HttpServerResponse::Text(302, "", "");
      response.headers.emplace_back("Location", "/elsewhere");
      return response;
    }
    return HttpServerResponse::Text(404, "application/json", R"({"e":1})");
  });

  for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
           {"/missing", 404}, {"/moved", 302}}) {
    SCOPED_TRACE(path);
    HttpFetcher fetcher = service_.FetcherWithUrl(server_->Url(path));
    fetcher.SetBodyData("{}");
    Outcome outcome = Fetch(fetcher);
    ASSERT_NE(outcome.result.error, nullptr);
    EXPECT_EQ(outcome.result.error->domain(), kHttpStatusErrorDomain);
    EXPECT_EQ(outcome.result.error->code(), status);
    // By default neither the failing reply's body nor its head is delivered.
    EXPECT_FALSE(outcome.result.data.has_value());
    EXPECT_EQ(outcome.result.response, nullptr);
  }
  // The redirect was not followed.
  ASSERT_EQ(server_->requests().size(), 2u);
  // The second request recorded is /moved itself, not /elsewhere.
  EXPECT_EQ(server_->requests()[1].path, "/moved");
}

TEST_F(HttpFetcherTest, RefusesFieldsThatCannotBeSentAsGivenAndSendsNothing) {
  struct Case {
    std::string name;
    std::string value;
  };
  // The cases are a CR LF pair that would start another field, a lone LF, an embedded NUL (the
  // explicit length 7 keeps the bytes after it), a space and a colon in the name, and an empty
  // name.
  for (const Case& bad : std::vector<Case>{
           {"X-Secret", "s3cr3t\r\nX-Injected: 1"},
           {"X-Secret", "s3cr3t\nmore"},
           {"X-Secret", std::string("s3c\0r3t", 7)},
           {"X Bad", "v"},
           {"X-Bad:", "v"},
           {"", "v"},
       }) {
    SCOPED_TRACE(absl::StrCat(bad.name, "=", bad.value));
    HttpFetcher fetcher = service_.FetcherWithUrl(server_->Url("/"));
    fetcher.SetRequestHeader(bad.name, bad.value);
    fetcher.SetBodyData("{}");
    Outcome outcome = Fetch(fetcher);
    ASSERT_NE(outcome.result.error, nullptr);
    EXPECT_EQ(outcome.result.error->domain(), kHttpFetcherErrorDomain);
    EXPECT_EQ(outcome.result.error->code(),
              static_cast<int64_t>(HttpFetcherErrorCode::kInvalidRequest));
    // The value may be a credential: it is not repeated in the error.
    EXPECT_THAT(outcome.result.error->localized_description(),
                ::testing::Not(::testing::HasSubstr("s3c")));
  }
  // The constructor itself refuses these URLs: CR LF, a space, and a NUL kept by giving the length
  // 4 explicitly.
  for (const std::string& url : {server_->Url("/a\r\nb"), server_->Url("/a b"),
                                 server_->Url(std::string("/a\0b", 4))}) {
    HttpFetcher fetcher = service_.FetcherWithUrl(url);
    Outcome outcome = Fetch(fetcher);
    ASSERT_NE(outcome.result.error, nullptr);
    EXPECT_EQ(outcome.result.error->code(),
              static_cast<int64_t>(HttpFetcherErrorCode::kInvalidRequest));
  }
  // None of the nine refused fetches reached the server.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpFetcherTest, TransportFailuresHaveTheFetcherDomain) {
  // A loopback port on which connections are refused, to produce a connection failure.
  vt_testing::RefusingLoopbackPort refusing;
  ASSERT_NE(refusing.port(), 0);
  for (const std::string& url :
       {refusing.Url("/"), std::string("file:///etc/hostname"),
        std::string("not a url"), std::string("")}) {
    SCOPED_TRACE(url);
    HttpFetcher fetcher = service_.FetcherWithUrl(url);
    fetcher.SetBodyData("{}");
    Outcome outcome = Fetch(fetcher);
    ASSERT_NE(outcome.result.error, nullptr);
    EXPECT_EQ(outcome.result.error->domain(), kHttpFetcherErrorDomain);
    // Only kCancelled is excluded, because the service is still alive.
    EXPECT_NE(outcome.result.error->code(),
              static_cast<int64_t>(HttpFetcherErrorCode::kCancelled));
  }
}

TEST_F(HttpFetcherTest, TlsPeersAreVerified) {
  // The server's certificate is not trusted, so verification must fail before the request is
  // written.
  auto tls_server = vt_testing::LoopbackHttpServer::StartWithUntrustedTls(
      [](const HttpServerRequest&) {
        return HttpServerResponse::Text(200, "text/plain", "should not come");
      });
  ASSERT_TRUE(tls_server.ok()) << tls_server.status();
  HttpFetcher fetcher = service_.FetcherWithUrl((*tls_server)->Url("/secret"));
  // A credential that must not reach the unverified peer.
  fetcher.SetRequestHeader("Authorization", "Bearer s3cr3t");
  fetcher.SetBodyData("{}");
  Outcome outcome = Fetch(fetcher);
  ASSERT_NE(outcome.result.error, nullptr);
  EXPECT_EQ(outcome.result.error->code(),
            static_cast<int64_t>(HttpFetcherErrorCode::kTransferFailed));
  // The error text must name the certificate problem.
  EXPECT_THAT(outcome.result.error->localized_description(),
              ::testing::HasSubstr("certificate"));
  // The request never went out to the unverified peer.
  EXPECT_TRUE((*tls_server)->requests().empty());
}

TEST_F(HttpFetcherTest, SecondBeginFetchFailsWithoutSending) {
  HttpFetcher fetcher = service_.FetcherWithUrl(server_->Url("/once"));
  // The first fetch completes normally, and the second must send nothing.
  ASSERT_EQ(Fetch(fetcher).result.error, nullptr);
  Outcome second = Fetch(fetcher);
  ASSERT_NE(second.result.error, nullptr);
  EXPECT_EQ(second.result.error->code(),
            static_cast<int64_t>(HttpFetcherErrorCode::kInvalidRequest));
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(HttpFetcherTest, ManyFetchesInFlightAtOnce) {
  // Replies are held, so each request stays in flight until all of them have arrived.
  server_->HoldReplies();
  constexpr int kCount = 8;
  std::vector<std::future<Outcome>> futures;
  for (int i = 0; i < kCount; ++i) {
    HttpFetcher fetcher =
        service_.FetcherWithUrl(server_->Url(absl::StrCat("/", i)));
    fetcher.SetBodyData(absl::StrCat(i));
    futures.push_back(Begin(fetcher));  // the fetcher object may go at once
  }
  // All 8 requests reaching the server before any reply shows that they run at once rather than
  // one after another.
  ASSERT_TRUE(server_->WaitForHeldReplies(kCount));
  server_->ReleaseReplies();
  for (int i = 0; i < kCount; ++i) {
    // Each future gets its own reply: "echo:" followed by the index that was its body.
    Outcome outcome = Await(futures[i]);
    ASSERT_EQ(outcome.result.error, nullptr);
    EXPECT_THAT(outcome.result.data, Optional(absl::StrCat("echo:", i)));
  }
}

TEST_F(HttpFetcherTest, ServiceGoingAwayCancelsWhatIsInFlight) {
  // A separate service, so it can be destroyed mid-test while the fixture's service stays.
  auto service = std::make_unique<HttpFetcherService>();
  server_->HoldReplies();
  HttpFetcher fetcher = service->FetcherWithUrl(server_->Url("/held"));
  fetcher.SetBodyData("{}");
  std::future<Outcome> future = Begin(fetcher);
  // Waiting until the server holds the request makes sure the fetch is in flight when the service
  // goes.
  ASSERT_TRUE(server_->WaitForHeldReplies(1));

  // Made before reset, so it holds the loop of the service being destroyed.
  HttpFetcher late = service->FetcherWithUrl(server_->Url("/late"));
  service.reset();

  Outcome outcome = Await(future);
  ASSERT_NE(outcome.result.error, nullptr);
  EXPECT_EQ(outcome.result.error->code(),
            static_cast<int64_t>(HttpFetcherErrorCode::kCancelled));
  // A fetcher that outlives its service fails instead of crashing.
  Outcome late_outcome = Fetch(late);
  ASSERT_NE(late_outcome.result.error, nullptr);
  EXPECT_EQ(late_outcome.result.error->code(),
            static_cast<int64_t>(HttpFetcherErrorCode::kCancelled));
}

// A reply larger than the limit ends its fetch as soon as that is known: the
// body held never grows past the limit, and the server is left with most of
// what it meant to send.
TEST_F(HttpFetcherTest, ReplyOverTheSizeLimitEndsTheFetch) {
  auto raw = vt_testing::RawReplyServer::Start();
  ASSERT_TRUE(raw.ok()) << raw.status();
  // 64 << 10 is 65,536 bytes, the number in the expected error text.
  constexpr size_t kLimit = 64 << 10;
  // More than the loopback socket buffers of both ends can take, so that a
  // client that stops reading leaves the server unable to finish.
  constexpr size_t kHuge = 64 << 20;
  struct Case {
    const char* name;
    std::string head;
    size_t body_size;
    // Whether the server is expected to stop well short of writing the whole body.
    bool server_cut_short;
  };
  const Case cases[] = {
      {"length announced",
       absl::StrCat("HTTP/1.1 200 OK\r\nContent-Length: ", kHuge, "\r\n\r\n"),
       kHuge, true},
      {"streamed without a length",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kHuge, true},
      {"one byte over", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
       kLimit + 1, false},
  };
  int served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (*raw)->SetReply(c.head, c.body_size);
    HttpFetcher fetcher = service_.FetcherWithUrl((*raw)->Url("/"));
    fetcher.SetBodyData("{}");
    fetcher.SetMaximumResponseSize(kLimit);
    Outcome outcome = Fetch(fetcher);
    ASSERT_NE(outcome.result.error, nullptr);
    EXPECT_EQ(outcome.result.error->domain(), kHttpFetcherErrorDomain);
    EXPECT_EQ(outcome.result.error->code(),
              static_cast<int64_t>(HttpFetcherErrorCode::kResponseTooLarge));
    EXPECT_EQ(outcome.result.error->localized_description(),
              "The reply is larger than 65536 bytes.");
    EXPECT_FALSE(outcome.result.data.has_value());
    // Waits for the server to record this connection, then requires that it wrote less than kHuge
    // / 2, which is 33,554,432 bytes. This shows the client stopped reading.
    if (c.server_cut_short) {
      ++served;
      ASSERT_TRUE((*raw)->WaitForConnections(served, absl::Seconds(30)));
      ASSERT_EQ((*raw)->connections(), served);
      EXPECT_LT((*raw)->last_bytes_written(), kHuge / 2);
    } else {
      served = (*raw)->connections() + 1;
    }
  }
  // Across all three cases the body buffer's capacity never went past 65,536 bytes.
  EXPECT_LE(service_.PeakResponseBufferSize(), kLimit);

  // Exactly the limit arrives whole; a failing status keeps its status
  // whatever its body's size, and its body is never held.
  (*raw)->SetReply(
      absl::StrCat("HTTP/1.1 200 OK\r\nContent-Length: ", kLimit, "\r\n\r\n"),
      kLimit);
  HttpFetcher exact = service_.FetcherWithUrl((*raw)->Url("/"));
  exact.SetMaximumResponseSize(kLimit);
  Outcome whole = Fetch(exact);
  ASSERT_EQ(whole.result.error, nullptr);
  // A body of exactly the limit, announced as such, arrives whole.
  EXPECT_EQ(whole.result.data->size(), kLimit);

  (*raw)->SetReply("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n",
                   4 * kLimit);
  HttpFetcher missing = service_.FetcherWithUrl((*raw)->Url("/"));
  missing.SetMaximumResponseSize(kLimit);
  Outcome refused = Fetch(missing);
  ASSERT_NE(refused.result.error, nullptr);
  EXPECT_EQ(refused.result.error->domain(), kHttpStatusErrorDomain);
  EXPECT_EQ(refused.result.error->code(), 404);
  // Even that larger failing body was not held beyond the limit.
  EXPECT_LE(service_.PeakResponseBufferSize(), kLimit);
}

TEST(HttpUrlResponseTest, LooksUpFieldsInAnyCaseAndJoinsRepeats) {
  HttpUrlResponse response("http://h/", 200,
                           {{"Set-Thing", "a"},
                            {"Content-Type", "application/x-protobuf"},
                            {"set-thing", "b"}});
  // Repeated fields are matched in any case and joined with ", " in the order they arrived.
  EXPECT_THAT(response.ValueForHeaderField("SET-THING"),
              Optional(std::string("a, b")));
  EXPECT_THAT(response.ValueForHeaderField("content-type"),
              Optional(std::string("application/x-protobuf")));
  EXPECT_EQ(response.ValueForHeaderField("Missing"), std::nullopt);
}

TEST(HttpStatusTextTest, ReasonPhrasesAndFallbacks) {
  // Known codes get their reason phrase. An unlisted code from 200 to 599 falls back to its class,
  // as 299, 499 and 599 show, and any code outside that range, such as 0, 600 or -1, gives
  // "Unknown".
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "OK"},
      {404, "Not Found"},
      {408, "Request Timeout"},
      {500, "Internal Server Error"},
      {429, "Too Many Requests"},
      {299, "Success"},
      {499, "Client Error"},
      {599, "Server Error"},
      {0, "Unknown"},
      {600, "Unknown"},
      {-1, "Unknown"}};
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(LocalizedStringForStatusCode(code), text) << code;
  }
}

}  // namespace
}  // namespace platform
