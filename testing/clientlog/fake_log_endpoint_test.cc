/*
 * Tests a local HTTP log endpoint. Each test starts a fresh endpoint, posts bodies to it through a
 * real fetcher, and checks what the endpoint recorded or answered. Framed builds the
 * length-prefixed event stream that a log request carries. Event builds a minimal event that can
 * be told apart by its time. Post blocks until the fetch callback hands over its result. The tests
 * cover decoding of single and batched requests, scripted answers used up in order, and a body
 * that is not gzip.
 */
#include "testing/clientlog/fake_log_endpoint.h"

#include <future>
#include <string>

#include "gmock/gmock.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "gtest/gtest.h"
#include "platform/http/gzip_data.h"
#include "platform/http/http_fetcher.h"
#include "platform/http/http_url_response.h"

namespace vt_testing {
namespace {

using log_collection::LogEvent;
using log_collection::LogRequest;

// Writes each event as a varint32 byte length followed by its serialized bytes. For example, an
// event of 3 bytes becomes the byte 3 followed by those 3 bytes, and events are concatenated in
// order.
std::string Framed(const std::vector<LogEvent>& events) {
  std::string out;
  {
    // The streams live in this inner block so that their destructors flush the buffered bytes into
    // `out` before it is returned.
    google::protobuf::io::StringOutputStream raw(&out);
    google::protobuf::io::CodedOutputStream coded(&raw);
    for (const LogEvent& event : events) {
      coded.WriteVarint32(static_cast<uint32_t>(event.ByteSizeLong()));
      coded.WriteString(event.SerializeAsString());
    }
  }
  return out;
}

// Only the time is set, so the tests can identify events by it after decoding.
LogEvent Event(int64_t time) {
  LogEvent event;
  event.set_event_time_ms(time);
  return event;
}

class FakeLogEndpointTest : public testing::Test {
 protected:
  // A fatal assertion here skips the test body, so no test runs against a null endpoint_.
  void SetUp() override {
    auto started = FakeLogEndpoint::Start();
    ASSERT_TRUE(started.ok()) << started.status();
    endpoint_ = std::move(*started);
  }

  // By default the body is gzipped and marked with Content-Encoding. The fixed cookie lets tests
  // check that the endpoint records request headers.
  platform::HttpFetchResult Post(const std::string& path, std::string body,
                                 bool gzip = true) {
    platform::HttpFetcher fetcher =
        service_.FetcherWithUrl(endpoint_->Host() + path);
    if (gzip) {
      fetcher.SetRequestHeader("Content-Encoding", "gzip");
      body = *platform::GzippedData(body);
    }
    fetcher.SetRequestHeader("Cookie", "NID=abc");
    // Lets a status such as 507 come back as the result's response.
    fetcher.SetDeliversEveryStatus(true);
    fetcher.SetBodyData(std::move(body));
    // The callback holds `done` by reference, so this function must not return before the future
    // is ready; the get() below waits for it.
    std::promise<platform::HttpFetchResult> done;
    fetcher.BeginFetch([&done](platform::HttpFetchResult result) {
      done.set_value(std::move(result));
    });
    return done.get_future().get();
  }

  platform::HttpFetcherService service_;
  std::unique_ptr<FakeLogEndpoint> endpoint_;
};

TEST_F(FakeLogEndpointTest, DecodesSingleAndBatchedRequestsIntoTheirEvents) {
  LogRequest single;
  // One request carrying two framed entries, the first holding events 1 and 2 and the second
  // holding event 3.
  single.add_serialized_log_events(Framed({Event(1), Event(2)}));
  single.add_serialized_log_events(Framed({Event(3)}));
  ASSERT_EQ(Post("/log", single.SerializeAsString()).response->status_code(),
            200);

  log_collection::BatchedLogRequest batch;
  batch.add_log_request()->add_serialized_log_events(Framed({Event(4)}));
  LogRequest* broken = batch.add_log_request();
  // An entry that the endpoint cannot decode; it is expected to show up below as an empty
  // optional.
  broken->add_serialized_log_events("\x05\x08");
  // Only checks that a response arrived, not its status.
  ASSERT_TRUE(Post("/log/batch", batch.SerializeAsString()).response);

  // One record per POST, in arrival order. For each record, `events` holds one optional per log
  // request it carried: 1 for the single request and 2 for the batch.
  std::vector<RecordedLogRequest> requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].gzip_encoded);
  EXPECT_EQ(requests[0].cookie, "NID=abc");
  EXPECT_FALSE(requests[0].authorization.has_value());
  ASSERT_EQ(requests[0].events.size(), 1u);
  ASSERT_EQ(requests[1].events.size(), 2u);
  EXPECT_TRUE(requests[1].batch.has_value());
  EXPECT_FALSE(requests[1].events[1].has_value());

  std::vector<int64_t> times;
  for (const LogEvent& event : endpoint_->AllEvents()) {
    times.push_back(event.event_time_ms());
  }
  // AllEvents flattens every decoded event in order and leaves out the undecodable entry, so 1, 2
  // and 3 from the single request are followed by 4.
  EXPECT_THAT(times, testing::ElementsAre(1, 2, 3, 4));
}

// Each scripted answer serves exactly one request, in the order it was scripted.
TEST_F(FakeLogEndpointTest, AnswersFromItsScriptInOrder) {
  log_collection::LogResponse wait;
  wait.set_next_request_wait_millis(5000);
  endpoint_->Script(LogAnswer::Response(wait).WithCookies(
      {"NID=one; Path=/", "NID=two; Path=/"}));
  endpoint_->Script(LogAnswer::Status(507));
  endpoint_->Script(LogAnswer::Garbage());
  endpoint_->Script(LogAnswer::CloseConnection());

  platform::HttpFetchResult first = Post("/log", "");
  ASSERT_TRUE(first.data.has_value());
  log_collection::LogResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(*first.data));
  EXPECT_EQ(parsed.next_request_wait_millis(), 5000);
  EXPECT_EQ(Post("/log", "").response->status_code(), 507);
  platform::HttpFetchResult garbage = Post("/log", "");
  ASSERT_TRUE(garbage.data.has_value());
  // The garbage answer arrives as data but does not parse as a LogResponse.
  EXPECT_FALSE(parsed.ParseFromString(*garbage.data));
  // Closing the connection yields a fetch error instead of a response.
  EXPECT_NE(Post("/log", "").error, nullptr);
  // The script is used up: an empty response.
  EXPECT_EQ(Post("/log", "").response->status_code(), 200);
}

// A plain body without the gzip header is still recorded, but with no body value and no decoded
// log requests.
TEST_F(FakeLogEndpointTest, RecordsABodyThatIsNoGzip) {
  Post("/log", "plain", /*gzip=*/false);
  std::vector<RecordedLogRequest> requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].gzip_encoded);
  EXPECT_FALSE(requests[0].body.has_value());
  EXPECT_TRUE(requests[0].log_requests.empty());
}

}  // namespace
}  // namespace vt_testing
