#include "platform/http/transfer_loop.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <map>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/alternate_signal_stack.h"
#include "platform/foundation/value.h"
#include "platform/http/http_status_text.h"

namespace platform::internal {
namespace {

void InitCurlOnce() {
  // libcurl wants its global set-up done before any thread uses it; it is never
  // undone, since fetcher services may come and go for the whole process.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's time limits are milliseconds in a long, 0 meaning "none".
long CurlMilliseconds(absl::Duration timeout) {
  if (timeout == absl::InfiniteDuration()) return 0;
  const int64_t ms = absl::ToInt64Milliseconds(timeout);
  if (ms < 1) return 1;
  return ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms);
}

}  // namespace

void DeliverResult(HttpFetcher::Completion completion, HttpFetchResult result) {
  Queue::Global(QueuePriority::kDefault)
      ->Async([completion = std::move(completion),
               result = std::move(result)]() mutable {
        completion(std::move(result));
      });
}

ErrorPtr MakeFetcherError(HttpFetcherErrorCode code, std::string description,
                          std::optional<int> curl_code) {
  Error::UserInfo user_info = {
      {std::string(kLocalizedDescriptionKey), Value(std::move(description))}};
  if (curl_code.has_value()) {
    user_info.emplace(std::string(kHttpFetcherCurlCodeKey),
                      Value(static_cast<int64_t>(*curl_code)));
  }
  return Error::Create(std::string(kHttpFetcherErrorDomain),
                       static_cast<int64_t>(code), std::move(user_info));
}

struct TransferLoop::Transfer {
  TransferRequest request;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string received;
  // Body bytes the reply brought so far, kept or not.
  size_t body_size = 0;
  // The body passed request.max_response_size.
  bool too_large = false;
  // The loop's record of the largest body buffer.
  std::atomic<size_t>* peak_buffer_size = nullptr;
  std::vector<HttpUrlResponse::HeaderField> response_headers;
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    const size_t n = size * count;
    // Taking fewer bytes than given makes libcurl end the transfer at once.
    return static_cast<Transfer*>(self)->Receive(absl::string_view(data, n))
               ? n
               : 0;
  }

  long StatusCode() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Keeps a piece of the body; false ends the transfer.
  bool Receive(absl::string_view bytes) {
    const std::optional<size_t>& limit = request.max_response_size;
    body_size += bytes.size();
    if (limit.has_value() && body_size > *limit) {
      too_large = true;
      return false;
    }
    // The body of an unsuccessful reply is dropped unless the caller reads it.
    if (StatusCode() >= 300 && !request.deliver_every_status) return true;
    const size_t needed = received.size() + bytes.size();
    if (limit.has_value() && needed > received.capacity()) {
      // Grows as a string would, but never past the limit: reserving on a
      // fresh string gives exactly the capacity asked for, where growing the
      // string itself could double it.
      std::string grown;
      grown.reserve(
          std::min(std::max(needed, 2 * received.capacity()), *limit));
      grown.append(received);
      received.swap(grown);
    }
    received.append(bytes.data(), bytes.size());
    size_t peak = peak_buffer_size->load(std::memory_order_relaxed);
    while (received.capacity() > peak &&
           !peak_buffer_size->compare_exchange_weak(
               peak, received.capacity(), std::memory_order_relaxed)) {
    }
    return true;
  }

  // Called once per header line of every reply head, the status line included;
  // an interim reply (100 Continue) is followed by the final one, whose fields
  // replace what came before.
  static size_t OnHeaderLine(char* data, size_t size, size_t count,
                             void* self) {
    auto& fields = static_cast<Transfer*>(self)->response_headers;
    absl::string_view line(data, size * count);
    while (absl::EndsWith(line, "\n") || absl::EndsWith(line, "\r")) {
      line.remove_suffix(1);
    }
    if (absl::StartsWith(line, "HTTP/")) {
      fields.clear();
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // An obsolete folded continuation of the previous field.
      if (!fields.empty()) {
        absl::StrAppend(&fields.back().second, " ",
                        absl::StripAsciiWhitespace(line));
      }
    } else if (size_t colon = line.find(':');
               colon != absl::string_view::npos) {
      fields.emplace_back(
          std::string(line.substr(0, colon)),
          std::string(absl::StripAsciiWhitespace(line.substr(colon + 1))));
    }
    return size * count;
  }

