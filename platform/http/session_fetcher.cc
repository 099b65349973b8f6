/*
 * Runs one HTTP request per SessionFetcher and hands its body or error to a completion on a
 * callback queue. The fetcher builds a SessionTransfer from the request, its body and the
 * authorizer's header fields. The libcurl transport sends that transfer through an HttpFetcher,
 * maps the HttpFetcher's failures into the URL-loading domain and fails any status of 300 or more
 * in the status domain. The transport's reply, the time-limit alarm and stopFetching meet in one
 * shared State, so whichever comes first decides the outcome. Reply cookies go to the fetcher's
 * own store, and the service gives each new fetcher its queue and authorizer.
 */
#include "platform/http/session_fetcher.h"

#include <curl/curl.h>

#include "absl/base/thread_annotations.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "platform/foundation/value.h"
#include "platform/http/http_status_text.h"

namespace platform {

// Holds the lock for the whole batch, so concurrent replies never interleave their cookies.
// Matching runs against cookies_ as it grows, so a batch that carries the same name, domain and
// path twice keeps the later cookie. The search is linear in the number of cookies kept.
void SessionCookieStorage::AddCookies(std::vector<HttpCookie> cookies) {
  base::MutexLock lock(mu_);
  for (HttpCookie& cookie : cookies) {
    // A cookie of the same name, domain and path replaces the earlier one.
    bool replaced = false;
    for (HttpCookie& kept : cookies_) {
      if (kept.name == cookie.name && kept.domain == cookie.domain &&
          kept.path == cookie.path) {
        kept = std::move(cookie);
        replaced = true;
        break;
      }
    }
    if (!replaced) cookies_.push_back(std::move(cookie));
  }
}

// Returns a copy made under the lock, so a caller can go through it while other replies keep
// adding cookies.
std::vector<HttpCookie> SessionCookieStorage::cookies() const {
  base::MutexLock lock(mu_);
  return cookies_;
}

// Picks a fixed text for each code; kUrlLoadingErrorUnknown, and any value outside the enum, keeps
// the generic text. Only the size-limit case builds its text, with the limit in bytes: 1 << 20
// gives "The reply is larger than 1048576 bytes."
ErrorPtr MakeUrlLoadingError(UrlLoadingErrorCode code) {
  const char* text = "The request failed.";
  switch (code) {
    case kUrlLoadingErrorTimedOut:
      text = "The request timed out.";
      break;
    case kUrlLoadingErrorBadUrl:
      text = "The request cannot be sent as given.";
      break;
    case kUrlLoadingErrorNotConnectedToInternet:
      text = "The server cannot be reached.";
      break;
    case kUrlLoadingErrorBadServerResponse:
      text = "The server's reply is no HTTP reply.";
      break;
    case kUrlLoadingErrorDataNotAllowed:
      text = "The request is not allowed on this network.";
      break;
    case kUrlLoadingErrorDataLengthExceedsMaximum:
      // The engine's fetcher's words for the same limit.
      return Error::Create(
          std::string(kUrlLoadingErrorDomain), code,
          {{std::string(kLocalizedDescriptionKey),
            Value(absl::StrCat("The reply is larger than ",
                               kSessionFetcherMaximumResponseSize,
                               " bytes."))}});
    case kUrlLoadingErrorUnknown:
      break;
  }
  return Error::Create(std::string(kUrlLoadingErrorDomain), code,
                       {{std::string(kLocalizedDescriptionKey), Value(text)}});
}

namespace {

// Name-resolution and connection failures all count as not connected. Every libcurl code not
// listed here becomes kUrlLoadingErrorUnknown.
UrlLoadingErrorCode CodeForCurl(int64_t curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_URL_MALFORMAT:
      return kUrlLoadingErrorBadUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return kUrlLoadingErrorNotConnectedToInternet;
    // The scheme is checked before sending, so this is a reply in no HTTP
    // version libcurl accepts.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
      return kUrlLoadingErrorBadServerResponse;
    case CURLE_OPERATION_TIMEDOUT:
      return kUrlLoadingErrorTimedOut;
    default:
      return kUrlLoadingErrorUnknown;
  }
}

// The HTTP fetcher's own failures in the URL-loading domain; status errors
// pass unchanged.
ErrorPtr UrlLoadingErrorForFetcherError(const ErrorPtr& error) {
  // A null error stays null, and errors of other domains are not rewritten.
  if (error == nullptr || error->domain() != kHttpFetcherErrorDomain) {
    return error;
  }
  switch (static_cast<HttpFetcherErrorCode>(error->code())) {
    case HttpFetcherErrorCode::kInvalidRequest:
      return MakeUrlLoadingError(kUrlLoadingErrorBadUrl);
    case HttpFetcherErrorCode::kResponseTooLarge:
      return MakeUrlLoadingError(kUrlLoadingErrorDataLengthExceedsMaximum);
    case HttpFetcherErrorCode::kTransferFailed: {
      // The libcurl result code rides in the error's user info; without it the cause counts as
      // unknown.
      const Value* curl_code = error->UserInfoValue(kHttpFetcherCurlCodeKey);
      return MakeUrlLoadingError(curl_code != nullptr
                                     ? CodeForCurl(curl_code->IntegerValue())
                                     : kUrlLoadingErrorUnknown);
    }
    default:
      return MakeUrlLoadingError(kUrlLoadingErrorUnknown);
  }
}

}  // namespace

