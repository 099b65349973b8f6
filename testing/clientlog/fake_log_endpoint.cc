/*
 * Implements the loopback log-collection fake. Start binds a LoopbackHttpServer whose handler is
 * Answer. Answer decodes each request into headers, gunzipped body, single or batched LogRequest
 * and each request's length-delimited events. It appends the result to decoded_, wakes
 * WaitForRequests, then replies from the next scripted LogAnswer. requests and AllEvents work on
 * copies of decoded_ taken under mu_.
 */
#include "testing/clientlog/fake_log_endpoint.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "platform/http/gzip_data.h"

namespace vt_testing {

std::optional<std::string> RecordedLogRequest::Header(
    absl::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (absl::EqualsIgnoreCase(field, name)) return value;
  }
  return std::nullopt;
}

// Value-initialised: kResponse, status 200, an empty response and no cookies.
LogAnswer LogAnswer::Ok() { return LogAnswer{}; }

LogAnswer LogAnswer::Response(log_collection::LogResponse response,
                              int status) {
  LogAnswer answer;
  answer.status = status;
  answer.response = std::move(response);
  return answer;
}

LogAnswer LogAnswer::Status(int status) {
  LogAnswer answer;
  answer.kind = Kind::kStatus;
  answer.status = status;
  return answer;
}

LogAnswer LogAnswer::Garbage() {
  LogAnswer answer;
  answer.kind = Kind::kGarbage;
  return answer;
}

LogAnswer LogAnswer::CloseConnection() {
  LogAnswer answer;
  answer.kind = Kind::kCloseConnection;
  return answer;
}

// Rvalue-qualified so it chains onto a factory's temporary, as in
// LogAnswer::Status(500).WithCookies(cookies).
LogAnswer LogAnswer::WithCookies(std::vector<std::string> cookies) && {
  set_cookies = std::move(cookies);
  return std::move(*this);
}

std::optional<std::vector<log_collection::LogEvent>> SplitLogEvents(
    const std::string& bytes) {
  google::protobuf::io::ArrayInputStream raw(bytes.data(),
                                             static_cast<int>(bytes.size()));
  google::protobuf::io::CodedInputStream input(&raw);
  std::vector<log_collection::LogEvent> events;
  // Reads a varint length and then that many bytes until all input is used; an empty string yields
  // an empty vector, not none.
  while (input.CurrentPosition() < static_cast<int>(bytes.size())) {
    uint32_t length = 0;
    if (!input.ReadVarint32(&length)) return std::nullopt;
    std::string record;
    // A length that runs past the end fails here, so truncated framing returns none rather than a
    // short record.
    if (!input.ReadString(&record, static_cast<int>(length))) {
      return std::nullopt;
    }
    log_collection::LogEvent event;
    if (!event.ParseFromString(record)) return std::nullopt;
    events.push_back(std::move(event));
  }
  return events;
}

absl::StatusOr<std::unique_ptr<FakeLogEndpoint>> FakeLogEndpoint::Start() {
  // Built with new because the constructor is private to the class.
  std::unique_ptr<FakeLogEndpoint> endpoint(new FakeLogEndpoint());
  // The endpoint's heap address is fixed, so the handler can capture it before server_ is stored.
  FakeLogEndpoint* self = endpoint.get();
  auto server =
      LoopbackHttpServer::Start([self](const HttpServerRequest& request) {
        return self->Answer(request);
      });
  // If the server fails to start, its status is returned and the half-built endpoint is destroyed.
  if (!server.ok()) return server.status();
  endpoint->server_ = std::move(*server);
  return endpoint;
}

std::string FakeLogEndpoint::Host() const {
  // The server's URL for the empty path, handed to an uploader as its host.
  std::string url = server_->Url("");
  return url;
}

void FakeLogEndpoint::Script(LogAnswer answer) {
  base::MutexLock lock(mu_);
  script_.push_back(std::move(answer));
}

std::vector<RecordedLogRequest> FakeLogEndpoint::requests() const {
  base::MutexLock lock(mu_);
  return decoded_;
}

