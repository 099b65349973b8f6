#include "privacy/net/tundra/http_fetcher.h"

#include <memory>
#include <utility>

#include "absl/log/log.h"

namespace privacy::tundra {

HttpFetcher::HttpFetcher(HttpFetcherInterface* http_fetcher,
                         utils::LooperThread* notification_thread)
    : http_fetcher_(http_fetcher),
      looper_("HttpFetcher"),
      notification_thread_(notification_thread) {}

HttpFetcher::~HttpFetcher() {
  CancelAsync();
  // Members then go in reverse order: the worker looper drains and joins first,
  // the record slot after it.
}

void HttpFetcher::PostJsonAsync(const HttpRequest& request, Callback callback) {
  if (!callback)
    LOG(FATAL) << "callback cannot be null, use |PostJson| instead.";
  LOG(INFO) << "Requesting PostJsonAsync to url: " << request.url();
  {
    absl::MutexLock lock(&callback_info_mutex_);
    callback_info_ = std::make_shared<CallbackInfo>(std::move(callback));
  }
  looper_.Post([this, request] { DoPostJson(request); });
}

void HttpFetcher::DoPostJson(const HttpRequest& request) {
  // The record current when the task runs, not when it was posted.
  std::shared_ptr<CallbackInfo> info = CurrentCallbackInfo();
  LOG(INFO) << "Performing PostJsonAsync to url: " << request.url();
  HttpResponse response = http_fetcher_->PostJson(request);

  absl::MutexLock lock(&info->mutex);
  if (info->cancelled) {
    LOG(ERROR) << "Callback is cancelled for PostJson, dropping the response.";
    return;
  }
  if (!info->callback) {
    LOG(INFO) << "Callback is null, not posting the response.";
    return;
  }
  if (notification_thread_ == nullptr) {
    LOG(ERROR) << "No Looper thread found for posting notification.";
    return;
  }
  // The delivery holds its own copies, so it no longer depends on the record.
  notification_thread_->Post(
      [callback = info->callback, response = std::move(response)] {
        callback(response);
      });
}

void HttpFetcher::CancelAsync() {
  std::shared_ptr<CallbackInfo> info = CurrentCallbackInfo();
  if (info == nullptr) return;
  Callback released;
  {
    absl::MutexLock lock(&info->mutex);
    info->cancelled = true;
    released = std::move(info->callback);
    info->callback = nullptr;
    LOG(INFO) << "CancelAsync done";
  }
  // What the callback captured is released here, outside the record's lock.
}

absl::StatusOr<std::string> HttpFetcher::LookupDns(
    const std::string& hostname) {
  return http_fetcher_->LookupDns(hostname);
}

std::shared_ptr<HttpFetcher::CallbackInfo> HttpFetcher::CurrentCallbackInfo() {
  absl::MutexLock lock(&callback_info_mutex_);
  return callback_info_;
}

}  // namespace privacy::tundra