void CurlSessionFetcherTransport::Send(
    SessionTransfer transfer, absl::AnyInvocable<void(HttpFetchResult)> done) {
  // The scheme is compared without regard to case. Anything else, such as ftp, fails at once with
  // kUrlLoadingErrorBadUrl, before any fetcher is made, and `done` runs on the caller's thread.
  if (!absl::StartsWithIgnoreCase(transfer.url, "http://") &&
      !absl::StartsWithIgnoreCase(transfer.url, "https://")) {
    done({.error = MakeUrlLoadingError(kUrlLoadingErrorBadUrl)});
    return;
  }
  HttpFetcher fetcher = service_.FetcherWithUrl(std::move(transfer.url));
  // Fields are set in the transfer's order, where the authorizer's new fields follow the request's
  // own.
  for (const auto& [name, value] : transfer.headers) {
    fetcher.SetRequestHeader(name, value);
  }
  // The HTTP fetcher sends POST exactly when there is a body; a POST without
  // one still sends an empty body.
  if (transfer.body.has_value()) {
    fetcher.SetBodyData(std::move(*transfer.body));
  } else if (transfer.method == "POST") {
    fetcher.SetBodyData("");
  }
  // The HttpFetcher gets the same limit that SessionFetcher's alarm enforces.
  fetcher.SetTimeout(transfer.timeout);
  // The HttpFetcher's kResponseTooLarge failure is mapped to
  // kUrlLoadingErrorDataLengthExceedsMaximum by UrlLoadingErrorForFetcherError.
  fetcher.SetMaximumResponseSize(kSessionFetcherMaximumResponseSize);
  // Every status comes with its head, so that a fetcher can tell the status
  // of a reply that fails; a status of 300 or more still fails the fetch.
  fetcher.SetDeliversEveryStatus(true);
  fetcher.BeginFetch([done = std::move(done)](HttpFetchResult result) mutable {
    // Fetcher failures are mapped first, so a status error replaces only a result that otherwise
    // succeeded.
    result.error = UrlLoadingErrorForFetcherError(result.error);
    // Example: a 404 reply becomes a kHttpStatusErrorDomain error of code 404 with the text "HTTP
    // status 404 (Not Found)". The head stays in result.response, so statusCode can still report
    // 404, but the body is dropped. No header value goes into the text.
    if (result.error == nullptr && result.response != nullptr &&
        result.response->status_code() >= 300) {
      const int status = result.response->status_code();
      result.error = Error::Create(
          std::string(kHttpStatusErrorDomain), status,
          {{std::string(kLocalizedDescriptionKey),
            Value(absl::StrCat("HTTP status ", status, " (",
                               LocalizedStringForStatusCode(status), ")"))}});
      result.data.reset();
    }
    done(std::move(result));
  });
}

// What the transfer, the time limit and stopFetching share: whichever comes
// first takes the completion, so it runs at most once.
struct SessionFetcher::State {
  explicit State(Completion completion) : completion(std::move(completion)) {}
  base::Mutex mu;
  Completion completion ABSL_GUARDED_BY(mu);
  // Set by the first of reply, alarm or stop. Once it is true, finish returns early and isFetching
  // reports false.
  bool finished ABSL_GUARDED_BY(mu) = false;
  // 0 means no alarm is recorded, as with an infinite time limit.
  AlarmId alarm ABSL_GUARDED_BY(mu) = 0;
  // The reply's head, kept even when the fetch failed on its status, for response() and
  // statusCode().
  std::shared_ptr<const HttpUrlResponse> response ABSL_GUARDED_BY(mu);
};

