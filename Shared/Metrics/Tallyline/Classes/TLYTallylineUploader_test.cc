/*
 * Exercises TLYTallylineUploader end to end against a fake log endpoint. Events are written
 * through real loggers into a temporary log directory, and an uploader is wired to that directory,
 * a fake wall clock, a virtual timer clock and a counting transport. Each test then drives passes
 * and checks three things: the requests the endpoint recorded, the log files left on disk, and the
 * uploader state file. Pass and StartPass wait on the completion handler, and Pass then drains the
 * uploader's queue so that work queued after the handler has finished before anything is read.
 * TearDown resets the process-wide boot count cache and flushes the shared log writer, because
 * loggers and writers outlive a single test.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineUploader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineErrors.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBootCountLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBrindleLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYLogSampler.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineBrindleConfiguration.h"
#include "absl/strings/match.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/fake_log_endpoint.h"
#include "testing/clientlog/tallyline_flags_store.h"
#include "testing/temp_dir.h"

namespace {

using log_collection::LogResponse;
using log_collection::LogResponseDetails;
using vt_testing::FakeLogEndpoint;
using vt_testing::LogAnswer;
using vt_testing::TallylineFlagsStore;

// libcurl's transport that records whether each request allowed cellular
// access and, when told, refuses those that did not, as a device whose only
// network is cellular does.
class CellularTransport : public platform::SessionFetcherTransport {
 public:
  // Records the transfer's cellular flag and raises the in-flight count before deciding anything,
  // so refused requests are counted too. The maximum is taken after the increment: the first
  // request moves in_flight from 0 to 1 and most_in_flight to 1.
  void Send(platform::SessionTransfer transfer,
            absl::AnyInvocable<void(platform::HttpFetchResult)> done) override {
    {
      std::lock_guard<std::mutex> lock(counts_->mu);
      counts_->cellular.push_back(transfer.allows_cellular_access);
      counts_->most_in_flight =
          std::max(counts_->most_in_flight, ++counts_->in_flight);
    }
    // A request still in flight when the test ends is cancelled later, on
    // another thread, after this transport has gone: the completion keeps
    // the counts alive itself.
    auto finished = [counts = counts_, done = std::move(done)](
                        platform::HttpFetchResult result) mutable {
      {
        std::lock_guard<std::mutex> lock(counts->mu);
        --counts->in_flight;
      }
      done(std::move(result));
    };
    // A refused transfer completes at once through `finished`, so in_flight drops exactly as it
    // would after a real reply. The uploader sees the data-not-allowed URL loading error.
    if (only_cellular_ && !transfer.allows_cellular_access) {
      finished({.error = platform::MakeUrlLoadingError(
                    platform::kUrlLoadingErrorDataNotAllowed)});
      return;
    }
    // Every other transfer goes to the real curl transport, carrying the wrapped completion.
    curl_.Send(std::move(transfer), std::move(finished));
  }
  // Returns a copy of the flags in the order Send was called. Tests whose order is not fixed
  // compare it unordered.
  std::vector<bool> cellular() const {
    std::lock_guard<std::mutex> lock(counts_->mu);
    return counts_->cellular;
  }
  // The most requests that were on the wire at once.
  int mostInFlight() const {
    std::lock_guard<std::mutex> lock(counts_->mu);
    return counts_->most_in_flight;
  }
  // Set by the test thread and read inside Send, hence atomic.
  std::atomic<bool> only_cellular_{false};

 private:
  // All three fields are read and written only under mu, both here and in the completions.
  struct Counts {
    std::mutex mu;
    std::vector<bool> cellular;
    int in_flight = 0;
    int most_in_flight = 0;
  };
  const std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  platform::CurlSessionFetcherTransport curl_;
};

// The two arguments of the uploader's completion handler: whether a pass actually ran, and the
// error it ended with (null when none).
struct PassResult {
  bool ran;
  platform::ErrorPtr error;
};

class TLYTallylineUploaderTest : public ::testing::Test {
 protected:
  // Each test gets a freshly started endpoint. The fake wall clock starts at the real current
  // time, so fake-clock times and the creation times of files on disk share one scale, as the age
  // tests below need.
  void SetUp() override {
    auto started = FakeLogEndpoint::Start();
    ASSERT_TRUE(started.ok());
    endpoint_ = std::move(*started);
    clock_->SetCurrentTimeMilliseconds(absl::ToUnixMillis(absl::Now()));
    flags_store_.Commit({});
  }
  // The boot count transformer in every logger chain writes to the shared cache. Zeroing it keeps
  // one test's count from reaching the next.
  void TearDown() override {
    TLYBootCountCache::sharedInstance().setBootCount(0);
    // The shared writer's open files must close before the folder goes.
    TLYLogWriter::sharedInstance()->flush();
  }

  // Logger and Uploader read flags_ when they are called, so only loggers and uploaders built
  // after this call see the new parameters. Those built earlier keep the old flags object.
  void CommitFlags(const std::vector<experiments::quaver::Param>& params) {
    flags_store_.Commit(params);
    flags_ = flags_store_.Flags();
  }

  // The chain is the sampler, then the Brindle transformer, then the boot count transformer, whose
  // callback always reports 5. Every logger writes under Dir() with the fixture's fake clock and
  // identifier store, so the uploader finds its files.
  TLYTallylineLogger::Ref Logger(int64_t source,
                                 const std::string& account = "",
                                 bool anonymous = false) {
    std::vector<TLYTransformerRef> chain = {
        TLYLogSampler::initWithFlags(flags_, std::nullopt),
        std::make_shared<TLYBrindleLogTransformer>(flags_store_.store()),
        std::make_shared<TLYBootCountLogTransformer>(
            TLYBootCountCache::sharedInstance(),
            [](platform::ErrorPtr*) { return int64_t{5}; })};
    TLYTallylineLoggerConfiguration unused(source);
    auto logger = TLYTallylineLogger::initWithLogSource(
        source, account, anonymous, false, chain, Dir(), clock_, ids_);
    logger->setFlags(flags_);
    return logger;
  }

  // Logs an event of `source` at wall time `time` and closes its file.
  void Log(int64_t source, int64_t time, bool anonymous = false) {
    // A new logger per call. The event code carries `time`, narrowed to 32 bits, which is how
    // tests recognise events on the endpoint. The flush finishes the file on disk before any pass
    // looks for it.
    TLYTallylineLogger::Ref logger = Logger(source, "", anonymous);
    auto event = logger->newEvent();
    event->setEventCode(static_cast<int32_t>(time));
    logger->log(event);
    TLYLogWriter::sharedInstance()->flush();
  }

  // Builds an uploader over the fixture's shared pieces. Its own logger is source 103, whose files
  // the storage and gathering tests treat as meta files. *fetch_clock_ is read here, so a test
  // that redirects fetch_clock_ must do so before calling Uploader. Single requests go to "/log"
  // and batches to "/log/batch".
  TLYTallylineUploader::Ref Uploader(
      std::shared_ptr<TLYTallylineAuthorizer> authorizer = nullptr,
      std::shared_ptr<TLYLogRequestFilter> filter = nullptr) {
    TLYTallylineUploader::Dependencies dependencies;
    dependencies.pseudonymousIDStore = ids_;
    dependencies.clock = clock_;
    dependencies.lockProvider = std::make_shared<TLYFileLockProvider>();
    dependencies.flags = flags_;
    dependencies.brindle = flags_store_.tracked();
    dependencies.tallylineLogger = Logger(103);
    dependencies.fetcherService =
        std::make_shared<platform::SessionFetcherService>(transport_,
                                                          *fetch_clock_);
    dependencies.timerClock = &timer_clock_;
    return TLYTallylineUploader::initWithAuthorizer(
        std::move(authorizer), {}, Dir(), endpoint_->Host() + "/log",
        endpoint_->Host() + "/log/batch", std::move(filter),
        std::move(dependencies));
  }

  // Blocks until the handler delivers the outcome. The empty Sync then waits for whatever the
  // uploader queued behind the handler, such as state and file updates, before the caller inspects
  // disk.
  PassResult Pass(TLYTallylineUploader& uploader, bool foreground = false) {
    std::promise<PassResult> done;
    uploader.uploadWithCompletionHandler(
        [&done](bool ran, platform::ErrorPtr error) {
          done.set_value({ran, error});
        },
        foreground);
    PassResult result = done.get_future().get();
    uploader.queue()->Sync([] {});
    return result;
  }

  // A pass that ran and ended without an error.
  void PassWithoutError(TLYTallylineUploader& uploader) {
    PassResult result = Pass(uploader);
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.error, nullptr);
  }

  // Tests that loop over cases assign a new logs_ so that each case starts from an empty log
  // directory.
  std::string Dir() const { return dir_.Child(logs_); }

  // Log files (not "context") under the directory, by log source.
  std::map<int64_t, int> FilesBySource() {
    // The source comes from the folder name after the last '/'. std::stoll stops at the first
    // non-digit, so "42-a" gives 42. A source with no files is absent from the map, and operator[]
    // on it yields 0.
    std::map<int64_t, int> counts;
    for (const std::string& folder :
         TLYTallylineFileUtility::findLogContextDirsUnderRootDir(Dir())) {
      std::vector<std::string> names;
      platform::FileManager::defaultManager().contentsOfDirectoryAtPath(folder,
                                                                        &names);
      const int64_t source = std::stoll(folder.substr(folder.rfind('/') + 1));
      for (const std::string& name : names) {
        if (name != "context") counts[source] += 1;
      }
    }
    return counts;
  }

  // Log files of `source` in the folder of tier `tier`.
  int FilesIn(const std::string& tier, int64_t source) {
    // Matches folders such as Dir() + "/2/42-a" for tier "2" and source 42. The trailing '-' keeps
    // source 4 from matching "42-…".
    int count = 0;
    const std::string prefix =
        Dir() + "/" + tier + "/" + std::to_string(source) + "-";
    for (const std::string& folder :
         TLYTallylineFileUtility::findLogContextDirsUnderRootDir(Dir())) {
      if (!absl::StartsWith(folder, prefix)) continue;
      std::vector<std::string> names;
      platform::FileManager::defaultManager().contentsOfDirectoryAtPath(folder,
                                                                        &names);
      // The comparison adds 1 for each name other than "context" and 0 for "context".
      for (const std::string& name : names) count += name != "context";
    }
    return count;
  }

  // log_requests and events are parallel vectors, so index i pairs a request with its events. The
  // set collapses repeats, so a duplicate send is invisible here; TimesReceived counts them
  // instead.
  std::set<int64_t> ReceivedTimes(int64_t source) {
    std::set<int64_t> times;
    for (const auto& request : endpoint_->requests()) {
      for (size_t i = 0; i < request.log_requests.size(); ++i) {
        if (request.log_requests[i].log_source() != source) continue;
        for (const auto& event : *request.events[i])
          times.insert(event.event_code());
      }
    }
    return times;
  }

  // First, so that it outlives every timer of the test.
  platform::VirtualClock timer_clock_;
  // What the fetches' time limits run on.
  platform::Clock* fetch_clock_ = &platform::DefaultClock();
  vt_testing::ScopedTempDir dir_;
  std::string logs_ = "logs";
  TallylineFlagsStore flags_store_;
  // Initialised from flags_store_, which is declared above it and therefore already constructed.
  std::shared_ptr<TLYTallylineFlags> flags_ = flags_store_.Flags();
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::shared_ptr<VSPPseudonymousIDStore> ids_ =
      std::make_shared<VSPPseudonymousIDStore>();
  std::shared_ptr<CellularTransport> transport_ =
      std::make_shared<CellularTransport>();
  std::unique_ptr<FakeLogEndpoint> endpoint_;
};

TEST_F(TLYTallylineUploaderTest, BatchPassSendsWhatWasLoggedAndDeletesIt) {
  Log(42, 1001);
  Log(42, 1002);
  Log(43, 1003);
  auto uploader = Uploader();
  PassWithoutError(*uploader);

  // The fake clock does not move during the pass, so the request times and the times in the state
  // all equal the current fake time.
  std::vector<vt_testing::RecordedLogRequest> requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.path, "/log/batch");
  EXPECT_TRUE(request.gzip_encoded);
  EXPECT_FALSE(request.has_content_type);
  EXPECT_FALSE(request.authorization.has_value());
  EXPECT_FALSE(request.server_token.has_value());
  ASSERT_TRUE(request.batch.has_value());
  EXPECT_TRUE(request.batch->enable_per_request_status());
  EXPECT_THAT(ReceivedTimes(42), ::testing::ElementsAre(1001, 1002));
  EXPECT_THAT(ReceivedTimes(43), ::testing::ElementsAre(1003));
  for (const auto& log_request : request.log_requests) {
    EXPECT_EQ(log_request.request_time_ms(), clock_->currentTimeMilliseconds());
    EXPECT_FALSE(log_request.has_kavrel_cookie());
  }
  EXPECT_EQ(FilesBySource()[42], 0);
  EXPECT_EQ(FilesBySource()[43], 0);

  // The state takes the request time as the last (default) upload and, with
  // no wait in the response, allows the next pass at once.
  TLYUploaderState state =
      TLYTallylineFileUtility::uploaderStateInLogDirectory(Dir());
  EXPECT_EQ(state.last_upload_time_milliseconds(),
            clock_->currentTimeMilliseconds());
  EXPECT_EQ(state.last_default_upload_time_milliseconds(),
            clock_->currentTimeMilliseconds());
  EXPECT_EQ(state.next_upload_time_milliseconds(),
            clock_->currentTimeMilliseconds() - 1);
}

// Runs the pass in single mode, one request per file group, against each kind of first answer. The
// table records whether that request's file is deleted, whether the pass goes on to the second
// group, and whether the pass reports an error. For example, 404 keeps the file but continues,
// while 500 keeps the file and stops after one request.
TEST_F(TLYTallylineUploaderTest, StatusDecisionTableInSingleMode) {
  struct Case {
    const char* name;
    LogAnswer answer;
    bool deleted;  // the file of the first request
    bool goes_on;  // a second request follows
    bool error;
  };
  std::vector<Case> cases;
  cases.push_back({"200", LogAnswer::Ok(), true, true, false});
  cases.push_back({"garbage", LogAnswer::Garbage(), true, true, true});
  cases.push_back({"400", LogAnswer::Status(400), true, true, true});
  cases.push_back({"404", LogAnswer::Status(404), false, true, true});
  cases.push_back({"507", LogAnswer::Status(507), false, true, true});
  cases.push_back({"500", LogAnswer::Status(500), false, false, true});
  cases.push_back({"closed", LogAnswer::CloseConnection(), false, false, true});
  CommitFlags({TallylineFlagsStore::Bool("batch_upload_v2", false)});
  // Each case gets its own directory and endpoint, so files and recorded requests from earlier
  // cases do not mix. The scripted answer is queued for the first request of the pass.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_ = std::string("logs-") + c.name;
    auto started = FakeLogEndpoint::Start();
    ASSERT_TRUE(started.ok());
    endpoint_ = std::move(*started);
    Log(42, 1);
    Log(43, 2);
    endpoint_->Script(std::move(c.answer));
    auto uploader = Uploader();
    PassResult result = Pass(*uploader);
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.error != nullptr, c.error);
    std::vector<vt_testing::RecordedLogRequest> requests =
        endpoint_->requests();
    // goes_on alone decides whether the endpoint saw one request or two.
    ASSERT_EQ(requests.size(), c.goes_on ? 2u : 1u);
    EXPECT_EQ(requests[0].path, "/log");
    // Single mode sends from the end of the gathered list: source 43 first.
    const int64_t first = requests[0].log_requests.at(0).log_source();
    EXPECT_EQ(first, 43);
    EXPECT_EQ(FilesBySource()[first], c.deleted ? 0 : 1);
  }
}

// A 207 answer whose details name request 0 for a later retry, plus an index 5 that no request of
// the three-request batch has. Only the file of request 0 is expected to stay. The batch's order
// is not fixed by the test, so the kept source is read back from the recorded request.
TEST_F(TLYTallylineUploaderTest, MultiStatusKeepsTheFilesToRetry) {
  Log(42, 1);
  Log(43, 2);
  Log(44, 3);
  LogResponse response;
  auto* retry = response.add_log_response_details();
  retry->set_log_request_index(0);
  retry->set_response_action(LogResponseDetails::RETRY_REQUEST_LATER);
  auto* beyond = response.add_log_response_details();
  beyond->set_log_request_index(5);
  beyond->set_response_action(LogResponseDetails::DELETE_REQUEST);
  endpoint_->Script(LogAnswer::Response(response, 207));
  auto uploader = Uploader();
  EXPECT_TRUE(Pass(*uploader).ran);
  std::vector<vt_testing::RecordedLogRequest> requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].log_requests.size(), 3u);
  const int64_t kept = requests[0].log_requests[0].log_source();
  std::map<int64_t, int> files = FilesBySource();
  for (int64_t source : {42, 43, 44}) {
    EXPECT_EQ(files[source], source == kept ? 1 : 0) << source;
  }
}

// The answer asks for an hour's wait (3600000 ms) and sets tier fingerprint 7. Both are stored in
// the state file.
TEST_F(TLYTallylineUploaderTest, TheEndpointsWaitMakesTheNextPassNotDue) {
  Log(42, 1);
  LogResponse response;
  response.set_next_request_wait_millis(3600000);
  response.mutable_qos_tier()->set_qos_tier_fingerprint(7);
  endpoint_->Script(LogAnswer::Response(response));
  auto uploader = Uploader();
  EXPECT_TRUE(Pass(*uploader).ran);
  TLYUploaderState state =
      TLYTallylineFileUtility::uploaderStateInLogDirectory(Dir());
  EXPECT_EQ(state.next_upload_time_milliseconds(),
            clock_->currentTimeMilliseconds() + 3600000);
  EXPECT_EQ(state.qos_tier().qos_tier_fingerprint(), 7);

  Log(42, 2);
  // Still inside the hour: the pass does not run, reports no error and sends nothing new.
  PassResult later = Pass(*uploader);
  EXPECT_FALSE(later.ran);
  EXPECT_EQ(later.error, nullptr);
  EXPECT_EQ(endpoint_->requests().size(), 1u);
  // A server wait that would overflow saturates instead.
  clock_->Advance(absl::Hours(2));
  // After the two-hour advance the pass is due again. Adding the largest int64 wait to the current
  // time would overflow, so the stored next time is the largest int64 instead.
  response.set_next_request_wait_millis(std::numeric_limits<int64_t>::max());
  endpoint_->Script(LogAnswer::Response(response));
  EXPECT_TRUE(Pass(*uploader).ran);
  EXPECT_EQ(TLYTallylineFileUtility::uploaderStateInLogDirectory(Dir())
                .next_upload_time_milliseconds(),
            std::numeric_limits<int64_t>::max());
}

// Builds fetchers directly with an explicit "now", so a file's age is simply now minus its
// creation time. Here 23 hours gives no cellular and 24 hours gives cellular.
TEST_F(TLYTallylineUploaderTest, CellularRuleOfTheDailyTier) {
  // A tier-1 file is young: no cellular; once a day old: cellular.
  TLYUploaderState state;
  auto uploader = Uploader();
  TLYLogContext context;
  context.set_qos_tier(1);
  const std::string path = dir_.Child("f");
  platform::FileManager::defaultManager().createFileAtPath(path, "x", 0600);
  std::shared_ptr<const TLYLogFile> file =
      TLYLogFile::initWithContext(context, path);
  const int64_t born = file->creationTimeMilliseconds();
  for (const auto& [age, allowed] :
       std::vector<std::pair<absl::Duration, bool>>{{absl::Hours(23), false},
                                                    {absl::Hours(24), true}}) {
    auto fetcher =
        uploader->createFetcher(endpoint_->Host() + "/log", context, "d",
                                {file}, born + absl::ToInt64Milliseconds(age));
    ASSERT_NE(fetcher, nullptr);
    EXPECT_EQ(fetcher->request().allowsCellularAccess(), allowed);
  }
  // Tier 0 allows cellular even for a file of age zero.
  context.set_qos_tier(0);
  EXPECT_TRUE(uploader
                  ->createFetcher(endpoint_->Host() + "/log", context, "d",
                                  {file}, born)
                  ->request()
                  .allowsCellularAccess());
  // The tier the endpoint's "unmetered only" becomes never uses cellular,
  // however old its files.
  context.set_qos_tier(kTLYQosTierUnmeteredOnly);
  EXPECT_FALSE(uploader
                   ->createFetcher(
                       endpoint_->Host() + "/log", context, "d", {file},
                       born + absl::ToInt64Milliseconds(absl::Hours(24 * 30)))
                   ->request()
                   .allowsCellularAccess());
  // The batch context keeps the unmetered-only tier, whereas tier 2 folds to 0 in
  // BatchContextsFoldTierTwoAndIgnoreTheSource.
  EXPECT_EQ(TLYTallylineUploader::batchContextFromContext(context).qos_tier(),
            kTLYQosTierUnmeteredOnly);
}

TEST_F(TLYTallylineUploaderTest, ARefusalForCellularKeepsTheFileAndGoesOn) {
  CommitFlags({TallylineFlagsStore::Bool("batch_upload_v2", false)});
  // A young file of the daily tier may not use cellular: refused (-1020),
  // kept, and not recorded as the pass's error; the tier-0 file goes out.
  TLYTallylineLogger::Ref daily = Logger(43);
  auto event = daily->newEvent();
  event->setQosTier(1);
  daily->log(event);
  Log(42, 1);
  // From here on the transport refuses every request that does not allow cellular access.
  transport_->only_cellular_ = true;
  auto uploader = Uploader();
  PassResult result = Pass(*uploader);
  EXPECT_TRUE(result.ran);
  EXPECT_EQ(result.error, nullptr);
  std::vector<vt_testing::RecordedLogRequest> requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].log_requests.at(0).log_source(), 42);
  // Both requests were attempted, one with cellular allowed and one without, but only source 42
  // reached the endpoint.
  EXPECT_THAT(transport_->cellular(),
              ::testing::UnorderedElementsAre(true, false));
  EXPECT_EQ(FilesBySource()[43], 1);
}

// Returning null for an account means no authorization is available for it. asked counts the
// calls.
class NoAuthorizer : public TLYTallylineAuthorizer {
 public:
  std::shared_ptr<platform::SessionFetcherAuthorizer>
  authorizationForObfuscatedAmbrelID(const std::string&) override {
    ++asked;
    return nullptr;
  }
  int asked = 0;
};

TEST_F(TLYTallylineUploaderTest, AnAccountWithoutAuthorizationIsNotSent) {
  TLYTallylineLogger::Ref logger = Logger(42, "account");
  logger->log(logger->newEvent());
  TLYLogWriter::sharedInstance()->flush();
  auto authorizer = std::make_shared<NoAuthorizer>();
  auto uploader = Uploader(authorizer);
  EXPECT_TRUE(Pass(*uploader).ran);
  // Asked once for the account's group. The group is skipped without a request and its file stays
  // for a later pass, yet the pass still counts as run.
  EXPECT_EQ(authorizer->asked, 1);
  EXPECT_TRUE(endpoint_->requests().empty());
  EXPECT_EQ(FilesBySource()[42], 1);
}

// A forked child takes the uploader's file lock and holds it while the parent runs a pass. The
// pass must give up immediately rather than wait, reporting the error code this test expects in
// the Tallyline domain.
TEST_F(TLYTallylineUploaderTest, ALockHeldByAnotherProcessAnswersNoAtOnce) {
  ASSERT_TRUE(TLYTallylineFileUtility::ensureLogDirectory(Dir()));
  const std::string lock_file =
      TLYTallylineFileUtility::uploaderLockFileInLogDirectory(Dir());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // In the child, the lock is taken and the result sent as one byte through `ready`. The child
  // then blocks on `release`, so the lock is held for the whole of the parent's pass.
  if (child == 0) {
    TLYFileLock lock(lock_file);
    platform::ErrorPtr error;
    char byte = lock.lock(&error) ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    // _exit leaves without running the copied process's atexit handlers or the fixture's
    // destructors.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  Log(42, 1);
  auto uploader = Uploader();
  PassResult result = Pass(*uploader);
  EXPECT_FALSE(result.ran);
  ASSERT_NE(result.error, nullptr);
  EXPECT_EQ(result.error->domain(), TLYTallylineErrorDomain);
  EXPECT_EQ(result.error->code(), -2);
  EXPECT_TRUE(endpoint_->requests().empty());
  (void)!write(release[1], &byte, 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// Each event code of `source` the endpoint received, with how often.
std::map<int64_t, int> TimesReceived(const FakeLogEndpoint& endpoint,
                                     int64_t source) {
  // Unlike ReceivedTimes, this counts each event code, so an event sent twice shows a count of 2.
  // Entries without events are skipped.
  std::map<int64_t, int> counts;
  for (const auto& request : endpoint.requests()) {
    for (size_t i = 0; i < request.log_requests.size(); ++i) {
      if (request.log_requests[i].log_source() != source || !request.events[i])
        continue;
      for (const auto& event : *request.events[i])
        counts[event.event_code()] += 1;
    }
  }
  return counts;
}

bool IsReady(const std::future<PassResult>& result) {
  // A zero-length wait is a non-blocking check for whether the handler has delivered yet.
  return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Asks for a pass whose outcome the future gets; `calls` (when given) counts
// how often the handler ran.
std::future<PassResult> StartPass(
    TLYTallylineUploader& uploader,
    std::shared_ptr<std::atomic<int>> calls = nullptr) {
  // The promise lives in a shared_ptr so the handler can outlive this frame. Only the first call
  // sets the value, since a second set_value would throw, but every call is counted.
  if (calls == nullptr) calls = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<PassResult>>();
  std::future<PassResult> future = promise->get_future();
  uploader.uploadWithCompletionHandler(
      [promise, calls](bool ran, platform::ErrorPtr error) {
        if (++*calls == 1) promise->set_value({ran, error});
      });
  return future;
}

TEST_F(TLYTallylineUploaderTest, ACancelledPassEndsWithTheReplyOfWhatItSent) {
  Log(42, 1);
  auto uploader = Uploader();
  // Replies are held, so the pass's request stays on the wire until ReleaseReplies is called.
  // WaitForHeldReplies(1) returns once that request has arrived.
  endpoint_->server().HoldReplies();
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::future<PassResult> result = StartPass(*uploader, calls);
  ASSERT_TRUE(endpoint_->server().WaitForHeldReplies(1));
  // The collect-for-debug expiry is set while the pass is still running, then the pass is
  // cancelled.
  uploader->setCollectForDebugExpiryTimeMilliseconds(
      clock_->currentTimeMilliseconds() + 3600000);
  uploader->cancelUpload();
  uploader->queue()->Sync([] {});
  // The request is out: its reply decides what becomes of the file, so the
  // pass ends only with it.
  EXPECT_FALSE(IsReady(result));
  endpoint_->server().ReleaseReplies();
  PassResult ended = result.get();
  EXPECT_TRUE(ended.ran);
  EXPECT_EQ(ended.error, nullptr);
  uploader->queue()->Sync([] {});
  // After the final drain the handler has run exactly once, despite the cancellation.
  EXPECT_EQ(calls->load(), 1);
  // No collect-for-debug check followed the cancelled pass; the accepted
  // file is gone.
  EXPECT_FALSE(uploader->collectForDebugEnabled());
  EXPECT_EQ(FilesBySource()[42], 0);
}

TEST_F(TLYTallylineUploaderTest,
       APassAskedForDuringACancelledOneWaitsAndSendsNothingTwice) {
  Log(42, 1);
  // The anonymous event lands in a second batch group, so a whole pass would need two requests.
  Log(43, 2, /*anonymous=*/true);  // a second batch group
  auto uploader = Uploader();
  endpoint_->server().HoldReplies();
  std::future<PassResult> first_result = StartPass(*uploader);
  ASSERT_TRUE(endpoint_->server().WaitForHeldReplies(1));
  uploader->cancelUpload();
  std::future<PassResult> second_result = StartPass(*uploader);
  uploader->queue()->Sync([] {});
  EXPECT_FALSE(IsReady(first_result));
  EXPECT_FALSE(IsReady(second_result));
  // The second pass waits for the cancelled one, and only the first group's request has gone out.
  EXPECT_EQ(endpoint_->server().requests().size(), 1u);

  // Due again by the time the second pass starts.
  clock_->Advance(absl::Hours(1));
  endpoint_->server().ReleaseReplies();
  PassResult a = first_result.get();
  PassResult b = second_result.get();
  uploader->queue()->Sync([] {});
  EXPECT_TRUE(a.ran);
  EXPECT_EQ(a.error, nullptr);
  EXPECT_TRUE(b.ran);
  EXPECT_EQ(b.error, nullptr);
  EXPECT_EQ(TimesReceived(*endpoint_, 42), (std::map<int64_t, int>{{1, 1}}));
  EXPECT_EQ(TimesReceived(*endpoint_, 43), (std::map<int64_t, int>{{2, 1}}));
  EXPECT_EQ(FilesBySource()[42], 0);
  EXPECT_EQ(FilesBySource()[43], 0);
  // Each event arrived once, and no two requests were ever on the wire together.
  EXPECT_EQ(transport_->mostInFlight(), 1);
}

