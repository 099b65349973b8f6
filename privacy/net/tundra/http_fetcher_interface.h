#ifndef PRIVACY_NET_TUNDRA_HTTP_FETCHER_INTERFACE_H_
#define PRIVACY_NET_TUNDRA_HTTP_FETCHER_INTERFACE_H_

#include <string>

#include "absl/status/statusor.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"

namespace privacy::tundra {

// The request header that carries the service's API key.
inline constexpr char kApiKeyHeader[] = "X-Vntr-Api-Key";

// The platform's blocking HTTP client. Must accept calls from several threads
// at once (every engine HTTP client has a worker thread of its own).
class HttpFetcherInterface {
 public:
  virtual ~HttpFetcherInterface() = default;

  // Sends one POST and blocks until the answer or the platform's time limit.
  // Never fails as such: every outcome is a response with a status code (408
  // for a time-out, 500 for a failed transfer).
  virtual HttpResponse PostJson(const HttpRequest& request) = 0;

  // Resolves a host name to numeric address text, blocking the calling thread.
  // Must never wait for an engine looper or call back into the engine (the
  // caller may hold engine mutexes).
  virtual absl::StatusOr<std::string> LookupDns(
      const std::string& hostname) = 0;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_HTTP_FETCHER_INTERFACE_H_
