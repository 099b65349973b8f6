#ifndef IPHONE_SHARED_ZARN_CLASSES_ZARNHTTPFETCHER_H_
#define IPHONE_SHARED_ZARN_CLASSES_ZARNHTTPFETCHER_H_

#include <atomic>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "platform/dispatch/clock.h"
#include "platform/http/http_fetcher.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"

namespace privacy::tundra {

// The engine's HTTP requests over the platform's HTTP fetcher: each request
// goes out as one POST and blocks its caller until the reply or the time limit
// (30 s unless changed). Every outcome is a response: 408 when no reply came in
// time (the transfer is left to finish on its own), 500 when the transfer
// failed without an HTTP status, else the reply's status, with the body only
// for replies under 300. A reply body may bring at most 1 MiB: the transfer
// of a larger one is ended as soon as that is known, and the response is a 500
// whose message says so. Nothing is logged, so no credential carried in a
// header or body can reach a log. Any number of calls may run at once.
class ZarnHttpFetcher : public HttpFetcherInterface {
 public:
  // The time limit runs on `clock` (tests pass a virtual one).
  explicit ZarnHttpFetcher(platform::Clock& clock = platform::DefaultClock());
  ~ZarnHttpFetcher() override;

  // Sends `request` as a POST to its URL with its headers, plus
  // "X-Ios-Bundle-Identifier" (the main bundle's identifier) when a header is
  // named exactly "X-Vntr-Api-Key". The body is `proto_body` as
  // "application/x-protobuf" when that is present, else `json_body` (empty when
  // absent) as "application/json"; a caller's own "Content-Type" wins. A reply
  // whose "Content-Type" is exactly "application/x-protobuf" fills
  // `proto_body`; any other fills `json_body` with its text (empty when it is
  // not UTF-8). The status message is the platform's text for the code.
  HttpResponse PostJson(const HttpRequest& request) override;

  // The first address of `hostname` from the system resolver, as text.
  absl::StatusOr<std::string> LookupDns(const std::string& hostname) override;

  // Replaces the time limit of later requests (seconds; zero or less, and NaN,
  // time out at once).
  void SetRequestTimeout(double seconds);

 private:
  std::unique_ptr<platform::HttpFetcherService> fetcher_service_;
  std::atomic<double> request_timeout_{30.0};
  platform::Clock& clock_;
};

}  // namespace privacy::tundra

#endif  // IPHONE_SHARED_ZARN_CLASSES_ZARNHTTPFETCHER_H_