TEST_F(TLYTallylineUploaderTest,
       ATimeOutHandledAfterACancelIsTheCancelledPassesOwn) {
  // Must come before Uploader(), because the fetcher service takes its clock at construction.
  // Fetch time limits then run on the virtual clock.
  fetch_clock_ = &timer_clock_;
  Log(42, 1);
  auto uploader = Uploader();
  endpoint_->server().HoldReplies();
  std::future<PassResult> first = StartPass(*uploader);
  ASSERT_TRUE(endpoint_->server().WaitForHeldReplies(1));
  // The time-out's completion, the cancellation and the next start queue up
  // behind a block, in this order.
  auto unblock = std::make_shared<std::promise<void>>();
  std::shared_future<void> blocked = unblock->get_future().share();
  uploader->queue()->Async([blocked] { blocked.wait(); });
  // Sixty-one virtual seconds make the held fetch time out. Its completion queues behind the
  // blocking task.
  timer_clock_.Advance(absl::Seconds(61));
  uploader->cancelUpload();
  std::future<PassResult> second = StartPass(*uploader);
  unblock->set_value();

  PassResult a = first.get();
  EXPECT_TRUE(a.ran);
  ASSERT_NE(a.error, nullptr);
  EXPECT_EQ(a.error->domain(), platform::kUrlLoadingErrorDomain);
  // The first pass owns the time-out and reports it. The file that request carried stays on disk
  // for the second pass.
  EXPECT_EQ(a.error->code(), platform::kUrlLoadingErrorTimedOut);
  // The file the timed-out request carried stayed for the next pass.
  endpoint_->server().ReleaseReplies();
  PassResult b = second.get();
  uploader->queue()->Sync([] {});
  EXPECT_TRUE(b.ran);
  EXPECT_EQ(b.error, nullptr);
  EXPECT_EQ(FilesBySource()[42], 0);
}

