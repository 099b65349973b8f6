#ifndef TESTING_CLIENTLOG_FAKE_LOG_ENDPOINT_H_
#define TESTING_CLIENTLOG_FAKE_LOG_ENDPOINT_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Metrics/Tallyline/log_event.pb.h"
#include "Shared/Metrics/Tallyline/log_request.pb.h"
#include "Shared/Metrics/Tallyline/log_response.pb.h"
#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "testing/http_server/loopback_http_server.h"

namespace vt_testing {

// One request as the fake log-collection endpoint received it.
struct RecordedLogRequest {
  std::string path;  // "/log" or "/log/batch"
  std::vector<std::pair<std::string, std::string>> headers;
  // The checks every upload must pass.
  bool gzip_encoded = false;      // "Content-Encoding: gzip"
  bool has_content_type = false;  // any "Content-Type" field
  std::optional<std::string> cookie;
  std::optional<std::string> server_token;  // "X-SERVER-TOKEN"
  std::optional<std::string> authorization;
  // The body gunzipped; none when it was no gzip.
  std::optional<std::string> body;
  // The requests of the body: one for "/log", those of the batch for
  // "/log/batch"; empty when the body does not parse.
  std::vector<log_collection::LogRequest> log_requests;
  // The batch itself, for "/log/batch" bodies that parse.
  std::optional<log_collection::BatchedLogRequest> batch;
  // The events of each request (same order as `log_requests`), split from
  // its serialised events as length-delimited records; none for a request
  // whose framing is broken.
  std::vector<std::optional<std::vector<log_collection::LogEvent>>> events;

  std::optional<std::string> Header(absl::string_view name) const;
};

// What the endpoint answers to one request.
struct LogAnswer {
  enum class Kind { kResponse, kStatus, kGarbage, kCloseConnection };
  Kind kind = Kind::kResponse;
  int status = 200;
  log_collection::LogResponse response;  // kResponse
  // "Set-Cookie" fields sent with the answer, each "NID=..." as given.
  std::vector<std::string> set_cookies;

  // 200 with a response that asks for nothing.
  static LogAnswer Ok();
  // 200 (or 207, for a batch with details) with `response`.
  static LogAnswer Response(log_collection::LogResponse response,
                            int status = 200);
  // A status with an empty body: 400, 404, 500, 507...
  static LogAnswer Status(int status);
  // 200 with a body that is no response.
  static LogAnswer Garbage();
  // The connection closed without a reply.
  static LogAnswer CloseConnection();
  LogAnswer WithCookies(std::vector<std::string> cookies) &&;
};

// A fake log-collection endpoint on 127.0.0.1, over the loopback HTTP server:
// it accepts POST "/log" and "/log/batch", records each request decoded, and
// answers from a script in order (200 with an empty response once the script
// is used up). Thread-safe.
//
//   auto endpoint = vt_testing::FakeLogEndpoint::Start();
//   (*endpoint)->Script(LogAnswer::Status(500));
//   ... uploader with host (*endpoint)->Host() ...
//   ASSERT_TRUE((*endpoint)->WaitForRequests(1));
//   EXPECT_EQ((*endpoint)->requests()[0].events[0]->size(), 3u);
class FakeLogEndpoint {
 public:
  static absl::StatusOr<std::unique_ptr<FakeLogEndpoint>> Start();

  // "http://127.0.0.1:<port>", the endpoint host setting of an uploader.
  std::string Host() const;
  void Script(LogAnswer answer);
  std::vector<RecordedLogRequest> requests() const;
  // Every event of every request so far, in arrival order.
  std::vector<log_collection::LogEvent> AllEvents() const;
  // Blocks until `count` requests are decoded; false when `timeout` passed
  // first (a safety net for a hung test, never a timing assertion).
  bool WaitForRequests(size_t count,
                       absl::Duration timeout = absl::Seconds(30)) const;

  // Held replies (for cancellation during a reply): see LoopbackHttpServer.
  LoopbackHttpServer& server() { return *server_; }

 private:
  FakeLogEndpoint() = default;
  HttpServerResponse Answer(const HttpServerRequest& request);

  std::unique_ptr<LoopbackHttpServer> server_;
  mutable base::Mutex mu_;
  mutable base::CondVar decoded_changed_;
  std::deque<LogAnswer> script_ ABSL_GUARDED_BY(mu_);
  std::vector<RecordedLogRequest> decoded_ ABSL_GUARDED_BY(mu_);
};

// Splits length-delimited `LogEvent` records; none when the framing or a
// record is broken.
std::optional<std::vector<log_collection::LogEvent>> SplitLogEvents(
    const std::string& bytes);

}  // namespace vt_testing

#endif  // TESTING_CLIENTLOG_FAKE_LOG_ENDPOINT_H_