// Private, so fetchers come only from SessionFetcherService, whose clock comes from a Clock
// reference.
SessionFetcher::SessionFetcher(
    MutableUrlRequest request,
    std::shared_ptr<SessionFetcherTransport> transport, Clock* clock)
    : request_(std::move(request)),
      transport_(std::move(transport)),
      clock_(clock) {}

// Starts the fetch once; a second call gets kUrlLoadingErrorUnknown on the queue and leaves the
// running fetch alone. finish claims the result under the lock and posts the delivery to the
// queue. The completion is taken out of State only when that posted task runs, so a stopFetching
// in between still silences it.
void SessionFetcher::beginFetchWithCompletionHandler(Completion completion) {
  // Chosen once at start; a queue set afterwards does not apply to this fetch.
  std::shared_ptr<Queue> queue = callback_queue_ != nullptr
                                     ? callback_queue_
                                     : Queue::Global(QueuePriority::kDefault);
  if (state_ != nullptr) {
    queue->Async([completion = std::move(completion)]() mutable {
      completion(std::nullopt, MakeUrlLoadingError(kUrlLoadingErrorUnknown));
    });
    return;
  }
  // The finish lambda, the alarm and the transport callback each hold this shared State, so it
  // lives as long as any of them is pending.
  auto state = std::make_shared<State>(std::move(completion));
  state_ = state;

  // Hands the result to the completion on the callback queue, once, and only
  // while the fetch is not stopped.
  auto finish = [state, queue](std::optional<std::string> data,
                               ErrorPtr error) {
    {
      base::MutexLock lock(state->mu);
      // The first of reply, alarm and stop gets past this check; later callers return here.
      if (state->finished) return;
      state->finished = true;
    }
    queue->Async(
        [state, data = std::move(data), error = std::move(error)]() mutable {
          Completion completion;
          {
            base::MutexLock lock(state->mu);
            // Moved out, so the completion can run only once. It is already null if stopFetching
            // ran after finish claimed the result.
            completion = std::move(state->completion);
          }
          // Called outside the lock, so the completion never runs while state->mu is held.
          if (completion) completion(std::move(data), std::move(error));
        });
  };

  SessionTransfer transfer;
  transfer.comment = comment_;
  transfer.url = request_.url();
  // A body with the GET method goes out as POST, and any other method named on the request is
  // kept. For example, a PUT with a body stays PUT in the transfer.
  transfer.method = body_.has_value() && request_.HTTPMethod() == "GET"
                        ? "POST"
                        : request_.HTTPMethod();
  transfer.headers = request_.allHTTPHeaderFields();
  if (authorizer_ != nullptr) {
    // An authorizer field overwrites the value of every request field of the same name, ignoring
    // case, and that field keeps its place. A name that is not present is appended, so new
    // authorizer fields follow the request's own, in the authorizer's order.
    if (auto added = authorizer_->authorizationHeadersForRequest(request_)) {
      for (auto& field : *added) {
        bool replaced = false;
        for (auto& kept : transfer.headers) {
          if (absl::EqualsIgnoreCase(kept.first, field.first)) {
            kept.second = field.second;
            replaced = true;
          }
        }
        if (!replaced) transfer.headers.push_back(std::move(field));
      }
    }
  }
  // The fetcher's body wins over the request's HTTPBody.
  transfer.body = body_.has_value() ? body_ : request_.HTTPBody();
  transfer.timeout = timeout_;
  transfer.allows_cellular_access = request_.allowsCellularAccess();

  // An infinite limit schedules no alarm, so state->alarm stays 0.
  if (timeout_ != absl::InfiniteDuration()) {
    // The alarm is scheduled and recorded before Send, so even a reply that arrives during Send
    // finds the alarm id to cancel.
    AlarmId alarm =
        clock_->ScheduleAlarm(clock_->Now() + timeout_, [finish]() mutable {
          finish(std::nullopt, MakeUrlLoadingError(kUrlLoadingErrorTimedOut));
        });
    base::MutexLock lock(state->mu);
    state->alarm = alarm;
  }
  // A copy of the pointer, so the callback keeps the store alive even after the fetcher is gone.
  std::shared_ptr<SessionCookieStorage> cookies = cookies_;
  transport_->Send(
      std::move(transfer),
      [finish, cookies, state, clock = clock_](HttpFetchResult result) mutable {
        // The head is stored before anything else, even after a stop or a time-out, so response()
        // reflects any reply that arrived.
        AlarmId alarm = 0;
        {
          base::MutexLock lock(state->mu);
          alarm = state->alarm;
          state->response = result.response;
        }
        // If the alarm already fired, finish has already claimed the result, and the finish call
        // below returns at once.
        if (alarm != 0) clock->CancelAlarm(alarm);
        // Cookies are taken from every reply head, including failed statuses and a reply that
        // comes after a stop or time-out.
        if (result.response != nullptr) {
          cookies->AddCookies(CookiesWithResponseHeaderFields(
              result.response->header_fields(), result.response->url()));
        }
        // Example: a body of 1048577 bytes from any transport becomes
        // kUrlLoadingErrorDataLengthExceedsMaximum with no data, while exactly 1048576 bytes
        // passes.
        if (result.error != nullptr) {
          finish(std::nullopt, std::move(result.error));
        } else if (result.data.has_value() &&
                   result.data->size() > kSessionFetcherMaximumResponseSize) {
          // Whatever transport brought it, no more is handed over.
          finish(std::nullopt,
                 MakeUrlLoadingError(kUrlLoadingErrorDataLengthExceedsMaximum));
        } else {
          finish(std::move(result.data), nullptr);
        }
      });
}

