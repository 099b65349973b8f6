/*
 * Tests the HTTP fetcher against a loopback server in the same process, checking what goes out on
 * the wire and how each reply, timeout and transport failure turns into a response. The fixture
 * starts a server that answers every request with an empty JSON object and substitutes a main
 * bundle with a known identifier. It also drives the fetcher's time limit with a virtual clock, so
 * timeout tests advance time instead of sleeping. Individual tests replace the server's handler or
 * hold its replies. Others use separate endpoints for a refused port, an untrusted TLS peer and
 * raw oversized replies.
 */
#include "iPhone/Shared/Zarn/Classes/ZarnHttpFetcher.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/foundation/bundle.h"
#include "testing/http_server/loopback_http_server.h"
#include "testing/http_server/raw_reply_server.h"

namespace privacy::tundra {
namespace {

using ::testing::Optional;
using vt_testing::HttpServerRequest;
using vt_testing::HttpServerResponse;

// The value the fetcher must copy into "X-Ios-Bundle-Identifier" when an API-key header is
// present.
constexpr char kBundleIdentifier[] = "com.vantor.test.extension";

class ZarnHttpFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server =
        vt_testing::LoopbackHttpServer::Start([](const HttpServerRequest&) {
          // Default reply. Tests that check reply handling install their own handler.
          return HttpServerResponse::Text(200, "application/json", "{}");
        });
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = *std::move(server);
  }

  // Only the URL is set, so with no body the request goes out empty as "application/json" unless a
  // test adds one.
  HttpRequest RequestTo(absl::string_view path) {
    HttpRequest request;
    request.set_url(server_->Url(path));
    return request;
  }

  // Flags any count other than one. On an empty list it returns an empty request, so the caller's
  // checks fail instead of indexing past the end.
  HttpServerRequest OnlyReceived() {
    std::vector<HttpServerRequest> received = server_->requests();
    EXPECT_EQ(received.size(), 1u);
    return received.empty() ? HttpServerRequest{} : received[0];
  }

  platform::ScopedMainBundle bundle_{platform::Bundle(
      platform::Value::Dictionary{{"CFBundleIdentifier", kBundleIdentifier}})};
  std::unique_ptr<vt_testing::LoopbackHttpServer> server_;
  platform::VirtualClock clock_;
  // Goes before the server and the clock, cancelling what is still in flight.
  ZarnHttpFetcher fetcher_{clock_};
};

// What the server receives for each shape of request.
TEST_F(ZarnHttpFetcherTest, SendsEveryRequestAsAPostWithTheRightBodyAndType) {
  struct Case {
    std::string name;
    std::optional<std::string> json_body;
    std::optional<std::string> proto_body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected_body;
    std::string expected_content_type;
  };
  // Holds a zero byte and a byte that is not UTF-8, so the body must pass through unchanged as
  // binary. The explicit length keeps the zero from ending the string.
  const std::string binary("\x08\x00\xff\x10", 4);
  const std::vector<Case> cases = {
      {"json",
       R"({"a":"é"})",
       std::nullopt,
       {},
       R"({"a":"é"})",
       "application/json"},
      {"proto wins over json",
       R"({"a":1})",
       binary,
       {},
       binary,
       "application/x-protobuf"},
      {"empty proto is still proto",
       std::nullopt,
       "",
       {},
       "",
       "application/x-protobuf"},
      {"no body", std::nullopt, std::nullopt, {}, "", "application/json"},
      {"caller's content type",
       "text",
       std::nullopt,
       {{"Content-Type", "text/plain"}},
       "text",
       "text/plain"},
      {"caller's content type in another case",
       "text",
       std::nullopt,
       {{"content-type", "text/plain"}},
       "text",
       "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case posts to its own path, its index in the table, so a stray request is easy to tell
    // apart.
    HttpRequest request = RequestTo("/" + std::to_string(&c - cases.data()));
    if (c.json_body) request.set_json_body(*c.json_body);
    if (c.proto_body) request.set_proto_body(*c.proto_body);
    for (const auto& [name, value] : c.headers) {
      (*request.mutable_headers())[name] = value;
    }
    EXPECT_EQ(fetcher_.PostJson(request).status().code(), 200);

    const HttpServerRequest received = server_->requests().back();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.body, c.expected_body);
    // Exactly one Content-Type header shows the caller's value replaces the fetcher's default
    // rather than being added beside it, in either letter case.
    EXPECT_EQ(received.HeaderCount("Content-Type"), 1);
    EXPECT_THAT(received.Header("Content-Type"),
                Optional(c.expected_content_type));
    // Content-Length matching the expected body shows, for example, that an empty proto body is
    // sent as zero bytes and not dropped.
    EXPECT_THAT(received.Header("Content-Length"),
                Optional(std::to_string(c.expected_body.size())));
    // None of these requests carry an API-key header, so no bundle identifier may be added.
    EXPECT_EQ(received.HeaderCount("X-Ios-Bundle-Identifier"), 0);
  }
}

