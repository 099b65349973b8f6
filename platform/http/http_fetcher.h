#ifndef PLATFORM_HTTP_HTTP_FETCHER_H_
#define PLATFORM_HTTP_HTTP_FETCHER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "platform/foundation/error.h"
#include "platform/http/http_url_response.h"

namespace platform {

namespace internal {
class TransferLoop;
}  // namespace internal

// A reply whose status is 300 or higher completes its fetch with an error of
// this domain whose code is the status (the reply's body is not kept).
inline constexpr absl::string_view kHttpStatusErrorDomain =
    "platform.http.status";
// Every other failure of a fetch has this domain and a HttpFetcherErrorCode.
inline constexpr absl::string_view kHttpFetcherErrorDomain =
    "platform.http.fetcher";

// The user-info key of a kTransferFailed error's libcurl code (a number).
inline constexpr absl::string_view kHttpFetcherCurlCodeKey =
    "platform.http.curl_code";

enum class HttpFetcherErrorCode : int64_t {
  // Refused before anything was sent: a URL or header field that cannot be
  // sent as given (CR, LF or NUL in it, a header name that is no token), or a
  // second BeginFetch.
  kInvalidRequest = 1,
  // No HTTP reply: an unsupported scheme, name resolution, connection, TLS, the
  // transfer's time limit or a protocol error.
  kTransferFailed = 2,
  // The fetcher service went away before the reply came.
  kCancelled = 3,
  // The reply's body passed the fetcher's size limit; the transfer was ended
  // there.
  kResponseTooLarge = 4,
};

// What a fetch ends with: either `error`, or the reply's body and head.
struct HttpFetchResult {
  std::optional<std::string> data;                  // set when error is null
  std::shared_ptr<const HttpUrlResponse> response;  // set when error is null
  ErrorPtr error;
};

// One HTTP request, built up and then started once. A fetch with a body goes
// out as POST (an empty body too), one without as GET. Redirects are not
// followed (a 3xx reply is an ordinary status), only http and https URLs are
// fetched, and TLS peers are always verified.
//
// Not thread-safe: one thread builds and starts a fetcher. After BeginFetch the
// fetch owns copies of everything it needs, so the fetcher object may go at
// once.
class HttpFetcher {
 public:
  using Completion = absl::AnyInvocable<void(HttpFetchResult result)>;

  // The default bound on a whole transfer, as the system's URL session has.
  static constexpr absl::Duration kDefaultTimeout = absl::Seconds(60);

  HttpFetcher(HttpFetcher&&) = default;
  HttpFetcher& operator=(HttpFetcher&&) = default;

  const std::string& url() const { return url_; }

  // Sets a request header field, replacing a field whose name is the same in
  // any case. A name or value that cannot be sent as given (see
  // kInvalidRequest) makes the whole fetch fail; values are never logged or
  // put into error texts, since they may be credentials.
  void SetRequestHeader(absl::string_view name, absl::string_view value);

  void SetBodyData(std::string body) { body_ = std::move(body); }

  // Bounds the whole transfer; when it passes, the fetch fails with
  // kTransferFailed.
  void SetTimeout(absl::Duration timeout) { timeout_ = timeout; }

  // Completes with the body and head of a reply of any status, 300 and above
  // included, for callers that read a failing reply's body.
  void SetDeliversEveryStatus(bool deliver) { deliver_every_status_ = deliver; }
  // Bounds the reply's body (no bound unless set). A reply under 300 that
  // announces or brings more fails with kResponseTooLarge as soon as that is
  // known, and no more of it is read or held; one of 300 or more fails with
  // its status as usual, its body never held.
  void SetMaximumResponseSize(size_t bytes) { max_response_size_ = bytes; }

  // Starts the fetch. `completion` runs exactly once, on the default-priority
  // global queue and never inside this call: with the error of a failed fetch,
  // or with the body and head of a reply under 300 (of any status with
  // SetDeliversEveryStatus).
  void BeginFetch(Completion completion);

 private:
  friend class HttpFetcherService;
  HttpFetcher(std::string url, std::shared_ptr<internal::TransferLoop> loop);

  std::string url_;
  std::shared_ptr<internal::TransferLoop> loop_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::string> body_;
  absl::Duration timeout_ = kDefaultTimeout;
  bool deliver_every_status_ = false;
  std::optional<size_t> max_response_size_;
  // Why the request cannot be sent, when it cannot.
  std::optional<std::string> refusal_;
  bool started_ = false;
};

// Makes fetchers and runs their transfers, all of them on one thread of its
// own, so that any number of fetches may be in flight at once. Thread-safe.
// Destroying the service ends the fetches still in flight with kCancelled.
class HttpFetcherService {
 public:
  HttpFetcherService();
  ~HttpFetcherService();
  HttpFetcherService(const HttpFetcherService&) = delete;
  HttpFetcherService& operator=(const HttpFetcherService&) = delete;

  HttpFetcher FetcherWithUrl(std::string url);

  // The most memory that the body of any one reply has held so far, in bytes
  // (its buffer's capacity): what a size limit bounds.
  size_t PeakResponseBufferSize() const;

 private:
  std::shared_ptr<internal::TransferLoop> loop_;
};

}  // namespace platform

#endif  // PLATFORM_HTTP_HTTP_FETCHER_H_
