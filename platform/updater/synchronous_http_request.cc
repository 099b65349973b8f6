#include "platform/updater/synchronous_http_request.h"

#include <cmath>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/semaphore.h"
#include "platform/http/http_fetcher.h"

namespace {

// The transfer ends at the time-out by itself; the wait on the clock gives it
// this much more before giving up on it, so that a wedged transfer cannot
// block the caller for ever.
constexpr absl::Duration kWaitGrace = absl::Seconds(5);

platform::HttpFetcherService& FetcherService() {
  // Immortal: its transfer thread serves the process to the end.
  static auto* const service = new platform::HttpFetcherService();
  return *service;
}

// What the fetch's completion leaves. Shared with the completion, which may
// come after the wait gave up.
struct Outcome {
  base::Mutex mutex;
  std::shared_ptr<const platform::HttpUrlResponse> response
      ABSL_GUARDED_BY(mutex);
  std::optional<std::string> data ABSL_GUARDED_BY(mutex);
};

}  // namespace

std::unique_ptr<RVTolerantSynchronousHttpRequest>
RVTolerantSynchronousHttpRequest::requestWithServer(std::string url,
                                                    platform::Clock& clock) {
  return std::unique_ptr<RVTolerantSynchronousHttpRequest>(
      new RVTolerantSynchronousHttpRequest(std::move(url), clock));
}

bool RVTolerantSynchronousHttpRequest::postWithHeaders(
    const std::map<std::string, std::string>& headers, std::string data,
    double timeout) {
  response_ = nullptr;
  data_.reset();
  // libcurl would read a limit of 0 as no limit at all.
  if (std::isnan(timeout) || timeout <= 0) return false;
  const absl::Duration limit = absl::Seconds(timeout);  // saturates to infinity

  platform::HttpFetcher fetcher = FetcherService().FetcherWithUrl(url_);
  for (const auto& [name, value] : headers) {
    fetcher.SetRequestHeader(name, value);
  }
  fetcher.SetBodyData(std::move(data));
  fetcher.SetTimeout(limit);
  fetcher.SetDeliversEveryStatus(true);

  auto outcome = std::make_shared<Outcome>();
  const platform::Semaphore done(0, clock_);
  fetcher.BeginFetch([outcome, done](platform::HttpFetchResult result) {
    if (result.error == nullptr) {
      base::MutexLock lock(outcome->mutex);
      outcome->response = std::move(result.response);
      outcome->data = std::move(result.data);
    }
    done.Signal();
  });
  if (!done.Wait(limit + kWaitGrace)) return false;
  base::MutexLock lock(outcome->mutex);
  response_ = std::move(outcome->response);
  data_ = std::move(outcome->data);
  return response_ != nullptr;
}