TEST_F(ZarnHttpFetcherTest, AnApiKeyHeaderBringsTheBundleIdentifier) {
  HttpRequest request = RequestTo("/key");
  (*request.mutable_headers())["X-Vntr-Api-Key"] = "api-key";
  (*request.mutable_headers())["X-Other"] = "other";
  fetcher_.PostJson(request);
  HttpServerRequest received = OnlyReceived();
  EXPECT_THAT(received.Header("X-Vntr-Api-Key"),
              Optional(std::string("api-key")));
  EXPECT_THAT(received.Header("X-Other"), Optional(std::string("other")));
  EXPECT_THAT(received.Header("X-Ios-Bundle-Identifier"),
              Optional(std::string(kBundleIdentifier)));
}

// The check is an exact, case-sensitive lookup in the request's header map. A lower-case name is
// still forwarded but brings no bundle identifier.
TEST_F(ZarnHttpFetcherTest, OnlyTheExactApiKeyNameBringsTheBundleIdentifier) {
  HttpRequest request = RequestTo("/key");
  (*request.mutable_headers())["x-vntr-api-key"] = "api-key";
  fetcher_.PostJson(request);
  HttpServerRequest received = OnlyReceived();
  EXPECT_THAT(received.Header("X-Vntr-Api-Key"),
              Optional(std::string("api-key")));
  EXPECT_EQ(received.HeaderCount("X-Ios-Bundle-Identifier"), 0);
}

