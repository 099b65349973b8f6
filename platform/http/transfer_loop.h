#ifndef PLATFORM_HTTP_TRANSFER_LOOP_H_
#define PLATFORM_HTTP_TRANSFER_LOOP_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/http/http_fetcher.h"

namespace platform::internal {

// Everything one transfer needs, checked and copied out of its HttpFetcher.
struct TransferRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  absl::Duration timeout;
  // Hands a reply of any status over with its body, instead of failing those
  // of 300 or more with kHttpStatusErrorDomain.
  bool deliver_every_status = false;
  std::optional<size_t> max_response_size;
  HttpFetcher::Completion completion;
};

// Hands `result` to `completion` on the default-priority global queue.
void DeliverResult(HttpFetcher::Completion completion, HttpFetchResult result);

// An error of kHttpFetcherErrorDomain; a transfer that libcurl ended carries
// libcurl's code under kHttpFetcherCurlCodeKey.
ErrorPtr MakeFetcherError(HttpFetcherErrorCode code, std::string description,
                          std::optional<int> curl_code = std::nullopt);

// Runs transfers with libcurl's multi interface on a thread of its own.
class TransferLoop {
 public:
  TransferLoop();
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  // Queues the transfer and wakes the loop. After Stop, the request completes
  // at once with kCancelled.
  void Submit(TransferRequest request);

  // Ends every transfer still queued or in flight with kCancelled and joins
  // the thread. Idempotent.
  void Stop();

  // The largest capacity any reply body's buffer reached.
  size_t peak_response_buffer_size() const {
    return peak_response_buffer_size_.load(std::memory_order_relaxed);
  }

 private:
  struct Transfer;
  struct State;

  void Run();

  std::unique_ptr<State> state_;
  base::Mutex mutex_;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<std::unique_ptr<Transfer>> pending_ ABSL_GUARDED_BY(mutex_);
  std::thread thread_;
  std::atomic<size_t> peak_response_buffer_size_{0};
};

}  // namespace platform::internal

#endif  // PLATFORM_HTTP_TRANSFER_LOOP_H_