// Signs nothing the first time it is asked, when it runs `first` (on the
// uploader's queue); signs every request afterwards.
class LateAuthorizer : public TLYTallylineAuthorizer {
 public:
  // On the first call, runs `first` and signs nothing; on every later call, returns
  // SecretAuthorization.
  std::shared_ptr<platform::SessionFetcherAuthorizer>
  authorizationForObfuscatedAmbrelID(const std::string&) override;
  std::function<void()> first;
  int asked = 0;
};

TEST_F(TLYTallylineUploaderTest,
       AStepLeftQueuedByACancelledPassDoesNotRunInTheNext) {
  // Two accounts under one source give two files and two groups. Neither event sets a code, so
  // both arrive with code 0.
  for (const char* account : {"first", "second"}) {
    TLYTallylineLogger::Ref logger = Logger(42, account);
    logger->log(logger->newEvent());
  }
  TLYLogWriter::sharedInstance()->flush();
  auto authorizer = std::make_shared<LateAuthorizer>();
  auto uploader = Uploader(authorizer);
  endpoint_->server().HoldReplies();
  // The first pass passes over its first group and queues its next step
  // behind a cancellation and a second pass asked for meanwhile.
  std::future<PassResult> second;
  // Runs inside the first pass while it asks about its first group: cancels that pass and starts
  // the second. The first pass's next step is then already queued behind both.
  authorizer->first = [&] {
    uploader->cancelUpload();
    second = StartPass(*uploader);
  };
  // The first pass ends without sending anything, because its first group had no authorization and
  // its remaining step was cancelled.
  PassResult a = Pass(*uploader);
  EXPECT_TRUE(a.ran);
  EXPECT_EQ(a.error, nullptr);
  ASSERT_TRUE(endpoint_->server().WaitForHeldReplies(1));
  uploader->queue()->Sync([] {});
  // Only the second pass's request is out. The step the first pass left queued did not add
  // another.
  EXPECT_EQ(transport_->mostInFlight(), 1);
  endpoint_->server().ReleaseReplies();
  PassResult b = second.get();
  EXPECT_TRUE(b.ran);
  EXPECT_EQ(b.error, nullptr);
  EXPECT_EQ(transport_->mostInFlight(), 1);
  EXPECT_EQ(FilesBySource()[42], 0);
  // Each account's one event (code 0), once.
  EXPECT_EQ(TimesReceived(*endpoint_, 42), (std::map<int64_t, int>{{0, 2}}));
}

