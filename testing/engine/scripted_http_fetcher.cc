/*
 * A scripted HTTP fetcher for tests. PostJson records each request under one mutex, may park the
 * caller until a release, then runs the URL's handler outside the lock. LookupDns records the name
 * and answers it from a map. A single condition variable, changed_, is signaled on each new
 * request, on each newly held call and on release. WaitForRequests and WaitForHeldCalls block on
 * it. A release is tracked by a generation counter, not by the hold flags.
 */
#include "testing/engine/scripted_http_fetcher.h"

#include <utility>

#include "platform/http/http_status_text.h"
#include "testing/engine/wait_until.h"

namespace privacy::tundra::fakes {
namespace {

// A response without a body, with the code's reason phrase as its status
// message, as the platform fetcher reports it.
HttpResponse StatusResponse(int code) {
  HttpResponse response;
  response.mutable_status()->set_code(code);
  response.mutable_status()->set_message(
      platform::LocalizedStringForStatusCode(code));
  return response;
}

}  // namespace

HttpResponse ScriptedHttpFetcher::PostJson(const HttpRequest& request) {
  // The handler is copied under the lock and run after it is released, so a slow handler never
  // blocks other callers or SetHandler.
  Handler handler;
  {
    absl::MutexLock lock(&mutex_);
    requests_.push_back(request);
    changed_.SignalAll();
    if (IsHeldLocked(request.url())) {
      // The call waits for the generation to change rather than for its URL to be un-held.
      // Otherwise a HoldReplies made right after ReleaseReplies would catch again a call that was
      // already released.
      const int generation = release_generation_;
      // held_calls_ counts only calls parked right now, so it drops again once they are released.
      ++held_calls_;
      changed_.SignalAll();
      while (release_generation_ == generation) changed_.Wait(&mutex_);
      --held_calls_;
    }
    // The handler is looked up after the hold, so a handler set while the call was held is the one
    // that answers.
    auto it = handlers_.find(request.url());
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return ErrorResponse(404);
  return handler(request);
}

absl::StatusOr<std::string> ScriptedHttpFetcher::LookupDns(
    const std::string& hostname) {
  absl::MutexLock lock(&mutex_);
  dns_lookups_.push_back(hostname);
  auto it = dns_answers_.find(hostname);
  if (it == dns_answers_.end())
    return absl::NotFoundError("Cannot convert host to IP address");
  return it->second;
}

void ScriptedHttpFetcher::SetHandler(const std::string& url, Handler handler) {
  absl::MutexLock lock(&mutex_);
  handlers_[url] = std::move(handler);
}

void ScriptedHttpFetcher::SetResponse(const std::string& url,
                                      HttpResponse response) {
  SetHandler(url, [response = std::move(response)](const HttpRequest&) {
    return response;
  });
}

void ScriptedHttpFetcher::SetDnsAnswer(const std::string& hostname,
                                       absl::StatusOr<std::string> answer) {
  absl::MutexLock lock(&mutex_);
  // A stored error is returned as it is, so a lookup can be made to fail with a chosen status.
  dns_answers_.insert_or_assign(hostname, std::move(answer));
}

void ScriptedHttpFetcher::HoldReplies(const std::string& url) {
  absl::MutexLock lock(&mutex_);
  if (url.empty()) {
    hold_all_ = true;
  } else {
    held_urls_.insert(url);
  }
}

void ScriptedHttpFetcher::ReleaseReplies() {
  {
    absl::MutexLock lock(&mutex_);
    hold_all_ = false;
    // Both the all-URL flag and the per-URL set are cleared, so any release ends every hold.
    held_urls_.clear();
    ++release_generation_;
  }
  // Signaled after the lock is dropped; each held call wakes, sees the new generation and goes on.
  changed_.SignalAll();
}

bool ScriptedHttpFetcher::WaitForHeldCalls(int count, absl::Duration timeout) {
  absl::MutexLock lock(&mutex_);
  return WaitUntil(mutex_, changed_, timeout, [&] {
    mutex_.AssertHeld();
    return held_calls_ >= count;
  });
}

std::vector<HttpRequest> ScriptedHttpFetcher::requests() const {
  absl::MutexLock lock(&mutex_);
  return requests_;
}

std::vector<HttpRequest> ScriptedHttpFetcher::RequestsTo(
    absl::string_view url) const {
  absl::MutexLock lock(&mutex_);
  std::vector<HttpRequest> matching;
  for (const HttpRequest& request : requests_) {
    if (request.url() == url) matching.push_back(request);
  }
  return matching;
}

bool ScriptedHttpFetcher::WaitForRequests(int count, absl::Duration timeout) {
  absl::MutexLock lock(&mutex_);
  return WaitUntil(mutex_, changed_, timeout, [&] {
    mutex_.AssertHeld();
    return static_cast<int>(requests_.size()) >= count;
  });
}

std::vector<std::string> ScriptedHttpFetcher::dns_lookups() const {
  absl::MutexLock lock(&mutex_);
  return dns_lookups_;
}

HttpResponse ScriptedHttpFetcher::JsonResponse(int code,
                                               std::string json_body) {
  HttpResponse response = StatusResponse(code);
  response.set_json_body(std::move(json_body));
  return response;
}

HttpResponse ScriptedHttpFetcher::ProtoResponse(int code,
                                                std::string proto_body) {
  HttpResponse response = StatusResponse(code);
  response.set_proto_body(std::move(proto_body));
  return response;
}

HttpResponse ScriptedHttpFetcher::ErrorResponse(int code) {
  return JsonResponse(code, "");
}

bool ScriptedHttpFetcher::IsHeldLocked(const std::string& url) const {
  return hold_all_ || held_urls_.contains(url);
}

}  // namespace privacy::tundra::fakes