// How each reply becomes a response.
TEST_F(ZarnHttpFetcherTest, MapsRepliesToResponses) {
  struct Case {
    std::string path;
    HttpServerResponse reply;
    int code;
    std::string message;
    std::optional<std::string> json_body;
    std::optional<std::string> proto_body;
  };
  const std::string binary("\x0a\x03\x00\xfe\xff", 5);
  // A 302 with a Location header shows the fetcher reports the redirect itself instead of
  // following it.
  HttpServerResponse moved = HttpServerResponse::Text(302, "", "");
  moved.headers.emplace_back("Location", "/elsewhere");
  // A body survives only for replies under 300. The proto slot is used only when Content-Type is
  // exactly "application/x-protobuf", so a type with parameters lands in json_body as text. A text
  // body that is not UTF-8 becomes an empty but present json_body.
  const std::vector<Case> cases = {
      {"/proto",
       HttpServerResponse::Text(200, "application/x-protobuf", binary), 200,
       "OK", std::nullopt, binary},
      {"/json", HttpServerResponse::Text(200, "application/json", R"({"k":1})"),
       200, "OK", R"({"k":1})", std::nullopt},
      {"/proto-with-parameters",
       HttpServerResponse::Text(200, "application/x-protobuf; charset=binary",
                                "text"),
       200, "OK", "text", std::nullopt},
      {"/not-utf8", HttpServerResponse::Text(200, "text/plain", "ab\xff"), 200,
       "OK", "", std::nullopt},
      {"/no-content", HttpServerResponse::Text(204, "", ""), 204, "No Content",
       "", std::nullopt},
      {"/missing",
       HttpServerResponse::Text(404, "application/json", R"({"error":1})"), 404,
       "Not Found", "", std::nullopt},
      {"/proto-error",
       HttpServerResponse::Text(503, "application/x-protobuf", binary), 503,
       "Service Unavailable", "", std::nullopt},
      {"/moved", moved, 302, "Found", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The handler captures c by reference, which holds because it runs only inside this
    // iteration's PostJson.
    server_->SetHandler([&](const HttpServerRequest&) { return c.reply; });
    const HttpResponse response = fetcher_.PostJson(RequestTo(c.path));
    EXPECT_EQ(response.status().code(), c.code);
    EXPECT_EQ(response.status().message(), c.message);
    EXPECT_EQ(response.has_json_body(), c.json_body.has_value());
    EXPECT_EQ(response.json_body(), c.json_body.value_or(""));
    EXPECT_EQ(response.has_proto_body(), c.proto_body.has_value());
    EXPECT_EQ(response.proto_body(), c.proto_body.value_or(""));
  }
  // The redirect was not followed.
  EXPECT_EQ(server_->requests().back().path, "/moved");
}

TEST_F(ZarnHttpFetcherTest, ASlowServerGives408AtTheTimeLimit) {
  // Held replies leave the server silent, so only the virtual clock can end each call.
  server_->HoldReplies();
  // The default limit, then one set by SetRequestTimeout: the clock is moved
  // by exactly that much, so the answer shows which limit was in force.
  for (const std::optional<double> limit :
       {std::optional<double>(), std::optional<double>(5.0)}) {
    SCOPED_TRACE(limit.value_or(30));
    if (limit) fetcher_.SetRequestTimeout(*limit);
    // Earlier iterations' requests stay held, so the server must reach one more than it has seen
    // before time moves.
    const size_t held = server_->requests().size() + 1;
    std::future<HttpResponse> response = std::async(std::launch::async, [&] {
      return fetcher_.PostJson(RequestTo("/slow"));
    });
    ASSERT_TRUE(server_->WaitForHeldReplies(held));
    // Waiting until the fetcher is blocked on the clock makes the advance land on a wait that has
    // already started.
    ASSERT_TRUE(clock_.AwaitWaiters(1));
    // Advancing by exactly the limit, 30 s by default and then 5 s, must end the wait. The
    // transfer's own limit is 10 s longer, so the 408 comes from the wait and carries no body.
    clock_.Advance(absl::Seconds(limit.value_or(30)));
    // A safety net against a hung test, never a timing assertion.
    if (response.wait_for(std::chrono::seconds(30)) !=
        std::future_status::ready) {
      clock_.Advance(absl::Hours(1));
      FAIL() << "no answer at the time limit";
    }
    const HttpResponse answer = response.get();
    EXPECT_EQ(answer.status().code(), 408);
    EXPECT_EQ(answer.status().message(), "Request Timeout");
    EXPECT_FALSE(answer.has_json_body());
    EXPECT_FALSE(answer.has_proto_body());
  }
  // The abandoned transfers still finish, into slots nobody reads.
  server_->ReleaseReplies();
}

TEST_F(ZarnHttpFetcherTest, TransportFailuresGive500) {
  // A port that refuses connections gives a transport failure with no HTTP status.
  vt_testing::RefusingLoopbackPort refusing;
  ASSERT_NE(refusing.port(), 0);
  HttpRequest refused;
  refused.set_url(refusing.Url("/"));
  refused.set_json_body("{}");

  // A header that would split the request is never sent.
  HttpRequest injected = RequestTo("/");
  (*injected.mutable_headers())["Authorization"] = "Bearer t\r\nX-Injected: 1";

  // A scheme other than HTTP, which the platform fetcher cannot post to.
  HttpRequest not_http;
  not_http.set_url("file:///etc/hostname");

  // A TLS peer whose certificate nobody trusts.
  auto untrusted = vt_testing::LoopbackHttpServer::StartWithUntrustedTls(
      [](const HttpServerRequest&) {
        return HttpServerResponse::Text(200, "application/json", "{}");
      });
  ASSERT_TRUE(untrusted.ok()) << untrusted.status();
  // The API-key header makes the fetcher add the bundle identifier too, yet the untrusted
  // certificate ends the transfer before any request is read.
  HttpRequest unverified;
  unverified.set_url((*untrusted)->Url("/"));
  (*unverified.mutable_headers())["X-Vntr-Api-Key"] = "api-key";

  // None of these failures has an HTTP status, so each stays a 500 with the platform's text. With
  // no reply to call protobuf, the body is set as an empty json_body, which still counts as
  // present.
  for (const HttpRequest& request : {refused, injected, not_http, unverified}) {
    SCOPED_TRACE(request.url());
    const HttpResponse response = fetcher_.PostJson(request);
    EXPECT_EQ(response.status().code(), 500);
    EXPECT_EQ(response.status().message(), "Internal Server Error");
    EXPECT_TRUE(response.has_json_body());
    EXPECT_EQ(response.json_body(), "");
  }
  // Neither server recorded a request: the split header and the untrusted TLS both stop before
  // anything is delivered.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE((*untrusted)->requests().empty());
}

TEST_F(ZarnHttpFetcherTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  // Echoing the path makes each answer unique to its request, so mixed-up results between calls
  // would show.
  server_->SetHandler([](const HttpServerRequest& request) {
    return HttpServerResponse::Text(200, "application/json",
                                    "answer" + request.path);
  });
  std::vector<std::thread> callers;
  std::vector<std::string> answers(8);
  // Eight threads share one fetcher at once. Each must get the answer naming its own path.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      answers[i] =
          fetcher_.PostJson(RequestTo(absl::StrCat("/", i))).json_body();
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[i], absl::StrCat("answer/", i));
}

