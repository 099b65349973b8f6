/*
 * Validates and collects one HTTP request in HttpFetcher, then hands a copy of it to a
 * TransferLoop that the HttpFetcherService owns. The constructor and SetRequestHeader do not fail
 * at once: they record the first reason the request cannot be sent in refusal_. BeginFetch then
 * reports that reason, or a second start, as kInvalidRequest without submitting anything. Fetchers
 * share ownership of the loop with the service, so a fetcher that outlives its service still
 * refers to a live loop object.
 */
#include "platform/http/http_fetcher.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "platform/http/transfer_loop.h"

namespace platform {
namespace {

// RFC 9110's token characters, which a field name consists of.
bool IsTokenChar(char c) {
  // The cast keeps bytes above 0x7F from reaching the classifier as negative chars. Such bytes are
  // not token characters.
  return absl::ascii_isalnum(static_cast<unsigned char>(c)) ||
         absl::StrContains("!#$%&'*+-.^_`|~", c);
}

bool IsFieldName(absl::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// CR and LF would end the field early and let the rest pass as further fields
// or a body; NUL would cut it short.
bool HasLineBreakOrNul(absl::string_view text) {
  // The explicit length 3 puts NUL in the set. Built from the literal alone, the view would end at
  // the NUL.
  return text.find_first_of(absl::string_view("\r\n\0", 3)) !=
         absl::string_view::npos;
}

}  // namespace

HttpFetcher::HttpFetcher(std::string url,
                         std::shared_ptr<internal::TransferLoop> loop)
    : url_(std::move(url)), loop_(std::move(loop)) {
  // Checked here because the URL cannot change later. A space is refused along with the line
  // breaks.
  if (HasLineBreakOrNul(url_) || url_.find(' ') != std::string::npos) {
    refusal_ = "The URL holds a space, CR, LF or NUL.";
  }
}

void HttpFetcher::SetRequestHeader(absl::string_view name,
                                   absl::string_view value) {
  if (!IsFieldName(name)) {
    // The name is not quoted: it may hold the very bytes that make it unfit.
    if (!refusal_) refusal_ = "A request header name is not a valid token.";
    return;
  }
  if (HasLineBreakOrNul(value)) {
    if (!refusal_) {
      // The name is quoted only here, once it has passed as a token. The value is never included.
      refusal_ = absl::StrCat("The value of request header ", name,
                              " holds CR, LF or NUL.");
    }
    return;
  }
  for (auto& [field_name, field_value] : headers_) {
    if (absl::EqualsIgnoreCase(field_name, name)) {
      // The new spelling of the name replaces the old one, but the field keeps its position. So
      // "X-Token" followed by "x-token" sends one field named "x-token".
      field_name = std::string(name);
      field_value = std::string(value);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::string(value));
}

void HttpFetcher::BeginFetch(Completion completion) {
  if (started_) {
    // started_ is tested before refusal_, so any second call gets this error even if the first
    // call was refused.
    internal::DeliverResult(std::move(completion),
                            {.error = internal::MakeFetcherError(
                                 HttpFetcherErrorCode::kInvalidRequest,
                                 "The fetcher was started already.")});
    return;
  }
  // Set before the refusal check, so a refused fetcher cannot be started again either.
  started_ = true;
  if (refusal_.has_value()) {
    internal::DeliverResult(
        std::move(completion),
        {.error = internal::MakeFetcherError(
             HttpFetcherErrorCode::kInvalidRequest, *refusal_)});
    return;
  }
  // The request's parts are copied into the submission, so the fetch no longer depends on this
  // object once the call returns.
  loop_->Submit({.url = url_,
                 .headers = headers_,
                 .body = body_,
                 .timeout = timeout_,
                 .deliver_every_status = deliver_every_status_,
                 .max_response_size = max_response_size_,
                 .completion = std::move(completion)});
}

HttpFetcherService::HttpFetcherService()
    : loop_(std::make_shared<internal::TransferLoop>()) {}

// Stops the loop. Fetchers still holding a reference to it keep the loop object itself alive.
HttpFetcherService::~HttpFetcherService() { loop_->Stop(); }

HttpFetcher HttpFetcherService::FetcherWithUrl(std::string url) {
  return HttpFetcher(std::move(url), loop_);
}

size_t HttpFetcherService::PeakResponseBufferSize() const {
  return loop_->peak_response_buffer_size();
}

}  // namespace platform
