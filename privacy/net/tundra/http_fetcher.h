#ifndef PRIVACY_NET_TUNDRA_HTTP_FETCHER_H_
#define PRIVACY_NET_TUNDRA_HTTP_FETCHER_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"
#include "privacy/net/tundra/utils/looper.h"

namespace privacy::tundra {

// The engine's asynchronous HTTP client over the platform's blocking one. Each
// client owns a worker looper
// ("HttpFetcher") that performs the blocking PostJson; the answer is delivered
// to the callback on the owner's looper unless the owner cancelled in the
// meantime. No engine looper ever blocks on HTTP.
//
// Destroying a client cancels delivery and then waits until every request still
// queued on the worker has finished its platform call (each up to the
// platform's time limit).
class HttpFetcher {
 public:
  using Callback = std::function<void(const HttpResponse&)>;

  // Both are borrowed and must outlive the client; answers are delivered on
  // `notification_thread`.
  HttpFetcher(HttpFetcherInterface* http_fetcher,
              utils::LooperThread* notification_thread);
  ~HttpFetcher();

  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // Schedules one POST. The response, whatever its status code, is posted to
  // the notification looper and handed to `callback` there. An empty callback
  // is a fatal programming error.
  //
  // A request whose worker task has not started yet when the next PostJsonAsync
  // comes delivers to the newer callback: delivery follows the client's current
  // callback record.
  void PostJsonAsync(const HttpRequest& request, Callback callback);

  // Stops delivery of the current request's answer. Once it returns, nothing
  // more is posted through that request's record; a delivery already posted
  // still runs. The client can be used again afterwards.
  void CancelAsync();

  // The platform's name lookup, on the calling thread.
  absl::StatusOr<std::string> LookupDns(const std::string& hostname);

 private:
  // The shared record of one request's delivery.
  struct CallbackInfo {
    explicit CallbackInfo(Callback callback) : callback(std::move(callback)) {}

    absl::Mutex mutex;
    bool cancelled ABSL_GUARDED_BY(mutex) = false;
    Callback callback ABSL_GUARDED_BY(mutex);
  };

  // Runs on the worker looper.
  void DoPostJson(const HttpRequest& request);
  std::shared_ptr<CallbackInfo> CurrentCallbackInfo();

  HttpFetcherInterface* const http_fetcher_;
  // Guards the slot below (not the record it points to).
  absl::Mutex callback_info_mutex_;
  std::shared_ptr<CallbackInfo> callback_info_
      ABSL_GUARDED_BY(callback_info_mutex_);
  // Declared after the slot so that it is stopped and joined while the slot
  // still exists.
  utils::LooperThread looper_;
  utils::LooperThread* const notification_thread_;
};

}  // namespace privacy::tundra

#endif  // PRIVACY_NET_TUNDRA_HTTP_FETCHER_H_
