/*
 * Tests the internal syncer against a scripted fake endpoint, using temporary store roots and a
 * fake clock fixed at kNow. One table checks which fetch reason each kind of stored state gives.
 * One test checks the exact request sent for own packages and the snapshot and metadata it writes,
 * and another checks that failed fetches leave the stored time alone while an unparseable answer
 * stamps it.
 */
#include "Shared/Metrics/Brindle/Classes/BRDInternalQuaverSyncer.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDSyncSettings.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/virtual_clock.h"
#include "testing/await_future.h"
#include "testing/brindle/brindle_store_writer.h"
#include "testing/brindle/fake_sync_endpoint.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/brindle/sync_run.h"
#include "testing/clientlog/fake_clock.h"

namespace {

using experiments::brindle::logging::QuaverSingleSync;
using experiments::quaver::FetchReason;
using ::testing::ElementsAre;
using vt_testing::BrindleStoreWriter;
using vt_testing::SyncAnswer;

// kNow is in seconds, and SetUp multiplies it by 1000 for the millisecond clock.
constexpr int64_t kNow = 1800000000;

using Outcome = vt_testing::SyncOutcome;

class InternalQuaverSyncerTest : public ::testing::Test,
                                 protected vt_testing::FakeSyncEndpointHarness {
 protected:
  // Must run before Syncer(), because the syncer copies the endpoint URL when it is created.
  void SetUp() override {
    VSPPseudonymousIDStore::setDefaultDirectory(roots_.temp().Child("pid"));
    BRDSyncSettings::setServerBaseURL("https://sync.example.test");
    clock_->SetCurrentTimeMilliseconds(kNow * 1000);
  }
  // Resets the process-wide settings so later tests start without them.
  void TearDown() override {
    BRDSyncSettings::setServerBaseURL(std::nullopt);
    VSPPseudonymousIDStore::setDefaultDirectory(std::nullopt);
  }

  // Each call builds a fresh syncer that shares the fixture's clock, queue and fetch service.
  std::shared_ptr<BRDInternalQuaverSyncer> Syncer() {
    return BRDInternalQuaverSyncer::initWithOverrideServerURL(
        std::nullopt, false, clock_, std::make_shared<VSPPseudonymousIDStore>(),
        false, queue_, service_);
  }

  Outcome Run() {
    // The flush step runs an empty block synchronously on queue_, which waits for work queued
    // ahead of it.
    return vt_testing::RunSyncOnce(*Syncer(), [this] { queue_->Sync([] {}); });
  }

  // Own() with a suffix still counts as a library package. The request test expects both Own() and
  // Own("x") to be sent.
  static std::string Own(const std::string& suffix = "") {
    return BRDBrindleUtil::brd_brindlePackageName() + suffix;
  }
  // Registers the package at kNow, with version code 1 unless told otherwise.
  static void Register(const std::string& package, int64_t version = 1) {
    BrindleStoreWriter::WriteRegistration(BrindleStoreWriter::Registration(
        package, version, "com.example.app", kNow));
  }
  // For example, an ago of 14401 stores kNow - 14401 as the logged-out sync time, and every listed
  // package is recorded with version code 1.
  static EBISyncMetadata SyncedAgo(int64_t ago,
                                   const std::vector<std::string>& packages) {
    EBISyncMetadata metadata;
    metadata.set_logged_out_sync_time_seconds(kNow - ago);
    for (const std::string& package : packages) {
      EXQScope* scope = metadata.add_synced_scope();
      scope->set_config_package(package);
      scope->set_version_code(1);
    }
    return metadata;
  }

  vt_testing::ScopedBrindleRoots roots_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::shared_ptr<platform::Queue> queue_ =
      platform::SerialQueue::Create("work");
};

TEST_F(InternalQuaverSyncerTest, FetchReasonIsNewApplicationPeriodicOrNone) {
  struct Case {
    std::string name;
    std::function<void()> setUp;
    EXQFetchReason_Type expected;
  };
  // The last argument of WriteSyncMetadata selects the internal file (true) or the main syncer's
  // (false). A sync 10 s ago is not due, while 14401 s ago or a time in the future is periodic.
  // Version code 9 against a recorded 1 still counts as synced.
  const Case cases[] = {
      {"own package never synced", [] { Register(Own()); },
       FetchReason::NEW_APPLICATION},
      {"only other packages",
       [] {
         Register("com.example.other");
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(10, {}), true);
       },
       FetchReason::UNSPECIFIED},
      {"a new version code of a synced package",
       [] {
         Register(Own(), 9);
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(10, {Own()}), true);
       },
       FetchReason::UNSPECIFIED},
      {"the main syncer's metadata does not count",
       [] {
         Register(Own());
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(10, {Own()}), false);
       },
       FetchReason::NEW_APPLICATION},
      {"14401 s ago",
       [] {
         Register(Own());
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(14401, {Own()}), true);
       },
       FetchReason::PERIODIC},
      {"in the future",
       [] {
         Register(Own());
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(-1, {Own()}), true);
       },
       FetchReason::PERIODIC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store roots, so files from earlier cases do not leak into it.
    vt_testing::ScopedBrindleRoots roots;
    c.setUp();
    EXPECT_EQ(Syncer()->fetchReason(nullptr), c.expected);
  }
}