TEST_F(TLYTallylineUploaderTest,
       AMultiStatusThatDoesNotParseKeepsTheFilesAWhile) {
  // Captures every log line written while `scoped` is alive.
  auto capture = std::make_shared<platform::logger::CapturingLogger>();
  platform::logger::ScopedSharedLogger scoped(capture);
  Log(42, 1);
  Log(43, 2);
  auto uploader = Uploader();
  for (int pass = 1; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    LogAnswer garbage = LogAnswer::Garbage();
    // A 207 status whose body cannot be parsed.
    garbage.status = 207;
    endpoint_->Script(std::move(garbage));
    // Advances an hour so each pass is due; the wait each pass writes would otherwise block the
    // next one.
    clock_->Advance(absl::Hours(1));
    PassResult result = Pass(*uploader);
    EXPECT_TRUE(result.ran);
    EXPECT_NE(result.error, nullptr);
    // Kept for a later pass; the third such answer gives up on them.
    EXPECT_EQ(FilesBySource()[42], pass < 3 ? 1 : 0);
    EXPECT_EQ(FilesBySource()[43], pass < 3 ? 1 : 0);
  }
  // The same event was sent once on each of the three passes before its file was deleted.
  EXPECT_EQ(TimesReceived(*endpoint_, 42), (std::map<int64_t, int>{{1, 3}}));
  const std::vector<std::string> texts = capture->texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& line) {
                            return absl::StrContains(
                                line,
                                "Could not parse response from Tallyline: ");
                          }),
            3);
  EXPECT_THAT(texts, ::testing::Contains(
                         ::testing::HasSubstr("kept for a later upload")));
  EXPECT_THAT(texts, ::testing::Contains(
                         ::testing::HasSubstr("deleted after 3 answers")));
}

