#ifndef PLATFORM_HTTP_SESSION_FETCHER_H_
#define PLATFORM_HTTP_SESSION_FETCHER_H_

// The fetcher package of the client libraries. A SessionFetcherService makes a
// SessionFetcher from a URL request (url_request.h), with a comment, a body, a
// callback queue, an authorizer that adds header fields (clearable), a cookie
// store of its own, stop (no completion after it) and a time limit (60 s by
// default). Failures come in the URL-loading domain (-1000 bad URL, -1009 not
// connected, -1011 bad server response, -1001 timed out, -1103 a reply body
// over 1 MiB, the engine fetcher's limit, -1 anything else) or as the HTTP
// status in the status domain. The transport is libcurl's unless a test gives
// its own. Header values never reach a log or an error text. The bodies'
// gzip format is gzip_data.h's (over zlib).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"
#include "platform/http/http_cookie.h"
#include "platform/http/http_fetcher.h"
#include "platform/http/url_request.h"

namespace platform {

// The URL-loading error domain: a fetch that got no usable HTTP reply fails
// with one of these codes. A reply with a status outside 200-299 fails in
// kHttpStatusErrorDomain instead, its code being the status.
inline constexpr absl::string_view kUrlLoadingErrorDomain =
    "platform.url_loading";

enum UrlLoadingErrorCode : int64_t {
  // Anything not listed below.
  kUrlLoadingErrorUnknown = -1,
  // The fetch passed its time limit.
  kUrlLoadingErrorTimedOut = -1001,
  // The request cannot be sent: a malformed URL, a scheme other than http and
  // https, or a header field that cannot go on the wire.
  kUrlLoadingErrorBadUrl = -1000,
  // No connection: the name did not resolve or the host could not be reached.
  kUrlLoadingErrorNotConnectedToInternet = -1009,
  // The server answered with something that is no HTTP reply.
  kUrlLoadingErrorBadServerResponse = -1011,
  // The request was not allowed on the only network there was (cellular
  // access off); never from libcurl's transport, which has no such networks.
  kUrlLoadingErrorDataNotAllowed = -1020,
  // The reply's body is larger than kSessionFetcherMaximumResponseSize; the
  // transfer was ended there.
  kUrlLoadingErrorDataLengthExceedsMaximum = -1103,
};

// The largest reply body a fetcher hands over, as the engine's fetcher has:
// far above any answer of the services the client libraries talk to, low
// enough that a hostile or broken server cannot take the memory. A larger
// reply fails with kUrlLoadingErrorDataLengthExceedsMaximum, saying so.
inline constexpr size_t kSessionFetcherMaximumResponseSize = size_t{1} << 20;

// What a fetcher sends: everything of the request, authorised, as it goes on
// the wire.
struct SessionTransfer {
  std::string comment;
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  absl::Duration timeout;
  bool allows_cellular_access = true;
};

// How a fetcher's bytes travel. The real one is libcurl's
// (CurlSessionFetcherTransport); tests answer from a script. `done` runs
// exactly once, on any thread, with an error of kUrlLoadingErrorDomain or
// kHttpStatusErrorDomain, or the reply.
class SessionFetcherTransport {
 public:
  virtual ~SessionFetcherTransport() = default;
  virtual void Send(SessionTransfer transfer,
                    absl::AnyInvocable<void(HttpFetchResult)> done) = 0;
};

// Adds credentials to a request just before it is sent. Answers the header
// fields to add, in order, or none for a request it does not authorise.
class SessionFetcherAuthorizer {
 public:
  virtual ~SessionFetcherAuthorizer() = default;
  virtual std::optional<std::vector<std::pair<std::string, std::string>>>
  authorizationHeadersForRequest(const MutableUrlRequest& request) = 0;
};

// The cookies one fetcher's replies set. Each fetcher has a store of its own,
// and none is sent with any request: a fetch neither reads nor leaks the
// cookies of another. Thread-safe.
class SessionCookieStorage {
 public:
  void AddCookies(std::vector<HttpCookie> cookies);
  std::vector<HttpCookie> cookies() const;

 private:
  mutable base::Mutex mu_;
  std::vector<HttpCookie> cookies_ ABSL_GUARDED_BY(mu_);
};

class SessionFetcherService;

// One request, configured and then started once. The completion gets the
// reply's body (of at most kSessionFetcherMaximumResponseSize bytes, whatever
// the transport brought), or an error; it runs on the fetcher's callback queue,
// never inside beginFetch, and never after stopFetching returned. Header values
// are never logged or put into an error's text: they may be credentials.
//
// Configure it from one thread; stopFetching may come from any.
class SessionFetcher : public std::enable_shared_from_this<SessionFetcher> {
 public:
  using Completion =
      absl::AnyInvocable<void(std::optional<std::string> data, ErrorPtr error)>;