TEST_F(InternalQuaverSyncerTest,
       RequestsOwnPackagesLoggedOutWithoutAuthorization) {
  // Version 2 with runtime properties, so the request must carry "runtime" rather than any
  // registered properties.
  auto registration =
      BrindleStoreWriter::Registration(Own(), 2, "com.example.app", kNow);
  registration.set_quaver_info("info");
  registration.set_runtime_application_properties("runtime");
  BrindleStoreWriter::WriteRegistration(registration);
  Register(Own("x"));
  Register("com.example.other");
  // The stored snapshot holds a partition tag and a tokens tag, which the request must not
  // forward.
  EBIConfigurationSnapshot stored;
  auto* partition = stored.mutable_quaver_response()->add_param_partition();
  partition->mutable_param_partition_tag()->set_id(1);
  stored.mutable_quaver_response()->set_tokens_tag("tag");
  BrindleStoreWriter::WriteUncommitted(Own(), "", stored);

  EXQExperimentsAndConfigsResponse response;
  response.set_server_configuration_version(7);
  EXQScope* answered = response.add_application_response()->mutable_scope();
  answered->set_config_package(Own());
  answered->set_version_code(2);
  endpoint_->Script(SyncAnswer::Response(response));

  Outcome outcome = Run();
  EXPECT_TRUE(outcome.attempted);
  EXPECT_FALSE(outcome.aborted);
  EXPECT_EQ(outcome.error, nullptr);
  EXPECT_EQ(outcome.task, nullptr);
  // Only one single sync is recorded per run.
  ASSERT_EQ(outcome.info->single_sync_size(), 1);
  EXPECT_FALSE(outcome.info->has_client_type());

  const std::vector<vt_testing::RecordedSyncRequest> sent =
      endpoint_->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].comment, "QuaverInternalSync");
  EXPECT_EQ(sent[0].Header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].Header("Content-Encoding"), "gzip");
  const auto& request = *sent[0].request;
  EXPECT_EQ(request.client_type(), 66);
  EXPECT_EQ(request.fetch_reason(), FetchReason::NEW_APPLICATION);
  // The logged-out account sends a user_id of 0.
  EXPECT_EQ(request.client_properties().user_id(), 0);
  EXPECT_FALSE(request.client_properties().is_maybe_vantorer_corvane());
  // Own() and Own("x") are requested. The other package is filtered out.
  ASSERT_EQ(request.application_request_size(), 2);
  for (const auto& app : request.application_request()) {
    EXPECT_FALSE(app.scope().has_device_account());
    EXPECT_EQ(app.param_partition_tag_size(), 0);
    EXPECT_FALSE(app.has_tokens_tag());
    EXPECT_FALSE(app.has_registration_info());
  }
  EXPECT_EQ(request.application_request(0).application_properties(), "runtime");

  std::optional<EBIConfigurationSnapshot> written =
      BrindleStoreWriter::ReadUncommitted(Own(), "");
  ASSERT_TRUE(written.has_value());
  // The answered version 7 reaches the uncommitted snapshot of Own().
  EXPECT_EQ(written->server_configuration_version(), 7);
  std::optional<EBISyncMetadata> metadata =
      BrindleStoreWriter::ReadSyncMetadata(true);
  ASSERT_TRUE(metadata.has_value());
  // The metadata is stamped with kNow and records both requested scopes, while the main syncer's
  // file is never created.
  EXPECT_EQ(metadata->logged_out_sync_time_seconds(), kNow);
  EXPECT_EQ(metadata->synced_scope_size(), 2);
  EXPECT_FALSE(metadata->has_full_sync_time_seconds());
  EXPECT_FALSE(metadata->has_corrupt_flag_state());
  EXPECT_EQ(BrindleStoreWriter::ReadSyncMetadata(false), std::nullopt);
}

