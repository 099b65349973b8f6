#include "iPhone/Shared/Zarn/Classes/ZarnHttpFetcher.h"

#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/bundle.h"
#include "platform/http/http_status_text.h"
#include "privacy/net/tundra/utils/ip_range.h"
#include "privacy/net/tundra/utils/utf8.h"

namespace privacy::tundra {
namespace {

constexpr int kTimedOutStatusCode = 408;
constexpr int kTransferFailedStatusCode = 500;
constexpr char kProtobufContentType[] = "application/x-protobuf";

// Far above any answer of the control plane or the identity provider (a few
// kilobytes), low enough that a hostile reply cannot take the memory.
constexpr size_t kMaxResponseSize = 1 << 20;

// How much longer than the wait a transfer may run before the platform ends
// it: never before the wait gives up, yet never forever.
constexpr absl::Duration kTransferGrace = absl::Seconds(10);

absl::Duration TimeoutFromSeconds(double seconds) {
  if (std::isnan(seconds) || seconds <= 0) return absl::ZeroDuration();
  return absl::Seconds(seconds);  // saturates to infinity
}

// What a fetch's completion leaves behind. Shared with the completion, so a
// completion that comes after the wait gave up fills slots nobody reads.
struct ResultSlots {
  base::Mutex mutex;
  std::optional<std::string> data ABSL_GUARDED_BY(mutex);
  std::shared_ptr<const platform::HttpUrlResponse> response
      ABSL_GUARDED_BY(mutex);
  int status_code ABSL_GUARDED_BY(mutex) = kTransferFailedStatusCode;
  // Replaces the platform's text for the status code.
  std::optional<std::string> status_message ABSL_GUARDED_BY(mutex);
};

}  // namespace

ZarnHttpFetcher::ZarnHttpFetcher(platform::Clock& clock)
    : fetcher_service_(std::make_unique<platform::HttpFetcherService>()),
      clock_(clock) {}

ZarnHttpFetcher::~ZarnHttpFetcher() = default;

void ZarnHttpFetcher::SetRequestTimeout(double seconds) {
  request_timeout_.store(seconds);
}

HttpResponse ZarnHttpFetcher::PostJson(const HttpRequest& request) {
  std::map<std::string, std::string> headers(request.headers().begin(),
                                             request.headers().end());
  if (headers.contains("X-Vntr-Api-Key")) {
    headers["X-Ios-Bundle-Identifier"] = platform::Bundle::Main()->identifier();
  }
  const bool is_protobuf = request.has_proto_body();

  platform::HttpFetcher fetcher =
      fetcher_service_->FetcherWithUrl(request.url());
  fetcher.SetRequestHeader(
      "Content-Type", is_protobuf ? kProtobufContentType : "application/json");
  for (const auto& [name, value] : headers) {
    fetcher.SetRequestHeader(name, value);
  }
  fetcher.SetBodyData(is_protobuf ? request.proto_body() : request.json_body());
  const absl::Duration timeout = TimeoutFromSeconds(request_timeout_.load());
  fetcher.SetTimeout(timeout + kTransferGrace);
  fetcher.SetMaximumResponseSize(kMaxResponseSize);

  auto slots = std::make_shared<ResultSlots>();
  const platform::Semaphore done(0, clock_);
  fetcher.BeginFetch([slots, done](platform::HttpFetchResult result) {
    {
      base::MutexLock lock(slots->mutex);
      if (result.error != nullptr) {
        // A completed reply of 300 or more carries its status; every other
        // failure stays a 500.
        if (result.error->domain() == platform::kHttpStatusErrorDomain) {
          slots->status_code = static_cast<int>(result.error->code());
        } else if (result.error->domain() ==
                       platform::kHttpFetcherErrorDomain &&
                   result.error->code() ==
                       static_cast<int64_t>(
                           platform::HttpFetcherErrorCode::kResponseTooLarge)) {
          // Still a transport failure, but one that says what happened.
          slots->status_message = result.error->localized_description();
        }
      } else {
        slots->data = std::move(result.data);
        slots->response = std::move(result.response);
        slots->status_code = slots->response->status_code();
      }
    }
    done.Signal();
  });

  HttpResponse response;
  if (!done.Wait(timeout)) {
    response.mutable_status()->set_code(kTimedOutStatusCode);
    response.mutable_status()->set_message(
        platform::LocalizedStringForStatusCode(kTimedOutStatusCode));
    return response;
  }
  base::MutexLock lock(slots->mutex);
  std::string body = std::move(slots->data).value_or("");
  if (slots->response != nullptr &&
      slots->response->ValueForHeaderField("Content-Type") ==
          kProtobufContentType) {
    response.set_proto_body(std::move(body));
  } else {
    if (!privacy::tundra::utils::IsValidUtf8(body)) body.clear();
    response.set_json_body(std::move(body));
  }
  response.mutable_status()->set_code(slots->status_code);
  response.mutable_status()->set_message(slots->status_message.value_or(
      platform::LocalizedStringForStatusCode(slots->status_code)));
  return response;
}

absl::StatusOr<std::string> ZarnHttpFetcher::LookupDns(
    const std::string& hostname) {
  return utils::ResolveIPAddress(hostname);
}

}  // namespace privacy::tundra
