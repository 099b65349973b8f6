/*
 * Tests RVTolerantSynchronousHttpRequest against a loopback HTTP server whose handler answers by
 * path. Any status, redirects included, must count as a reply with its body. Failures before or
 * during sending must leave no response and no data, and time-outs that have already passed must
 * send nothing. A held reply must end in no response once a virtual clock passes the time-out. The
 * server records each request it receives, and the tests count these records to tell whether
 * anything was sent.
 */
#include "platform/updater/synchronous_http_request.h"

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/dispatch/virtual_clock.h"
#include "testing/http_server/loopback_http_server.h"

namespace {

using vt_testing::HttpServerRequest;
using vt_testing::HttpServerResponse;

class RVTolerantSynchronousHttpRequestTest : public ::testing::Test {
 protected:
  // /gone answers 410 with a binary body, /broken answers 500 with nothing, /moved answers 302
  // pointing at /ok, and every other path answers 200, echoing the body after "reply to ".
  void SetUp() override {
    auto server = vt_testing::LoopbackHttpServer::Start(
        [](const HttpServerRequest& request) -> HttpServerResponse {
          if (request.path == "/gone") {
            return HttpServerResponse::Text(410, "application/x-protobuf",
                                            std::string("\xba\x02\x01\x01", 4));
          }
          if (request.path == "/broken") {
            return HttpServerResponse::Text(500, "", "");
          }
          if (request.path == "/moved") {
            HttpServerResponse moved = HttpServerResponse::Text(302, "", "");
            moved.headers.emplace_back("Location", "/ok");
            return moved;
          }
          return HttpServerResponse::Text(200, "application/x-protobuf",
                                          "reply to " + request.body);
        });
    // Asserting here stops the test before a missing server_ is used.
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = *std::move(server);
  }

  std::unique_ptr<vt_testing::LoopbackHttpServer> server_;
};

TEST_F(RVTolerantSynchronousHttpRequestTest, EveryReplyGivesItsStatusAndBody) {
  struct Case {
    const char* path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/ok", 200, "reply to body"},
      {"/gone", 410, std::string("\xba\x02\x01\x01", 4)},
      {"/broken", 500, ""},
      // Redirects are not followed: the reply is the redirect itself.
      {"/moved", 302, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = RVTolerantSynchronousHttpRequest::requestWithServer(
        server_->Url(c.path));
    // Each case uses a new request with a 30-second time-out. A true answer for the 410, 500 and
    // 302 replies shows that status never decides success.
    EXPECT_TRUE(
        request->postWithHeaders({{"Authorization", "VantorDMToken token=abc"},
                                  {"Content-Type", "application/x-protobuf"}},
                                 "body", 30));
    ASSERT_NE(request->getResponse(), nullptr);
    EXPECT_EQ(request->getResponse()->status_code(), c.status);
    EXPECT_EQ(request->getData(), c.body);
  }
  // Four POSTs give four recorded requests. The first is checked on the server side for method,
  // body and both header fields.
  const std::vector<HttpServerRequest> seen = server_->requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "body");
  EXPECT_EQ(seen[0].Header("Authorization"), "VantorDMToken token=abc");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-protobuf");
}

TEST_F(RVTolerantSynchronousHttpRequestTest, NoReplyGivesNoResponse) {
  vt_testing::RefusingLoopbackPort refusing;
  // A port of 0 would mean no port was reserved, and the refused case would test nothing.
  ASSERT_NE(refusing.port(), 0);
  auto request =
      RVTolerantSynchronousHttpRequest::requestWithServer(server_->Url("/ok"));
  // A successful first POST gives the server one recorded request, which is the baseline for the
  // count at the end.
  ASSERT_TRUE(request->postWithHeaders({}, "first", 30));
  ASSERT_NE(request->getResponse(), nullptr);

  struct Case {
    const char* name;
    std::string url;
    std::map<std::string, std::string> headers;
  };
  const Case cases[] = {
      {"connection refused", refusing.Url("/ok"), {}},
      {"a URL that is no URL", "not a url", {}},
      {"a header that would end the head early",
       server_->Url("/ok"),
       {{"Authorization", "token\r\nX-Injected: 1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failing = RVTolerantSynchronousHttpRequest::requestWithServer(c.url);
    EXPECT_FALSE(failing->postWithHeaders(c.headers, "body", 30));
    EXPECT_EQ(failing->getResponse(), nullptr);
    EXPECT_FALSE(failing->getData().has_value());
  }
  // The count is still 1, so no failing case reached this server. The CR LF header was refused
  // before sending, not answered.
  EXPECT_EQ(server_->requests().size(), 1u);
}

// libcurl reads a limit of 0 as none: a time-out of zero or less (or NaN) has
// passed already, so nothing is sent and no response comes, and what an
// earlier exchange left is gone.
TEST_F(RVTolerantSynchronousHttpRequestTest, TimeOutsThatArePastSendNothing) {
  auto request =
      RVTolerantSynchronousHttpRequest::requestWithServer(server_->Url("/ok"));
  ASSERT_TRUE(request->postWithHeaders({}, "first", 30));
  // -0.0 is caught by "timeout <= 0", while NaN fails every comparison and needs the separate
  // isnan check.
  for (double timeout :
       {0.0, -0.0, -1.0, -std::numeric_limits<double>::infinity(),
        std::nan("")}) {
    SCOPED_TRACE(timeout);
    // Each refused call must also clear the response and data that the first POST left.
    EXPECT_FALSE(request->postWithHeaders({}, "body", timeout));
    EXPECT_EQ(request->getResponse(), nullptr);
    EXPECT_FALSE(request->getData().has_value());
  }
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(RVTolerantSynchronousHttpRequestTest,
       ASlowServerGivesNoResponseAtTheTimeOut) {
  platform::VirtualClock clock;
  // Held replies keep the fetch pending, so only the clock can end the wait.
  server_->HoldReplies();
  auto request = RVTolerantSynchronousHttpRequest::requestWithServer(
      server_->Url("/ok"), clock);
  // The POST blocks, so it runs on another thread while this one drives the clock. Its time-out is
  // 3600 seconds.
  std::future<bool> posted = std::async(std::launch::async, [&] {
    return request->postWithHeaders({}, "body", 3600);
  });
  // Both waits make sure the request is at the server and a wait is on the clock before the clock
  // moves. Otherwise the advance could come before the wait starts.
  ASSERT_TRUE(server_->WaitForHeldReplies(1));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  // Two hours passes the 3600-second limit plus the 5-second grace, so the semaphore wait gives up
  // and the POST answers false.
  clock.Advance(absl::Hours(2));
  // A safety net against a hung test, never a timing assertion.
  ASSERT_EQ(posted.wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  EXPECT_FALSE(posted.get());
  EXPECT_EQ(request->getResponse(), nullptr);
  EXPECT_FALSE(request->getData().has_value());
  // Releasing lets the server finish. The fetch's completion may still arrive after the wait gave
  // up, which the shared Outcome allows for.
  server_->ReleaseReplies();
}

}  // namespace