TEST_F(InternalQuaverSyncerTest,
       AFailedFetchLeavesTheMetadataForTheNextAttempt) {
  struct Case {
    std::string name;
    SyncAnswer answer;
    bool aborted;
    QuaverSingleSync::SingleSyncErrorType type;
  };
  // Each failure names the error type recorded for it. Only the unparseable answer counts as an
  // unaborted run.
  const Case cases[] = {
      {"not connected", SyncAnswer::NotConnected(), true,
       QuaverSingleSync::NETWORK},
      {"status 500", SyncAnswer::Status(500), true,
       QuaverSingleSync::UNKNOWN_ERROR},
      {"bad URL", SyncAnswer::BadUrl(), true, QuaverSingleSync::URL_INVALID},
      {"timed out", SyncAnswer::Never(), true, QuaverSingleSync::UNKNOWN_ERROR},
      // An answer that came but does not parse is a finished run.
      {"does not parse", SyncAnswer::Bytes("\xff"), false,
       QuaverSingleSync::UNKNOWN_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt_testing::ScopedBrindleRoots roots;
    Register(Own());
    // Synced before, and due again by the poll interval.
    BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(14401, {Own()}), true);
    endpoint_->Script(c.answer);
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();
    // Called directly rather than through Run, so the fetch clock can be advanced while the
    // request is pending.
    Syncer()->syncWithCallback(
        [promise](bool attempted, platform::ErrorPtr error, bool aborted,
                  std::shared_ptr<BRDQuaverSyncInfo> info,
                  std::shared_ptr<BRDPeriodicTaskInfo> task) {
          promise->set_value({attempted, error, aborted, info, task});
        });
    // The timed-out case, whose answer never comes, relies on this advance to end its fetch.
    fetchClock_.Advance(absl::Seconds(60));
    Outcome outcome =
        vt_testing::AwaitOrFail(future, "the run never called back");
    // Flushes the work queue before the stored state is inspected.
    queue_->Sync([] {});
    EXPECT_TRUE(outcome.attempted);
    EXPECT_EQ(outcome.aborted, c.aborted);
    // Every case reports an error, whether or not it aborted.
    EXPECT_NE(outcome.error, nullptr);
    ASSERT_NE(outcome.info, nullptr);
    EXPECT_EQ(outcome.info->single_sync(0).single_sync_error_type(), c.type);
    std::optional<EBISyncMetadata> metadata =
        BrindleStoreWriter::ReadSyncMetadata(true);
    ASSERT_TRUE(metadata.has_value());
    // An aborted run keeps the old time of kNow - 14401, while an unaborted one stamps kNow.
    EXPECT_EQ(metadata->logged_out_sync_time_seconds(),
              c.aborted ? kNow - 14401 : kNow);
    // A failed fetch is no finished run: the next attempt still finds the
    // package due, rather than four hours later.
    EXPECT_EQ(Syncer()->fetchReason(nullptr),
              c.aborted ? FetchReason::PERIODIC : FetchReason::UNSPECIFIED);
  }
}

}  // namespace