// Does nothing before the fetch starts. Under the lock it marks the fetch finished and drops the
// completion, so neither a later finish nor a delivery task already queued can call it. The
// transport's send keeps going, and its reply may still store the head and cookies.
void SessionFetcher::stopFetching() {
  if (state_ == nullptr) return;
  AlarmId alarm = 0;
  {
    base::MutexLock lock(state_->mu);
    state_->finished = true;
    state_->completion = nullptr;
    alarm = state_->alarm;
  }
  if (alarm != 0) clock_->CancelAlarm(alarm);
}

std::shared_ptr<const HttpUrlResponse> SessionFetcher::response() const {
  if (state_ == nullptr) return nullptr;
  base::MutexLock lock(state_->mu);
  return state_->response;
}

// Also 0 when the transport failed without a head, as with a refused connection.
int SessionFetcher::statusCode() const {
  std::shared_ptr<const HttpUrlResponse> head = response();
  return head != nullptr ? head->status_code() : 0;
}

bool SessionFetcher::isFetching() const {
  // False before the fetch starts, and after any result, stop or time-out.
  if (state_ == nullptr) return false;
  base::MutexLock lock(state_->mu);
  return !state_->finished;
}

// Each default service makes its own libcurl transport, and with it its own HttpFetcherService.
SessionFetcherService::SessionFetcherService()
    : SessionFetcherService(std::make_shared<CurlSessionFetcherTransport>(),
                            DefaultClock()) {}

SessionFetcherService::SessionFetcherService(
    std::shared_ptr<SessionFetcherTransport> transport, Clock& clock)
    : transport_(std::move(transport)), clock_(&clock) {}

std::shared_ptr<SessionFetcher> SessionFetcherService::fetcherWithRequest(
    const MutableUrlRequest& request) {
  // Uses new because the constructor is private, which make_shared cannot reach. The queue and
  // authorizer are copied at this point, so later changes on the service do not reach fetchers
  // that already exist.
  std::shared_ptr<SessionFetcher> fetcher(
      new SessionFetcher(request, transport_, clock_));
  fetcher->setCallbackQueue(callbackQueue());
  fetcher->setAuthorizer(authorizer());
  return fetcher;
}

void SessionFetcherService::setCallbackQueue(std::shared_ptr<Queue> queue) {
  base::MutexLock lock(mu_);
  callback_queue_ = std::move(queue);
}

std::shared_ptr<Queue> SessionFetcherService::callbackQueue() const {
  base::MutexLock lock(mu_);
  return callback_queue_;
}

void SessionFetcherService::setAuthorizer(
    std::shared_ptr<SessionFetcherAuthorizer> authorizer) {
  base::MutexLock lock(mu_);
  authorizer_ = std::move(authorizer);
}

std::shared_ptr<SessionFetcherAuthorizer> SessionFetcherService::authorizer()
    const {
  base::MutexLock lock(mu_);
  return authorizer_;
}

}  // namespace platform
