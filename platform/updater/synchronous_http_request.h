#ifndef PLATFORM_UPDATER_SYNCHRONOUS_HTTP_REQUEST_H_
#define PLATFORM_UPDATER_SYNCHRONOUS_HTTP_REQUEST_H_

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/clock.h"
#include "platform/http/http_url_response.h"

// One blocking HTTP POST to a server, over the platform's HTTP fetcher (one
// process-wide transfer thread). Any reply counts, whatever its status: its
// head and body are kept. Not thread-safe: one thread uses a request.
class RVTolerantSynchronousHttpRequest {
 public:
  // A request to `url`. The time-out of each POST runs on `clock`.
  static std::unique_ptr<RVTolerantSynchronousHttpRequest> requestWithServer(
      std::string url, platform::Clock& clock = platform::DefaultClock());

  // Sends `data` with the header fields `headers` and blocks until the reply or
  // until `timeout` seconds pass on the clock, then answers whether a reply
  // came. A time-out that is not positive (NaN included) has passed already:
  // nothing is sent. What an earlier POST of this request left is dropped
  // first.
  bool postWithHeaders(const std::map<std::string, std::string>& headers,
                       std::string data, double timeout);

  // The head of the last POST's reply, whatever its status; nothing when no
  // reply came (a URL or header field that cannot be sent, no connection, TLS
  // or transfer failure, time-out).
  std::shared_ptr<const platform::HttpUrlResponse> getResponse() const {
    return response_;
  }
  // The body of that reply; nothing without one.
  const std::optional<std::string>& getData() const { return data_; }

 private:
  RVTolerantSynchronousHttpRequest(std::string url, platform::Clock& clock)
      : url_(std::move(url)), clock_(clock) {}

  const std::string url_;
  platform::Clock& clock_;
  std::shared_ptr<const platform::HttpUrlResponse> response_;
  std::optional<std::string> data_;
};

#endif  // PLATFORM_UPDATER_SYNCHRONOUS_HTTP_REQUEST_H_
