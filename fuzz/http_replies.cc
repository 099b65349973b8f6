// libFuzzer target for HTTP replies as the engine's real HTTP fetcher reads
// them: each input is sent, byte for byte, as the whole reply of a loopback
// server (head and body, then the end of the connection) to a POST of the
// fetcher, which goes through the platform fetcher and libcurl as every
// control-plane call does.
//
// Whatever the reply, the fetcher answers with a status and at most one body
// of at most 1 MiB, and a JSON body is valid UTF-8.
// Build with fuzz/build.sh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/base/log_severity.h"
#include "absl/log/check.h"
#include "absl/log/globals.h"
#include "iPhone/Shared/Zarn/Classes/ZarnHttpFetcher.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"
#include "privacy/net/tundra/utils/utf8.h"
#include "testing/http_server/raw_reply_server.h"

namespace {

vt_testing::RawReplyServer& Server() {
  static vt_testing::RawReplyServer* const server = [] {
    auto started = vt_testing::RawReplyServer::Start();
    CHECK_OK(started.status());
    return started->release();
  }();
  return *server;
}

privacy::tundra::ZarnHttpFetcher& Fetcher() {
  static privacy::tundra::ZarnHttpFetcher* const fetcher = [] {
    auto* made = new privacy::tundra::ZarnHttpFetcher();
    // Every reply ends with its connection, so only a server that stops
    // answering could reach this.
    made->SetRequestTimeout(5);
    return made;
  }();
  return *fetcher;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  absl::SetMinLogLevel(absl::LogSeverityAtLeast::kFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Server().SetReply(std::string(reinterpret_cast<const char*>(data), size));
  privacy::tundra::HttpRequest request;
  request.set_url(Server().Url("/addegress"));
  request.set_json_body(R"({"zarn":{}})");
  const privacy::tundra::HttpResponse response = Fetcher().PostJson(request);
  CHECK(response.has_status());
  CHECK(response.has_json_body() != response.has_proto_body());
  CHECK_LE(response.json_body().size() + response.proto_body().size(),
           size_t{1} << 20);
  CHECK(privacy::tundra::utils::IsValidUtf8(response.json_body()));
  // A reply of 300 or more never brings its body (one under 200 that ends
  // the exchange, as a 101 does, keeps it like a 2xx: the engine refuses
  // such a status anyway).
  if (response.status().code() >= 300) {
    CHECK(response.json_body().empty() && response.proto_body().empty());
  }
  return 0;
}