TEST_F(TLYTallylineUploaderTest,
       CollectForDebugMakesEveryPassDueEveryFiveSeconds) {
  Log(42, 1);
  LogResponse wait;
  wait.set_next_request_wait_millis(3600000);
  endpoint_->Script(LogAnswer::Response(wait));
  auto uploader = Uploader();
  // Turns collect-for-debug on for an hour, measured on the fake wall clock.
  uploader->setCollectForDebugExpiryTimeMilliseconds(
      clock_->currentTimeMilliseconds() + 3600000);
  EXPECT_TRUE(Pass(*uploader).ran);
  EXPECT_TRUE(uploader->collectForDebugEnabled());
  // The endpoint asked for an hour's wait; collect-for-debug ignores it.
  Log(42, 2);
  endpoint_->Script(LogAnswer::Response(wait));
  // Five virtual seconds fire the uploader's collect-for-debug timer. That pass sends event 2
  // although the endpoint asked for an hour's wait.
  timer_clock_.Advance(absl::Seconds(5));
  ASSERT_TRUE(endpoint_->WaitForRequests(2));
  // Joins the timer's pass (due, as collect-for-debug is on) until it ends.
  EXPECT_TRUE(Pass(*uploader).ran);
  const auto requests = endpoint_->requests();
  ASSERT_GE(requests.size(), 2u);
  // The fake clock has not moved, so collect_until_ms equals the expiry set above.
  EXPECT_EQ(
      requests[1].log_requests.at(0).collect_for_debug().collect_until_ms(),
      clock_->currentTimeMilliseconds() + 3600000);
}

TEST_F(TLYTallylineUploaderTest, PeriodicTimerReplacesTheOldOne) {
  auto uploader = Uploader();
  // A 60-second interval gets a leeway of 30 seconds.
  uploader->startPeriodicUploadWithTimeInterval(60);
  std::shared_ptr<platform::TimerSource> first = uploader->uploadTimer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->leeway(), absl::Seconds(30));
  // Restarting cancels the running timer and installs a different one.
  uploader->startPeriodicUploadWithTimeInterval(0, 0);
  EXPECT_TRUE(first->IsCancelled());
  EXPECT_NE(uploader->uploadTimer(), first);
  uploader->stopPeriodicUpload();
  EXPECT_FALSE(uploader->hasUploadTimer());
}

// Every batch context carries the same source, 357, whatever the file's own source. Tier 2 becomes
// 0, the account identifier is kept, and no client info is set.
TEST_F(TLYTallylineUploaderTest, BatchContextsFoldTierTwoAndIgnoreTheSource) {
  TLYLogContext a;
  a.set_log_source(static_cast<log_sources::LogSource>(42));
  a.set_qos_tier(2);
  a.set_obfuscated_ambrel_id("x");
  TLYLogContext batch = TLYTallylineUploader::batchContextFromContext(a);
  EXPECT_EQ(batch.log_source(), 357);
  EXPECT_EQ(batch.qos_tier(), 0);
  EXPECT_EQ(batch.obfuscated_ambrel_id(), "x");
  EXPECT_FALSE(batch.has_client_info());
}

// A context folder "<dir>/0/<name>" of `source` with files of these sizes,
// named in the order given.
std::string ContextFolder(
    const std::string& dir, const std::string& name, int64_t source,
    const std::vector<std::pair<std::string, size_t>>& files,
    bool anonymous = false) {
  // Puts the folder under tier "0" of `dir`. A name such as "../2/42-fast" places it under tier
  // "2" instead, as TheDueTest does. Files are written in the given order, each filled with `size`
  // bytes of 'x'.
  const std::string folder = dir + "/0/" + name;
  platform::FileManager::defaultManager().createDirectoryAtPath(folder, true);
  TLYLogContext context;
  context.set_log_source(static_cast<log_sources::LogSource>(source));
  if (anonymous) context.set_is_anonymous(true);
  platform::WriteDataToFileAtomically(folder + "/context",
                                      context.SerializeAsString(), 0600);
  for (const auto& [file, size] : files) {
    platform::WriteDataToFileAtomically(folder + "/" + file,
                                        std::string(size, 'x'), 0600);
  }
  return folder;
}