TEST_F(ZarnHttpFetcherTest, LookupDnsUsesTheResolver) {
  // A literal address comes back unchanged from the resolver.
  EXPECT_THAT(
      fetcher_.LookupDns("127.0.0.1"),
      ::testing::Property(&absl::StatusOr<std::string>::value, "127.0.0.1"));
  absl::StatusOr<std::string> localhost = fetcher_.LookupDns("localhost");
  ASSERT_TRUE(localhost.ok()) << localhost.status();
  // The resolver may list either loopback family first.
  EXPECT_THAT(*localhost, ::testing::AnyOf("127.0.0.1", "::1"));
}

TEST_F(ZarnHttpFetcherTest, RepliesOverOneMebibyteEndWith500SayingSo) {
  auto raw = vt_testing::RawReplyServer::Start();
  ASSERT_TRUE(raw.ok()) << raw.status();
  // Equal to the fetcher's 1 << 20 limit, the 1048576 in the expected message.
  constexpr size_t kLimit = 1 << 20;
  const std::string head_ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  struct Case {
    const char* name;
    std::string head;
    size_t body_size;
  };
  // One reply announces a length one byte over the limit. The other streams four times the limit
  // with no length, so the size is only found while reading. Both must end as a 500 whose message
  // replaces the platform's status text.
  const Case too_large[] = {
      {"announced",
       absl::StrCat(head_ok, "Content-Length: ", kLimit + 1, "\r\n\r\n"),
       kLimit + 1},
      {"streamed without a length",
       absl::StrCat(head_ok, "Connection: close\r\n\r\n"), 4 * kLimit},
  };
  for (const Case& c : too_large) {
    SCOPED_TRACE(c.name);
    (*raw)->SetReply(c.head, c.body_size);
    HttpRequest request;
    request.set_url((*raw)->Url("/"));
    const HttpResponse response = fetcher_.PostJson(request);
    EXPECT_EQ(response.status().code(), 500);
    EXPECT_EQ(response.status().message(),
              "The reply is larger than 1048576 bytes.");
    EXPECT_EQ(response.json_body(), "");
    EXPECT_FALSE(response.has_proto_body());
  }

  // Up to the limit is an ordinary reply.
  (*raw)->SetReply(
      absl::StrCat(head_ok, "Content-Length: ", kLimit, "\r\n\r\n"), kLimit);
  HttpRequest request;
  request.set_url((*raw)->Url("/"));
  // A reply of exactly 1048576 bytes passes whole, so the limit is inclusive.
  const HttpResponse response = fetcher_.PostJson(request);
  EXPECT_EQ(response.status().code(), 200);
  EXPECT_EQ(response.json_body().size(), kLimit);
}

}  // namespace
}  // namespace privacy::tundra