std::vector<log_collection::LogEvent> FakeLogEndpoint::AllEvents() const {
  std::vector<log_collection::LogEvent> all;
  // Iterates a copy from requests(), so mu_ is held only while copying.
  for (const RecordedLogRequest& request : requests()) {
    for (const auto& events : request.events) {
      // A request with broken framing contributes no events at all.
      if (!events) continue;
      all.insert(all.end(), events->begin(), events->end());
    }
  }
  return all;
}

bool FakeLogEndpoint::WaitForRequests(size_t count,
                                      absl::Duration timeout) const {
  base::MutexLock lock(mu_);
  return decoded_changed_.WaitFor(mu_, timeout, [&] {
    mu_.AssertHeld();
    return decoded_.size() >= count;
  });
}

HttpServerResponse FakeLogEndpoint::Answer(const HttpServerRequest& request) {
  RecordedLogRequest recorded;
  recorded.path = request.path;
  recorded.headers = request.headers;
  recorded.gzip_encoded = request.Header("Content-Encoding") == "gzip";
  // Counts the fields rather than reading a value, so a Content-Type with an empty value still
  // counts as present.
  recorded.has_content_type = request.HeaderCount("Content-Type") > 0;
  recorded.cookie = request.Header("Cookie");
  recorded.server_token = request.Header("X-SERVER-TOKEN");
  recorded.authorization = request.Header("Authorization");
  // A body that does not gunzip stays none, and nothing below is parsed: log_requests and events
  // remain empty.
  recorded.body = platform::GunzippedData(request.body);
  if (recorded.body) {
    // The path picks the message type; any path other than "/log/batch" is parsed as a single
    // LogRequest.
    if (request.path == "/log/batch") {
      log_collection::BatchedLogRequest batch;
      if (batch.ParseFromString(*recorded.body)) {
        recorded.log_requests.assign(batch.log_request().begin(),
                                     batch.log_request().end());
        recorded.batch = std::move(batch);
      }
    } else {
      log_collection::LogRequest single;
      if (single.ParseFromString(*recorded.body)) {
        recorded.log_requests.push_back(std::move(single));
      }
    }
  }
  for (const log_collection::LogRequest& log_request : recorded.log_requests) {
    std::vector<log_collection::LogEvent> events;
    // One broken blob marks the whole request none, discarding events already split from earlier
    // blobs.
    bool intact = true;
    for (const std::string& serialized : log_request.serialized_log_events()) {
      auto split = SplitLogEvents(serialized);
      if (!split) {
        intact = false;
        break;
      }
      events.insert(events.end(), split->begin(), split->end());
    }
    // Exactly one entry per log request, which keeps events index-aligned with log_requests.
    recorded.events.push_back(intact ? std::make_optional(std::move(events))
                                     : std::nullopt);
  }

  // With an empty script this default stands: 200 with an empty LogResponse.
  LogAnswer answer;
  {
    base::MutexLock lock(mu_);
    // Recorded before the reply is built, so WaitForRequests can return before the client has seen
    // the answer.
    decoded_.push_back(std::move(recorded));
    decoded_changed_.SignalAll();
    if (!script_.empty()) {
      answer = std::move(script_.front());
      script_.pop_front();
    }
  }
  HttpServerResponse reply;
  reply.status = answer.status;
  // Every request on a fresh connection: a client retries a request once by
  // itself when a reused connection dies unanswered, which would hide a
  // scripted close.
  reply.headers.emplace_back("Connection", "close");
  for (const std::string& cookie : answer.set_cookies) {
    reply.headers.emplace_back("Set-Cookie", cookie);
  }
  switch (answer.kind) {
    case LogAnswer::Kind::kResponse:
      reply.body = answer.response.SerializeAsString();
      break;
    case LogAnswer::Kind::kStatus:
      // Empty body; the status alone is the answer.
      break;
    case LogAnswer::Kind::kGarbage:
      reply.body = "\xff\xff\xff not a response";
      break;
    case LogAnswer::Kind::kCloseConnection:
      // No body is set; the server is told to close the connection instead.
      reply.close_connection = true;
      break;
  }
  return reply;
}

}  // namespace vt_testing