void SetModified(const std::string& path, absl::Time time) {
  // Sets both the access and modification times to `time`. With flag 0, utimensat follows symbolic
  // links.
  const timespec times[2] = {absl::ToTimespec(time), absl::ToTimespec(time)};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(TLYTallylineUploaderTest, EmptyLogFilesAreRemovedAndNeverSent) {
  // What a failed first write leaves: finished files of no bytes, here a
  // batch group of their own beside a group with an event.
  for (const bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "batch" : "single");
    logs_ = batch ? "logs-batch" : "logs-single";
    auto started = FakeLogEndpoint::Start();
    ASSERT_TRUE(started.ok());
    endpoint_ = std::move(*started);
    CommitFlags({TallylineFlagsStore::Bool("batch_upload_v2", batch)});
    // An anonymous group holding only two zero-byte files, next to a normal group for source 43.
    const std::string empty = ContextFolder(
        Dir(), "42-a", 42, {{"a", 0}, {"b", 0}}, /*anonymous=*/true);
    Log(43, 7);
    auto uploader = Uploader();
    PassWithoutError(*uploader);
    std::vector<vt_testing::RecordedLogRequest> requests =
        endpoint_->requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].log_requests.size(), 1u);
    EXPECT_EQ(requests[0].log_requests[0].log_source(), 43);
    // The empty files are gone but the folder's context file stays.
    EXPECT_EQ(FilesBySource()[42], 0);
    EXPECT_TRUE(platform::FileManager::defaultManager().fileExistsAtPath(
        empty + "/context"));
  }
}

TEST_F(TLYTallylineUploaderTest,
       TheStorageCapDeletesOldestFirstButNeverMetaFiles) {
  // The cap is 25 bytes against 30 bytes written: meta a, then b and c of source 42. Deleting b,
  // the oldest non-meta file, brings the total down to 20, so c stays.
  CommitFlags({TallylineFlagsStore::Int("max_storage_size_bytes", 25)});
  ContextFolder(Dir(), "103-a", 103, {{"a", 10}});
  const std::string logs =
      ContextFolder(Dir(), "42-a", 42, {{"b", 10}, {"c", 10}});
  auto uploader = Uploader();
  uploader->queue()->Sync([&] { uploader->cleanupOldLogFiles(); });
  const platform::FileManager& files = platform::FileManager::defaultManager();
  EXPECT_TRUE(files.fileExistsAtPath(Dir() + "/0/103-a/a"));
  EXPECT_FALSE(files.fileExistsAtPath(logs + "/b"));
  EXPECT_TRUE(files.fileExistsAtPath(logs + "/c"));

  // Only meta files above the cap: nothing more goes.
  CommitFlags({TallylineFlagsStore::Int("max_storage_size_bytes", 1)});
  files.removeItemAtPath(logs);
  auto second = Uploader();
  second->queue()->Sync([&] { second->cleanupOldLogFiles(); });
  EXPECT_TRUE(files.fileExistsAtPath(Dir() + "/0/103-a/a"));
}

TEST_F(TLYTallylineUploaderTest, EmptyFoldersGoAfterFourteenDays) {
  const absl::Time now =
      absl::FromUnixMillis(clock_->currentTimeMilliseconds());
  const std::string old_empty = ContextFolder(Dir(), "42-old", 42, {});
  const std::string young_empty = ContextFolder(Dir(), "43-young", 43, {});
  const std::string old_full = ContextFolder(Dir(), "44-full", 44, {{"f", 3}});
  // Times are set after ContextFolder because writing the files inside a folder updates its
  // modification time. With 15 days old, 13 days old and 15 days old but holding a file, only the
  // first folder goes.
  SetModified(old_empty, now - absl::Hours(24 * 15));
  SetModified(young_empty, now - absl::Hours(24 * 13));
  SetModified(old_full, now - absl::Hours(24 * 15));
  auto uploader = Uploader();
  uploader->queue()->Sync([&] { uploader->cleanupEmptyDirectories(); });
  const platform::FileManager& files = platform::FileManager::defaultManager();
  EXPECT_FALSE(files.fileExistsAtPath(old_empty));
  EXPECT_TRUE(files.fileExistsAtPath(young_empty));
  EXPECT_TRUE(files.fileExistsAtPath(old_full));
}

TEST_F(TLYTallylineUploaderTest, APassRefreshesTheFlagPackageThroughTheStore) {
  Log(42, 1);
  auto uploader = Uploader();
  EXPECT_TRUE(Pass(*uploader).ran);
  // The flag store's sync endpoint receiving a request shows that the pass asked for a refresh.
  EXPECT_TRUE(flags_store_.syncEndpoint()->WaitForRequests(1));
}

TEST_F(TLYTallylineUploaderTest, OnlyMetaFilesAreNotWorthAnUpload) {
  // A folder holding only a meta file yields nothing to upload.
  ContextFolder(Dir(), "103-a", 103, {{"a", 4}});
  auto uploader = Uploader();
  std::vector<std::shared_ptr<const TLYLogFile>> gathered;
  uploader->queue()->Sync([&] { gathered = uploader->logFiles(); });
  EXPECT_TRUE(gathered.empty());
  ContextFolder(Dir(), "42-a", 42, {{"b", 4}, {"c.tmp", 4}});
  uploader->queue()->Sync([&] { gathered = uploader->logFiles(); });
  // The young temporary file is still being written.
  EXPECT_EQ(gathered.size(), 2u);
}

TEST_F(TLYTallylineUploaderTest, ASecondStartJoinsTheRunningPass) {
  Log(42, 1);
  auto uploader = Uploader();
  endpoint_->server().HoldReplies();
  std::promise<PassResult> first, second;
  // The first start sends one request, which the server holds.
  uploader->uploadWithCompletionHandler(
      [&](bool ran, platform::ErrorPtr error) {
        first.set_value({ran, error});
      });
  ASSERT_TRUE(endpoint_->server().WaitForHeldReplies(1));
  // A second start while that request is held joins the running pass instead of starting another.
  // Both handlers report a run, and only one request is recorded.
  uploader->uploadWithCompletionHandler(
      [&](bool ran, platform::ErrorPtr error) {
        second.set_value({ran, error});
      });
  uploader->queue()->Sync([] {});
  endpoint_->server().ReleaseReplies();
  EXPECT_TRUE(first.get_future().get().ran);
  EXPECT_TRUE(second.get_future().get().ran);
  EXPECT_EQ(endpoint_->requests().size(), 1u);
}

TEST_F(TLYTallylineUploaderTest,
       ASecondLiveUploaderIsReportedOncePerConstruction) {
  // Capture starts after the first uploader is built, so only the second construction's line is
  // counted.
  auto first = Uploader();
  auto capture = std::make_shared<platform::logger::CapturingLogger>();
  platform::logger::ScopedSharedLogger scoped(capture);
  auto second = Uploader();
  int lines = 0;
  for (const auto& call : capture->calls()) {
    if (absl::StartsWith(call.text,
                         "Multiple instances of TLYTallylineUploader"))
      ++lines;
  }
  EXPECT_EQ(lines, 1);
}

TEST_F(TLYTallylineUploaderTest, EligibilityOfTemporaryAndOldFiles) {
  const std::string folder =
      ContextFolder(Dir(), "42-a", 42, {{"young.tmp", 1}, {"log", 1}});
  auto uploader = Uploader();
  // creationTimeMilliseconds reads the file on disk; the empty context is enough for that.
  const int64_t born = TLYLogFile::initWithContext({}, folder + "/log")
                           ->creationTimeMilliseconds();
  auto eligible = [&](const std::string& name) {
    bool result = false;
    uploader->queue()->Sync([&] {
      result = uploader->logFileIfEligibleForUpload(folder + "/" + name,
                                                    std::nullopt) != nullptr;
    });
    return result;
  };
  EXPECT_FALSE(eligible("context"));
  // With 19 minutes the .tmp file is too young and with 21 minutes it is eligible, so the
  // threshold lies between the two.
  clock_->SetCurrentTimeMilliseconds(born + 19 * 60000);
  EXPECT_FALSE(eligible("young.tmp"));
  clock_->SetCurrentTimeMilliseconds(born + 21 * 60000);
  EXPECT_TRUE(eligible("young.tmp"));
  EXPECT_TRUE(eligible("log"));
  // Past the seven-day cut-off a file is deleted when looked at; with the
  // cut-off at 0 nothing is deleted for age.
  clock_->SetCurrentTimeMilliseconds(born + 604800000 + 1000);
  CommitFlags(
      {TallylineFlagsStore::Int("log_file_age_cutoff_milliseconds", 0)});
  // A new uploader is needed because the one above keeps the flags it was built with.
  auto keeping = Uploader();
  // With the cut-off at 0 the old file is eligible. This check comes first because the original
  // uploader's check deletes the file.
  keeping->queue()->Sync([&] {
    EXPECT_NE(
        keeping->logFileIfEligibleForUpload(folder + "/log", std::nullopt),
        nullptr);
  });
  EXPECT_TRUE(eligible("log") == false);
  EXPECT_FALSE(platform::FileManager::defaultManager().fileExistsAtPath(
      folder + "/log"));
}

