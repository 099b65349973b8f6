#ifndef TESTING_ENGINE_SCRIPTED_HTTP_FETCHER_H_
#define TESTING_ENGINE_SCRIPTED_HTTP_FETCHER_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "privacy/net/tundra/http_fetcher_interface.h"
#include "privacy/net/tundra/proto/http_fetcher.pb.h"

namespace privacy::tundra::fakes {

// An in-process control plane behind HttpFetcherInterface. Each URL has a
// handler that turns the request into a response; URLs without one answer 404.
// Every request is recorded. Replies can be held back until the test releases
// them, to catch the engine while a call is in flight. Callable from several
// threads at once, like the platform fetcher; handlers run on the calling
// thread with no lock held.
//
//   ScriptedHttpFetcher fetcher;
//   fetcher.SetHandler("https://auth/publickey", [](const HttpRequest&) {
//     return ScriptedHttpFetcher::JsonResponse(200, R"({"pem":"..."})");
//   });
//   fetcher.HoldReplies();                 // PostJson now blocks after
//   recording its request
//   ... ASSERT_TRUE(fetcher.WaitForHeldCalls(1)); ... fetcher.ReleaseReplies();
class ScriptedHttpFetcher : public HttpFetcherInterface {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  static constexpr absl::Duration kDefaultWait = absl::Seconds(30);

  HttpResponse PostJson(const HttpRequest& request) override;
  absl::StatusOr<std::string> LookupDns(const std::string& hostname) override;

  // Answers requests to exactly `url`; replaces an earlier handler.
  void SetHandler(const std::string& url, Handler handler);
  // Answers `url` with a fixed response.
  void SetResponse(const std::string& url, HttpResponse response);
  // The answer of a name; names without one give NotFound "Cannot convert host
  // to IP address".
  void SetDnsAnswer(const std::string& hostname,
                    absl::StatusOr<std::string> answer);

  // From now on, PostJson to `url` (every URL when empty) records its request
  // and then blocks until ReleaseReplies().
  void HoldReplies(const std::string& url = "");
  // Lets every held call (and later ones) answer.
  void ReleaseReplies();
  // Blocks until at least `count` calls are held at once; false when `timeout`
  // passed first.
  bool WaitForHeldCalls(int count, absl::Duration timeout = kDefaultWait);

  // Every request, in arrival order.
  std::vector<HttpRequest> requests() const;
  std::vector<HttpRequest> RequestsTo(absl::string_view url) const;
  // Blocks until at least `count` requests arrived.
  bool WaitForRequests(int count, absl::Duration timeout = kDefaultWait);
  // Every name looked up, in order.
  std::vector<std::string> dns_lookups() const;

  // Responses shaped like the platform fetcher's: the status message is the
  // code's reason phrase.
  static HttpResponse JsonResponse(int code, std::string json_body);
  static HttpResponse ProtoResponse(int code, std::string proto_body);
  // An HTTP error: the body is dropped (present and empty).
  static HttpResponse ErrorResponse(int code);

 private:
  bool IsHeldLocked(const std::string& url) const
      ABSL_SHARED_LOCKS_REQUIRED(mutex_);

  mutable absl::Mutex mutex_;
  absl::CondVar changed_;
  std::map<std::string, Handler> handlers_ ABSL_GUARDED_BY(mutex_);
  std::map<std::string, absl::StatusOr<std::string>> dns_answers_
      ABSL_GUARDED_BY(mutex_);
  bool hold_all_ ABSL_GUARDED_BY(mutex_) = false;
  std::set<std::string> held_urls_ ABSL_GUARDED_BY(mutex_);
  // Bumped by every ReleaseReplies, so a held call knows it was released even
  // if a new hold came after.
  int release_generation_ ABSL_GUARDED_BY(mutex_) = 0;
  int held_calls_ ABSL_GUARDED_BY(mutex_) = 0;
  std::vector<HttpRequest> requests_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::string> dns_lookups_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace privacy::tundra::fakes

#endif  // TESTING_ENGINE_SCRIPTED_HTTP_FETCHER_H_