  // Configures the easy handle; false when libcurl refuses an option.
  bool Configure() {
    easy = curl_easy_init();
    if (easy == nullptr) return false;
    bool has_expect = false;
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
      if (absl::EqualsIgnoreCase(name, "Expect")) has_expect = true;
      if (absl::EqualsIgnoreCase(name, "Content-Type")) has_content_type = true;
      // "Name:" would make libcurl drop the field; "Name;" sends it empty.
      std::string line = value.empty() ? absl::StrCat(name, ";")
                                       : absl::StrCat(name, ": ", value);
      curl_slist* appended = curl_slist_append(header_list, line.c_str());
      if (appended == nullptr) return false;
      header_list = appended;
    }
    if (!has_expect) {
      // No "Expect: 100-continue" round trip before larger bodies.
      curl_slist* appended = curl_slist_append(header_list, "Expect:");
      if (appended == nullptr) return false;
      header_list = appended;
    }
    if (!has_content_type) {
      // A body goes without a type unless the caller names one: libcurl
      // would otherwise label every POST as a form.
      curl_slist* appended = curl_slist_append(header_list, "Content-Type:");
      if (appended == nullptr) return false;
      header_list = appended;
    }

    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, CurlMilliseconds(request.timeout));
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeaderLine);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_HTTPHEADER, header_list);
    if (request.max_response_size.has_value()) {
      // Refuses a reply whose announced length is too large before its body.
      set(CURLOPT_MAXFILESIZE_LARGE,
          static_cast<curl_off_t>(
              std::min<size_t>(*request.max_response_size,
                               std::numeric_limits<curl_off_t>::max())));
    }
    if (request.body.has_value()) {
      // The body is sent from our own buffer, which lives as long as the
      // transfer; an empty one still makes a POST with "Content-Length: 0".
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE,
          static_cast<curl_off_t>(request.body->size()));
      set(CURLOPT_POSTFIELDS, request.body->data());
    }
    return code == CURLE_OK;
  }

  HttpFetchResult Result(CURLcode code) {
    HttpFetchResult result;
    const long status = StatusCode();
    const bool over_limit = too_large || code == CURLE_FILESIZE_EXCEEDED;
    if (over_limit && status < 300) {
      result.error =
          MakeFetcherError(HttpFetcherErrorCode::kResponseTooLarge,
                           absl::StrCat("The reply is larger than ",
                                        *request.max_response_size, " bytes."));
      return result;
    }
    if (code != CURLE_OK && !over_limit) {
      result.error = MakeFetcherError(
          HttpFetcherErrorCode::kTransferFailed,
          absl::StrCat("The transfer failed: ", error_buffer[0] != '\0'
                                                    ? error_buffer
                                                    : curl_easy_strerror(code)),
          code);
      return result;
    }
    if (status < 100 || status > 999) {
      result.error = MakeFetcherError(HttpFetcherErrorCode::kTransferFailed,
                                      "The reply had no HTTP status.",
                                      CURLE_WEIRD_SERVER_REPLY);
    } else if (status >= 300 && !request.deliver_every_status) {
      result.error = Error::Create(
          std::string(kHttpStatusErrorDomain), status,
          {{std::string(kLocalizedDescriptionKey),
            Value(absl::StrCat("HTTP status ", status, " (",
                               LocalizedStringForStatusCode(status), ")"))}});
    } else {
      result.data = std::move(received);
      result.response = std::make_shared<const HttpUrlResponse>(
          request.url, static_cast<int>(status), std::move(response_headers));
    }
    return result;
  }

  void Complete(HttpFetchResult result) {
    DeliverResult(std::move(request.completion), std::move(result));
  }

  void Cancel() {
    Complete({.error = MakeFetcherError(
                  HttpFetcherErrorCode::kCancelled,
                  "The fetcher service went away before the reply came.")});
  }
};

// What only the loop thread touches, besides the multi handle's wake-up.
struct TransferLoop::State {
  CURLM* multi = nullptr;
  std::map<CURL*, std::unique_ptr<Transfer>> active;
};

TransferLoop::TransferLoop() : state_(std::make_unique<State>()) {
  InitCurlOnce();
  state_->multi = curl_multi_init();
  thread_ = StartThreadWithSignalStack([this] { Run(); });
}

TransferLoop::~TransferLoop() {
  Stop();
  if (state_->multi != nullptr) curl_multi_cleanup(state_->multi);
}

void TransferLoop::Submit(TransferRequest request) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->peak_buffer_size = &peak_response_buffer_size_;
  {
    base::MutexLock lock(mutex_);
    if (!stopping_ && state_->multi != nullptr) {
      pending_.push_back(std::move(transfer));
      // Under the mutex, so that Stop cannot clean the handle up meanwhile.
      curl_multi_wakeup(state_->multi);
      return;
    }
  }
  transfer->Cancel();
}

void TransferLoop::Stop() {
  {
    base::MutexLock lock(mutex_);
    stopping_ = true;
    if (state_->multi != nullptr) curl_multi_wakeup(state_->multi);
  }
  // The loop thread runs no code of its users (completions go to a queue), so
  // Stop is never called on it.
  if (thread_.joinable()) thread_.join();
}

void TransferLoop::Run() {
  CURLM* multi = state_->multi;
  auto& active = state_->active;
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> incoming;
    {
      base::MutexLock lock(mutex_);
      if (stopping_ || multi == nullptr) break;
      incoming.swap(pending_);
    }
    for (auto& transfer : incoming) {
      if (!transfer->Configure()) {
        transfer->Complete(
            {.error = MakeFetcherError(HttpFetcherErrorCode::kTransferFailed,
                                       "The transfer could not be set up.")});
        continue;
      }
      if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
        transfer->Complete(
            {.error = MakeFetcherError(HttpFetcherErrorCode::kTransferFailed,
                                       "The transfer could not be started.")});
        continue;
      }
      CURL* easy = transfer->easy;
      active.emplace(easy, std::move(transfer));
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message dies with the handle's removal: read it first.
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      auto it = active.find(easy);
      curl_multi_remove_handle(multi, easy);
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      active.erase(it);
      transfer->Complete(transfer->Result(code));
    }
    // Sleeps until a socket is ready, libcurl's own timer is due, or Submit or
    // Stop wakes it.
    curl_multi_poll(multi, nullptr, 0, /*timeout_ms=*/1000, nullptr);
  }

  for (auto& [easy, transfer] : active) {
    curl_multi_remove_handle(multi, easy);
    transfer->Cancel();
  }
  active.clear();
  std::vector<std::unique_ptr<Transfer>> left_over;
  {
    base::MutexLock lock(mutex_);
    left_over.swap(pending_);
  }
  for (auto& transfer : left_over) transfer->Cancel();
}

}  // namespace platform::internal