class RejectSource43 : public TLYLogRequestFilter {
 public:
  // Rejects source 43 by returning nothing and renames every other request.
  std::optional<CADPLogRequest> filterLogRequest(
      const CADPLogRequest& request) override {
    if (request.log_source() == 43) return std::nullopt;
    CADPLogRequest changed = request;
    changed.set_log_source_name("filtered");
    return changed;
  }
};

TEST_F(TLYTallylineUploaderTest, TheFilterChangesOrRejectsRequests) {
  CommitFlags({TallylineFlagsStore::Bool("batch_upload_v2", false)});
  Log(42, 1);
  Log(43, 2);
  auto uploader = Uploader(nullptr, std::make_shared<RejectSource43>());
  EXPECT_TRUE(Pass(*uploader).ran);
  std::vector<vt_testing::RecordedLogRequest> requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].log_requests.at(0).log_source_name(), "filtered");
  // Rejected files are deleted rather than kept for retry.
  EXPECT_EQ(FilesBySource()[43], 0);  // rejected files are deleted
  EXPECT_EQ(FilesBySource()[42], 0);
}

class SecretAuthorization : public platform::SessionFetcherAuthorizer {
 public:
  std::optional<std::vector<std::pair<std::string, std::string>>>
  authorizationHeadersForRequest(const platform::MutableUrlRequest&) override {
    return std::vector<std::pair<std::string, std::string>>{
        {"Authorization", "Bearer secret-token-value"}};
  }
};

class SecretAuthorizer : public TLYTallylineAuthorizer {
 public:
  std::shared_ptr<platform::SessionFetcherAuthorizer>
  authorizationForObfuscatedAmbrelID(const std::string&) override {
    return std::make_shared<SecretAuthorization>();
  }
};

std::shared_ptr<platform::SessionFetcherAuthorizer>
LateAuthorizer::authorizationForObfuscatedAmbrelID(const std::string&) {
  if (asked++ == 0) {
    first();
    return nullptr;
  }
  return std::make_shared<SecretAuthorization>();
}

TEST_F(TLYTallylineUploaderTest,
       AccountsAreSignedAndNoLineShowsTheCredentials) {
  auto capture = std::make_shared<platform::logger::CapturingLogger>();
  platform::logger::ScopedSharedLogger scoped(capture);
  TLYTallylineLogger::Ref logger = Logger(42, "account");
  logger->log(logger->newEvent());
  TLYLogWriter::sharedInstance()->flush();
  // A 500 answer that also sets a cookie, so an error description and log lines get written for
  // this request.
  endpoint_->Script(
      LogAnswer::Status(500).WithCookies({"NID=cookie-value; Path=/"}));
  auto uploader = Uploader(std::make_shared<SecretAuthorizer>());
  PassResult result = Pass(*uploader);
  EXPECT_TRUE(result.ran);
  ASSERT_NE(result.error, nullptr);
  std::vector<vt_testing::RecordedLogRequest> requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization, "Bearer secret-token-value");
  // No captured line may contain the bearer token or the cookie value, and neither may the error's
  // description.
  for (const std::string& text : capture->texts()) {
    EXPECT_THAT(text,
                ::testing::Not(::testing::HasSubstr("secret-token-value")));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("cookie-value")));
  }
  EXPECT_THAT(result.error->description(),
              ::testing::Not(::testing::HasSubstr("secret-token-value")));
}

TEST_F(TLYTallylineUploaderTest, TheDueTest) {
  const int64_t now = clock_->currentTimeMilliseconds();
  // 900000 ms is a 15-minute period.
  const int64_t period = 900000;
  // Overwrites the whole state file with just these two times.
  auto write_state = [&](int64_t last_default, int64_t next) {
    TLYUploaderState state;
    state.set_last_default_upload_time_milliseconds(last_default);
    state.set_next_upload_time_milliseconds(next);
    ASSERT_TRUE(TLYTallylineFileUtility::ensureLogDirectory(Dir()));
    ASSERT_EQ(
        platform::WriteDataToFileAtomically(
            TLYTallylineFileUtility::uploaderStateFileInLogDirectory(Dir()),
            state.SerializeAsString(), 0600),
        nullptr);
  };
  auto uploader = Uploader();
  auto due = [&] {
    bool result = false;
    uploader->queue()->Sync([&] { result = uploader->canUploadNow(period); });
    return result;
  };
  // The last default upload was a day ago, but the endpoint's next time is still a second away, so
  // the pass is not due.
  write_state(now - 86400000, now + 1000);  // the endpoint's wait holds
  EXPECT_FALSE(due());
  write_state(now - 86400000, 0);
  EXPECT_TRUE(due());
  // Five minutes is under the 15-minute period, so the pass is not due, until a file exists under
  // tier 2.
  write_state(now - 300000, 0);  // five minutes ago, no fast file
  EXPECT_FALSE(due());
  // The folder resolves to Dir() + "/2/42-fast".
  ContextFolder(Dir(), "../2/42-fast", 42, {{"f", 3}});
  EXPECT_TRUE(due());

  // Collect-for-debug makes every pass due, and ends once the window closes.
  write_state(now - 86400000, now + 3600000);
  TLYUploaderState state =
      TLYTallylineFileUtility::uploaderStateInLogDirectory(Dir());
  // Adds a 60-second collect-for-debug window to a state whose endpoint wait runs for another
  // hour.
  state.set_collect_for_debug_expiry_time_milliseconds(now + 60000);
  platform::WriteDataToFileAtomically(
      TLYTallylineFileUtility::uploaderStateFileInLogDirectory(Dir()),
      state.SerializeAsString(), 0600);
  uploader->queue()->Sync([&] { uploader->checkCollectForDebug(); });
  EXPECT_TRUE(uploader->collectForDebugEnabled());
  EXPECT_TRUE(due());
  // At exactly the expiry, collect-for-debug switches off and the hour's wait applies again.
  clock_->SetCurrentTimeMilliseconds(now + 60000);
  uploader->queue()->Sync([&] { uploader->checkCollectForDebug(); });
  EXPECT_FALSE(uploader->collectForDebugEnabled());
  EXPECT_FALSE(due());
}

// The identifier store's switch is process-wide: on for these tests only,
// over a store folder of the test's own.
class TLYTallylineUploaderCookieTest : public TLYTallylineUploaderTest {
 protected:
  // The process-wide store is torn down and pointed at this test's folder before the base SetUp.
  // TearDown undoes both after the base TearDown, so later tests see the default.
  void SetUp() override {
    VSPPseudonymousIDStore::deallocateForTest();
    VSPPseudonymousIDStore::setDefaultDirectory(dir_.Child("ids"));
    VSPPseudonymousIDStore::enable();
    TLYTallylineUploaderTest::SetUp();
  }
  void TearDown() override {
    TLYTallylineUploaderTest::TearDown();
    VSPPseudonymousIDStore::deallocateForTest();
    VSPPseudonymousIDStore::setDefaultDirectory(std::nullopt);
  }
};

