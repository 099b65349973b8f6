#ifndef TESTING_BRINDLE_FAKE_SYNC_ENDPOINT_H_
#define TESTING_BRINDLE_FAKE_SYNC_ENDPOINT_H_

// What the flag library's sync tests share: the fake configuration-sync
// endpoint below, behind the session fetcher (it records each request with its
// gunzipped body parsed, and answers from a script: a response, an HTTP
// status, not connected, a bad URL, or never), and a fixture mix-in with the
// endpoint on a virtual fetch clock (FakeSyncEndpointHarness); beside them,
// fake accounts and account services (fake_accounts.h), the library's own
// flags as a test sets them (fake_internal_flags.h), the store's roots in a
// temporary folder (scoped_brindle_roots.h), a writer of flag-store files
// (brindle_store_writer.h), a reader of the log events the shared writer wrote
// (log_events_reader.h), and a single sync run that waits for its one
// callback (sync_run.h).

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "absl/base/thread_annotations.h"
#include "absl/functional/any_invocable.h"
#include "absl/time/time.h"
#include "base/synchronization/mutex.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/http/session_fetcher.h"

namespace vt_testing {

// One request as the fake endpoint received it.
struct RecordedSyncRequest {
  std::string comment;
  std::string url;
  std::string method;
  // Header fields in the order the fetcher sends them.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body gunzipped; none when it was no gzip.
  std::optional<std::string> body;
  // The body parsed as a sync request; none when it does not parse.
  std::optional<experiments::quaver::ExperimentsAndConfigsRequest> request;
  absl::Duration timeout;

  // The value of the first field named `name` in any case.
  std::optional<std::string> Header(absl::string_view name) const;
};

// What the endpoint answers to one request.
struct SyncAnswer {
  enum class Kind { kResponse, kStatus, kNotConnected, kBadUrl, kNever };
  Kind kind = Kind::kResponse;
  std::string bytes;  // kResponse
  int status = 0;     // kStatus
  // Runs when the request arrives, before the answer (say, to take the
  // store's lock away meanwhile).
  std::function<void()> before;

  static SyncAnswer Response(
      const experiments::quaver::ExperimentsAndConfigsResponse& response);
  static SyncAnswer Bytes(std::string bytes);
  static SyncAnswer Status(int status);
  static SyncAnswer NotConnected();
  static SyncAnswer BadUrl();
  // Never answers; only the fetch's time limit or a stop ends it.
  static SyncAnswer Never();
};

// A fake configuration-sync endpoint behind the session fetcher: it records
// every request and answers from a script, in order (an empty response once
// the script is used up). Answers are delivered on the thread that sends, so
// tests need no server. Thread-safe.
//
//   auto endpoint = std::make_shared<vt_testing::FakeSyncEndpoint>();
//   endpoint->Script(SyncAnswer::Response(response));
//   auto service = endpoint->MakeService();
//   ... syncer made with `service` ...
//   ASSERT_TRUE(endpoint->WaitForRequests(1));
//   EXPECT_EQ(endpoint->requests()[0].request->client_type(), 65);
class FakeSyncEndpoint : public platform::SessionFetcherTransport,
                         public std::enable_shared_from_this<FakeSyncEndpoint> {
 public:
  void Send(platform::SessionTransfer transfer,
            absl::AnyInvocable<void(platform::HttpFetchResult)> done) override;

  void Script(SyncAnswer answer);
  std::vector<RecordedSyncRequest> requests() const;
  // Blocks until `count` requests have arrived; false when `timeout` passed
  // first (a safety net for a hung test, never a timing assertion).
  bool WaitForRequests(size_t count,
                       absl::Duration timeout = absl::Seconds(30)) const;

  // A fetcher service over this endpoint whose time limits run on `clock`.
  std::shared_ptr<platform::SessionFetcherService> MakeService(
      platform::Clock& clock = platform::DefaultClock());

 private:
  mutable base::Mutex mu_;
  mutable base::CondVar arrived_;
  std::deque<SyncAnswer> script_ ABSL_GUARDED_BY(mu_);
  std::vector<RecordedSyncRequest> requests_ ABSL_GUARDED_BY(mu_);
  // Completions of requests answered with Never, kept so that they stay
  // pending.
  std::vector<absl::AnyInvocable<void(platform::HttpFetchResult)>> never_
      ABSL_GUARDED_BY(mu_);
};

// A syncer test's endpoint: the fake endpoint and a fetcher service over it
// whose time limits run on a virtual clock, so a test advances fetchClock_
// to time a request out. Inherit it beside ::testing::Test.
class FakeSyncEndpointHarness {
 protected:
  platform::VirtualClock fetchClock_;
  std::shared_ptr<FakeSyncEndpoint> endpoint_ =
      std::make_shared<FakeSyncEndpoint>();
  std::shared_ptr<platform::SessionFetcherService> service_ =
      endpoint_->MakeService(fetchClock_);
};

}  // namespace vt_testing

#endif  // TESTING_BRINDLE_FAKE_SYNC_ENDPOINT_H_