  const MutableUrlRequest& request() const { return request_; }
  MutableUrlRequest& mutableRequest() { return request_; }

  // A text that names the fetch in diagnostics.
  void setComment(std::string comment) { comment_ = std::move(comment); }
  const std::string& comment() const { return comment_; }

  // The body to send; a fetch with one goes out with the request's method
  // (POST unless the request names another).
  void setBodyData(std::optional<std::string> body) { body_ = std::move(body); }
  const std::optional<std::string>& bodyData() const { return body_; }

  // The queue the completion runs on; the service's by default.
  void setCallbackQueue(std::shared_ptr<Queue> queue) {
    callback_queue_ = std::move(queue);
  }
  const std::shared_ptr<Queue>& callbackQueue() const {
    return callback_queue_;
  }

  // The service's authorizer by default; null clears it.
  void setAuthorizer(std::shared_ptr<SessionFetcherAuthorizer> authorizer) {
    authorizer_ = std::move(authorizer);
  }
  const std::shared_ptr<SessionFetcherAuthorizer>& authorizer() const {
    return authorizer_;
  }

  // The whole fetch's time limit (60 s by default); when it passes, the fetch
  // fails with kUrlLoadingErrorTimedOut.
  void setTimeout(absl::Duration timeout) { timeout_ = timeout; }
  absl::Duration timeout() const { return timeout_; }

  const std::shared_ptr<SessionCookieStorage>& cookieStorage() const {
    return cookies_;
  }

  void beginFetchWithCompletionHandler(Completion completion);
  // The reply's head once the transport brought one (also for a status that
  // fails the fetch), else none.
  std::shared_ptr<const HttpUrlResponse> response() const;
  // The reply's status, 0 while there is none.
  int statusCode() const;
  // After this no completion comes.
  void stopFetching();
  bool isFetching() const;

 private:
  friend class SessionFetcherService;
  struct State;

  SessionFetcher(MutableUrlRequest request,
                 std::shared_ptr<SessionFetcherTransport> transport,
                 Clock* clock);

  MutableUrlRequest request_;
  std::shared_ptr<SessionFetcherTransport> transport_;
  Clock* clock_;
  std::string comment_;
  std::optional<std::string> body_;
  std::shared_ptr<Queue> callback_queue_;
  std::shared_ptr<SessionFetcherAuthorizer> authorizer_;
  absl::Duration timeout_ = HttpFetcher::kDefaultTimeout;
  std::shared_ptr<SessionCookieStorage> cookies_ =
      std::make_shared<SessionCookieStorage>();
  std::shared_ptr<State> state_;
};

// Makes fetchers from URL requests. Thread-safe.
class SessionFetcherService {
 public:
  // Over libcurl, on the dispatch stand-in's default clock.
  SessionFetcherService();
  // Over `transport`; time limits are measured on `clock`, which must outlive
  // the service and its fetchers.
  SessionFetcherService(std::shared_ptr<SessionFetcherTransport> transport,
                        Clock& clock);
  virtual ~SessionFetcherService() = default;

  std::shared_ptr<SessionFetcher> fetcherWithRequest(
      const MutableUrlRequest& request);

  // The queue new fetchers call back on (the default-priority global queue
  // unless set).
  void setCallbackQueue(std::shared_ptr<Queue> queue);
  std::shared_ptr<Queue> callbackQueue() const;
  // The authorizer new fetchers start with (none unless set).
  void setAuthorizer(std::shared_ptr<SessionFetcherAuthorizer> authorizer);
  std::shared_ptr<SessionFetcherAuthorizer> authorizer() const;

 private:
  std::shared_ptr<SessionFetcherTransport> transport_;
  Clock* clock_;
  mutable base::Mutex mu_;
  std::shared_ptr<Queue> callback_queue_ ABSL_GUARDED_BY(mu_);
  std::shared_ptr<SessionFetcherAuthorizer> authorizer_ ABSL_GUARDED_BY(mu_);
};

// libcurl's transport, over an HttpFetcherService of its own. It sends POST
// when there is a body or the method is POST, else GET: the only methods the
// client libraries use. Only http and https URLs go out. A reply body larger
// than kSessionFetcherMaximumResponseSize is never held: the transfer ends
// as soon as that is known.
class CurlSessionFetcherTransport final : public SessionFetcherTransport {
 public:
  void Send(SessionTransfer transfer,
            absl::AnyInvocable<void(HttpFetchResult)> done) override;

 private:
  HttpFetcherService service_;
};

// An error of kUrlLoadingErrorDomain with a fixed text.
ErrorPtr MakeUrlLoadingError(UrlLoadingErrorCode code);

}  // namespace platform

#endif  // PLATFORM_HTTP_SESSION_FETCHER_H_