TEST_F(TLYTallylineUploaderCookieTest,
       RequestsCarryTheIdentifierAndRepliesReplaceIt) {
  CommitFlags({TallylineFlagsStore::Bool("batch_upload_v2", false)});
  // The fixture's store now holds "first-id" as its current identifier.
  ids_->setPseudonymousID("first-id");
  ASSERT_EQ(ids_->pseudonymousID(), "first-id");
  Log(42, 1);
  Log(44, 2, /*anonymous=*/true);
  // Single mode sends source 44 (anonymous) first: its reply's cookie is
  // ignored. Of the fields of the second reply the last one wins.
  endpoint_->Script(LogAnswer::Ok().WithCookies({"NID=anonymous-id; Path=/"}));
  endpoint_->Script(LogAnswer::Ok().WithCookies(
      {"NID=second-id; Path=/", "NID=third-id; Path=/"}));
  auto uploader = Uploader();
  ASSERT_TRUE(Pass(*uploader).ran);
  std::vector<vt_testing::RecordedLogRequest> requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[0].log_requests.at(0).log_source(), 44);
  // The anonymous request carries neither the cookie header nor the identifier field.
  EXPECT_EQ(requests[0].cookie, std::nullopt);
  EXPECT_FALSE(requests[0].log_requests[0].has_kavrel_cookie());
  ASSERT_EQ(requests[1].log_requests.at(0).log_source(), 42);
  // The account request carries the identifier both as a cookie and in the request field.
  EXPECT_EQ(requests[1].cookie, "NID=first-id");
  EXPECT_EQ(requests[1].log_requests[0].kavrel_cookie(), "first-id");
  EXPECT_EQ(ids_->pseudonymousID(), "third-id");

  // The next pass (source 42 and the first pass's meta events) sends the
  // identifier the endpoint set.
  Log(42, 3);
  // An hour later the next pass is due; every request it sends carries the identifier from the
  // last Set-Cookie.
  clock_->Advance(absl::Hours(1));
  ASSERT_TRUE(Pass(*uploader).ran);
  requests = endpoint_->requests();
  ASSERT_GT(requests.size(), 2u);
  for (size_t i = 2; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].cookie, "NID=third-id") << i;
  }
  EXPECT_THAT(ReceivedTimes(42), ::testing::ElementsAre(1, 3));
}

// A response that sets the tier of source 42, in the service's numbering.
LogResponse TiersResponse(int64_t fingerprint, int wire_tier) {
  // Tier 3 in the service's numbering is the value the writer files under the local folder "2", as
  // the tiers test shows.
  LogResponse response;
  auto* tiers = response.mutable_qos_tier();
  tiers->set_qos_tier_fingerprint(fingerprint);
  auto* tier = tiers->add_qos_tier_configuration();
  tier->set_log_source(static_cast<log_sources::LogSource>(42));
  tier->set_qos_tier(
      static_cast<log_collection::QosTierConfiguration::QosTier>(wire_tier));
  return response;
}

TEST_F(TLYTallylineUploaderTest,
       TheWriterReadsTheTiersAgainOnlyWhenTheyChange) {
  // With no tiers in the state, the first event goes to tier 0.
  Log(42, 1);  // the writer has read the state (none yet): no override
  EXPECT_EQ(FilesIn("0", 42), 1);
  endpoint_->Script(LogAnswer::Response(TiersResponse(7, 3)));
  auto uploader = Uploader();
  ASSERT_TRUE(Pass(*uploader).ran);
  Log(42, 2);
  // After the pass stores fingerprint 7 with tier 3, the next event lands under tier "2".
  EXPECT_EQ(FilesIn("2", 42), 1) << "new tiers: fast if radio awake";
  EXPECT_EQ(FilesIn("0", 42), 0);

  // The state's tiers change behind the writer's back; the endpoint repeats
  // the fingerprint, so the writer keeps what it read.
  TLYUploaderState state =
      TLYTallylineFileUtility::uploaderStateInLogDirectory(Dir());
  state.mutable_qos_tier()->mutable_qos_tier_configuration(0)->set_qos_tier(
      log_collection::QosTierConfiguration::DEFAULT);
  ASSERT_EQ(platform::WriteDataToFileAtomically(
                TLYTallylineFileUtility::uploaderStateFileInLogDirectory(Dir()),
                state.SerializeAsString(), 0600),
            nullptr);
  // The endpoint repeats fingerprint 7. The writer does not read the edited state, so source 42
  // stays in tier "2".
  clock_->Advance(absl::Hours(1));
  endpoint_->Script(LogAnswer::Response(TiersResponse(7, 3)));
  ASSERT_TRUE(Pass(*uploader).ran);
  Log(42, 3);
  EXPECT_EQ(FilesIn("2", 42), 1);
  EXPECT_EQ(FilesIn("0", 42), 0);

  // A new fingerprint: the writer reads the state again.
  clock_->Advance(absl::Hours(1));
  // Fingerprint 8 with tier 0 makes the writer read the state again, and new events go back to
  // tier "0".
  endpoint_->Script(LogAnswer::Response(TiersResponse(8, 0)));
  ASSERT_TRUE(Pass(*uploader).ran);
  Log(42, 4);
  EXPECT_EQ(FilesIn("0", 42), 1);
  EXPECT_EQ(FilesIn("2", 42), 0);
  // Event 4 is still on disk; only the first three were sent.
  EXPECT_EQ(ReceivedTimes(42), (std::set<int64_t>{1, 2, 3}));
}

TEST_F(TLYTallylineUploaderTest, TheRefreshRunsAtMostOnceInTwoHours) {
  // Records each registration and sync the uploader asks of the flag service.
  vt_testing::TrackingBrindle& tracked = *flags_store_.tracked();
  Log(42, 1);
  auto uploader = Uploader();
  ASSERT_TRUE(Pass(*uploader).ran);
  tracked.WaitForCallbacks();
  std::vector<vt_testing::TrackingBrindle::Registration> registrations =
      tracked.registrations();
  // One registration for the Tallyline package at version 2 covering source 103, followed by one
  // sync.
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].package,
            TLYTallylineBrindleConfiguration::brindlePackageName());
  EXPECT_EQ(registrations[0].version, 2);
  EXPECT_THAT(registrations[0].log_sources, ::testing::ElementsAre(103));
  EXPECT_EQ(tracked.syncs(), 1);

  // One millisecond short of two hours: neither a new registration nor a sync.
  clock_->Advance(absl::Hours(2) - absl::Milliseconds(1));
  Pass(*uploader);
  tracked.WaitForCallbacks();
  EXPECT_EQ(tracked.registrations().size(), 1u);
  EXPECT_EQ(tracked.syncs(), 1);

  // At exactly two hours, the registration and sync run again.
  clock_->Advance(absl::Milliseconds(1));
  Pass(*uploader);
  tracked.WaitForCallbacks();
  EXPECT_EQ(tracked.registrations().size(), 2u);
  EXPECT_EQ(tracked.syncs(), 2);
}

TEST_F(TLYTallylineUploaderTest,
       AFailedRegistrationSyncsNothingAndThePassGoesOn) {
  auto capture = std::make_shared<platform::logger::CapturingLogger>();
  platform::logger::ScopedSharedLogger scoped(capture);
  vt_testing::TrackingBrindle& tracked = *flags_store_.tracked();
  // Every registration now fails with this error.
  tracked.FailRegistrations(platform::Error::Create("com.vantor.brindle", -9));
  Log(42, 1);
  auto uploader = Uploader();
  ASSERT_TRUE(Pass(*uploader).ran);
  tracked.WaitForCallbacks();
  // The registration was tried once, no sync followed, and the events were still sent.
  EXPECT_EQ(tracked.registrations().size(), 1u);
  EXPECT_EQ(tracked.syncs(), 0);
  EXPECT_THAT(ReceivedTimes(42), ::testing::ElementsAre(1));
  EXPECT_THAT(
      capture->texts(),
      ::testing::Contains(::testing::HasSubstr(
          "Error registering to brindle for package " +
          TLYTallylineBrindleConfiguration::brindlePackageName() + ": ")));
}

}  // namespace
