/*
 * Tests BRDQuaverSyncer end to end against a fake sync endpoint, fake accounts, a fake clock and a
 * store seeded on disk through BrindleStoreWriter under scoped roots. The fixture builds each
 * syncer from shared queues, flags and a pseudonymous id store, and Run drives one sync, draining
 * the work queue and then the fetch queue. Cases cover the choice of fetch reason, request shape
 * and headers, account prioritisation, throttling, pushes, corruption, response merging and
 * writing, metadata updates, and the failure, lock-loss and timeout paths. TearDown checks that
 * none of the test secrets reaches any captured log line.
 */
#include "Shared/Metrics/Brindle/Classes/BRDQuaverSyncer.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleBuildData.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleSyncAfterConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDSyncSettings.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDBreakableLock.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDResponseWriter.h"
#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_data.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/await_future.h"
#include "testing/brindle/brindle_store_writer.h"
#include "testing/brindle/fake_accounts.h"
#include "testing/brindle/fake_internal_flags.h"
#include "testing/brindle/fake_sync_endpoint.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/brindle/sync_run.h"
#include "testing/clientlog/fake_clock.h"

namespace {

using experiments::brindle::logging::QuaverSingleSync;
using experiments::quaver::ExperimentsAndConfigsRequest;
using experiments::quaver::FetchReason;
using experiments::quaver::ParamPartition;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using vt_testing::BrindleStoreWriter;
using vt_testing::FakeBrindleAccount;
using vt_testing::SyncAnswer;

// Each value is distinct so that TearDown can scan every captured log line for each one
// separately.
constexpr char kTokenA[] = "tokA-secret";
constexpr char kTokenB[] = "tokB-secret";
constexpr char kDogfood[] = "dogfood-secret";
constexpr char kCookie[] = "cookie-secret";

using Outcome = vt_testing::SyncOutcome;

// An empty index leaves the device account unset. -1 marks the logged-out account, and 0, 1 and so
// on mark signed-in accounts in the order their tokens are sent.
EXQScope Scope(const std::string& package, int64_t version,
               std::optional<int32_t> index) {
  EXQScope scope;
  scope.set_config_package(package);
  scope.set_version_code(version);
  if (index.has_value())
    scope.mutable_device_account()->set_auth_token_index(*index);
  return scope;
}

// Each partition carries the tag "tag<id>" and a single int parameter. The default update type is
// REPLACE, so mergeResponse keeps or overwrites it.
ParamPartition Partition(
    int64_t id, const std::string& name, int64_t value,
    ParamPartition::UpdateType type = ParamPartition::REPLACE) {
  ParamPartition partition;
  partition.mutable_param_partition_tag()->set_id(id);
  partition.mutable_param_partition_tag()->set_tag("tag" + std::to_string(id));
  partition.set_update_type(type);
  auto* param = partition.add_param();
  param->set_name(name);
  param->set_int_value(value);
  param->set_value_type(experiments::quaver::Param::INT_VALUE);
  return partition;
}

class QuaverSyncerTest : public ::testing::Test,
                         protected vt_testing::FakeSyncEndpointHarness {
 protected:
  void SetUp() override {
    VSPPseudonymousIDStore::setDefaultDirectory(roots_.temp().Child("pid"));
    BRDSyncSettings::setServerBaseURL("https://sync.example.test");
    BRDSyncSettings::setEmployeeAccountDomain("staff.example.test");
    // The clock sits 250 ms past kNow, yet the tests expect second timestamps equal to kNow, so
    // the fraction is dropped whenever seconds are taken.
    clock_->SetCurrentTimeMilliseconds(kNow * 1000 + 250);
    // Fetch callbacks land on fetchQueue_, which Run drains after the work queue.
    service_->setCallbackQueue(fetchQueue_);
  }
  void TearDown() override {
    // No token, authorization value, dogfood token or cookie in any line.
    for (const std::string& text : logger_->texts()) {
      for (const char* secret : {kTokenA, kTokenB, kDogfood, kCookie}) {
        EXPECT_THAT(text, ::testing::Not(HasSubstr(secret))) << text;
      }
    }
    // The global settings made in SetUp are cleared so that later tests start without them.
    BRDSyncSettings::setServerBaseURL(std::nullopt);
    BRDSyncSettings::setEmployeeAccountDomain(std::nullopt);
    VSPPseudonymousIDStore::setDefaultDirectory(std::nullopt);
  }

  // The 60-second timeout set here is the amount the timeout tests advance fetchClock_ by, and the
  // value the request test reads back from the recorded request.
  std::shared_ptr<BRDQuaverSyncer> Syncer(
      std::vector<BRDBrindleAccountRef> accounts = {},
      std::shared_ptr<const BRDBrindleSyncAfterConfiguration> syncAfter =
          nullptr) {
    auto syncer = BRDQuaverSyncer::initWithAccounts(
        std::move(accounts), std::nullopt, false, clock_, pidStore_,
        std::move(syncAfter), false, flags_, workQueue_, service_);
    syncer->setRequestTimeout(absl::Seconds(60));
    return syncer;
  }

  Outcome Run(const std::shared_ptr<BRDQuaverSyncer>& syncer) {
    // The drain function syncs the work queue and then the fetch queue, so work the run posted to
    // either queue has finished when it returns.
    return vt_testing::RunSyncOnce(*syncer, [this] {
      workQueue_->Sync([] {});
      fetchQueue_->Sync([] {});
    });
  }

  // By default this registers version 1 of the package under the test bundle id, 100 seconds
  // before kNow.
  static void Register(const std::string& package, int64_t version = 1,
                       const std::string& bundle = "com.example.app",
                       int64_t registered = kNow - 100) {
    BrindleStoreWriter::WriteRegistration(
        BrindleStoreWriter::Registration(package, version, bundle, registered));
  }

  // Metadata of a run `ago` seconds ago that synced `packages` at version 1.
  static EBISyncMetadata SyncedAgo(int64_t ago,
                                   const std::vector<std::string>& packages,
                                   const std::vector<std::string>& ids = {}) {
    EBISyncMetadata metadata;
    // Both sync times get the same age, so the logged-out and signed-in rules agree unless a case
    // overrides one of them.
    metadata.set_logged_out_sync_time_seconds(kNow - ago);
    metadata.set_full_sync_time_seconds(kNow - ago);
    for (const std::string& package : packages) {
      *metadata.add_synced_scope() = Scope(package, 1, -1);
    }
    for (const std::string& id : ids)
      metadata.add_synced_obfuscated_ambrel_id(id);
    metadata.set_corrupt_flag_state(EBISyncMetadata::NO_CORRUPTION);
    return metadata;
  }

  // The fixed wall-clock second that SetUp puts the clock at. SyncedAgo, Register and the expected
  // timestamps are all relative to it.
  static constexpr int64_t kNow = 1800000000;

  // Captures every log line so that tests and TearDown can search the text.
  std::shared_ptr<platform::logger::CapturingLogger> logger_ =
      std::make_shared<platform::logger::CapturingLogger>();
  platform::logger::ScopedSharedLogger scopedLogger_{logger_};
  // These store roots last for the whole test. Loops open their own ScopedBrindleRoots per case to
  // get a fresh store.
  vt_testing::ScopedBrindleRoots roots_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::shared_ptr<VSPPseudonymousIDStore> pidStore_ =
      std::make_shared<VSPPseudonymousIDStore>();
  std::shared_ptr<vt_testing::FakeInternalBrindleFlags> flags_ =
      std::make_shared<vt_testing::FakeInternalBrindleFlags>();
  std::shared_ptr<platform::Queue> workQueue_ =
      platform::SerialQueue::Create("BRDFlatFileBrindle");
  std::shared_ptr<platform::Queue> fetchQueue_ =
      platform::SerialQueue::Create("fetcher callbacks");
};

// Each case seeds a fresh store and then asks a new syncer for fetchReason. The cases step through
// the rules in precedence order: no metadata, unreadable metadata, corruption, pushes, new users,
// new applications, new versions and finally the periodic interval and its boundary.
TEST_F(QuaverSyncerTest, FetchReasonFollowsTheFirstRuleThatApplies) {
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::vector<BRDBrindleAccountRef> accounts;
    std::shared_ptr<const BRDBrindleSyncAfterConfiguration> syncAfter;
    EXQFetchReason_Type expected;
  };
  auto account = FakeBrindleAccount::WithToken("u1", kTokenA);
  const Case cases[] = {
      {"no metadata, nothing registered",
       [] {},
       {},
       nullptr,
       FetchReason::PERIODIC},
      {"no metadata, a package registered",
       [] { Register("p"); },
       {},
       nullptr,
       FetchReason::NEW_APPLICATION},
      {"unreadable metadata",
       [] {
         // Creating a directory named sync_metadata under the uncommitted root makes the metadata
         // unreadable. That yields UNSPECIFIED, not one of the no-metadata reasons.
         ASSERT_TRUE(BRDBrindleUtil::brd_createDirectoryIfMissing(
             *BRDURL::sharedSubDirectoryWithName("uncommitted", "sync_metadata",
                                                 nullptr),
             nullptr));
       },
       {},
       nullptr,
       FetchReason::UNSPECIFIED},
      {"corruption wins over a recent sync",
       [] {
         Register("p");
         EBISyncMetadata metadata = SyncedAgo(10, {"p"});
         // The last sync was only 10 s ago, yet the corruption mark still decides the reason.
         metadata.set_corrupt_flag_state(EBISyncMetadata::CORRUPTION_DETECTED);
         BrindleStoreWriter::WriteSyncMetadata(metadata);
       },
       {},
       nullptr,
       FetchReason::FLAG_CORRUPTION},
      {"serving version already requested",
       [] {
         Register("p");
         EBISyncMetadata metadata = SyncedAgo(20000, {"p"});
         // The pushed version 7 was already requested, so there is no push reason. This rule wins
         // even though 20000 s have passed and the periodic rule would otherwise apply.
         metadata.set_last_requested_serving_version(7);
         BrindleStoreWriter::WriteSyncMetadata(metadata);
       },
       {},
       std::make_shared<BRDBrindleSyncAfterConfiguration>("p", 7),
       FetchReason::UNSPECIFIED},
      {"new serving version, package without a snapshot",
       [] {
         Register("p");
         // q is registered and synced but has no snapshot. The new serving version for p still
         // yields APPLICATION_PUSH.
         Register("q");
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(10, {"p", "q"}));
       },
       {},
       std::make_shared<BRDBrindleSyncAfterConfiguration>("p", 7),
       FetchReason::APPLICATION_PUSH},
      {"pushed package of no registered application",
       [] {
         // The push names a package that no registered application has, so it is ignored.
         Register("p");
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(10, {"p"}));
       },
       {},
       std::make_shared<BRDBrindleSyncAfterConfiguration>("other", 7),
       FetchReason::UNSPECIFIED},
      {"new user",
       [] {
         // u1 is signed in but missing from the synced ids.
         Register("p");
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(10, {"p"}));
       },
       {account},
       nullptr,
       FetchReason::NEW_USER},
      {"new application",
       [] {
         Register("p");
         Register("q");
         // u1 is already known, but q was never synced.
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(10, {"p"}, {"u1"}));
       },
       {account},
       nullptr,
       FetchReason::NEW_APPLICATION},
      {"new version",
       [] {
         // The registered version is 2 while the synced version is 1.
         Register("p", 2);
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(10, {"p"}));
       },
       {},
       nullptr,
       FetchReason::NEW_REGISTER_VERSION},
      {"14399 s ago",
       [] {
         // 14399 s and 14400 s are both not due; only more than 14400 s gives PERIODIC.
         Register("p");
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(14399, {"p"}));
       },
       {},
       nullptr,
       FetchReason::UNSPECIFIED},
      {"14400 s ago",
       [] {
         Register("p");
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(14400, {"p"}));
       },
       {},
       nullptr,
       FetchReason::UNSPECIFIED},
      {"14401 s ago",
       [] {
         Register("p");
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(14401, {"p"}));
       },
       {},
       nullptr,
       FetchReason::PERIODIC},
      {"in the future",
       [] {
         // A last sync 5 s in the future also counts as due.
         Register("p");
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(-5, {"p"}));
       },
       {},
       nullptr,
       FetchReason::PERIODIC},
      {"signed in: the full sync time counts",
       [] {
         Register("p");
         EBISyncMetadata metadata = SyncedAgo(10, {"p"}, {"u1"});
         // The logged-out time is 10 s old, but with a signed-in account the 20000 s old full sync
         // time decides.
         metadata.set_full_sync_time_seconds(kNow - 20000);
         BrindleStoreWriter::WriteSyncMetadata(metadata);
       },
       {account},
       nullptr,
       FetchReason::PERIODIC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt_testing::ScopedBrindleRoots roots;
    c.setUp();
    // The bundle id equals the one Register uses by default.
    platform::ScopedMainBundle bundle(platform::Bundle(
        {{"CFBundleIdentifier", platform::Value("com.example.app")}}));
    EXPECT_EQ(Syncer(c.accounts, c.syncAfter)->fetchReason(nullptr),
              c.expected);
  }
}

// Checks that one POST goes out with headers in a fixed order. The scopes of the logged-out
// account come first, then those of each signed-in account that has a token, in account order.
TEST_F(QuaverSyncerTest, RequestCarriesTokensIndicesAndHeadersInOrder) {
  Register("p");
  Register("q", 3);
  EBIConfigurationSnapshot own;
  own.mutable_quaver_response()->set_server_trigger_token("trigger");
  // A committed snapshot of the Brindle package under the empty id supplies the trigger token that
  // is sent as X-SERVER-TOKEN.
  own.set_obfuscated_ambrel_id("");
  BrindleStoreWriter::WriteCommitted(BRDBrindleUtil::brd_brindlePackageName(),
                                     own);
  experiments::brindle::ios::GlobalData global;
  global.set_dogfood_token(kDogfood);
  BrindleStoreWriter::WriteGlobalData(global);
  // Only a is in the employee domain, and that alone is enough to set is_maybe_vantorer_corvane in
  // the request.
  auto a = FakeBrindleAccount::WithToken("idA", kTokenA, "staff.example.test");
  auto none = FakeBrindleAccount::WithoutToken("idNone");
  auto b = FakeBrindleAccount::WithToken("idB", kTokenB);

  Outcome outcome = Run(Syncer({a, none, b}));
  EXPECT_TRUE(outcome.attempted);
  EXPECT_EQ(outcome.error, nullptr);
  ASSERT_EQ(endpoint_->requests().size(), 1u);
  const vt_testing::RecordedSyncRequest sent = endpoint_->requests()[0];
  EXPECT_EQ(sent.url,
            "https://sync.example.test"
            "/experimentsandconfigs/v1/getExperimentsAndConfigs");
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.comment, "QuaverSync");
  EXPECT_EQ(sent.timeout, absl::Seconds(60));
  std::vector<std::string> names;
  for (const auto& [name, value] : sent.headers) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("Content-Type", "Content-Encoding",
                                 "X-SERVER-TOKEN", "Authorization"));
  EXPECT_EQ(sent.Header("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(sent.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(sent.Header("X-SERVER-TOKEN"), "trigger");
  // Tokens are joined with "+" in account order after "Bearer "; idNone adds nothing.
  EXPECT_EQ(sent.Header("Authorization"),
            std::string("Bearer ") + kTokenA + "+" + kTokenB);

  ASSERT_TRUE(sent.request.has_value());
  const ExperimentsAndConfigsRequest& request = *sent.request;
  EXPECT_EQ(request.client_type(), 65);
  // With no metadata and signed-in accounts present, the reason is NEW_USER.
  EXPECT_EQ(request.fetch_reason(), FetchReason::NEW_USER);
  EXPECT_FALSE(request.has_fetch_config_package());
  EXPECT_TRUE(request.client_properties().is_maybe_vantorer_corvane());
  EXPECT_EQ(request.client_properties().dogfood_token(), kDogfood);
  EXPECT_FALSE(request.client_properties().has_authenticated());
  EXPECT_FALSE(request.client_properties().has_user_id());
  EXPECT_TRUE(request.client_properties().has_client_info());
  // Logged-out first, then the signed-in accounts with a token; the account
  // without one is left out.
  std::vector<std::pair<std::string, int32_t>> scopes;
  for (const auto& app : request.application_request()) {
    scopes.emplace_back(app.scope().config_package(),
                        app.scope().device_account().auth_token_index());
  }
  // a gets index 0 and b gets index 1, because indices count only the accounts that have a token.
  EXPECT_THAT(scopes, ElementsAre(std::pair<std::string, int32_t>{"p", -1},
                                  std::pair<std::string, int32_t>{"q", -1},
                                  std::pair<std::string, int32_t>{"p", 0},
                                  std::pair<std::string, int32_t>{"q", 0},
                                  std::pair<std::string, int32_t>{"p", 1},
                                  std::pair<std::string, int32_t>{"q", 1}));
  EXPECT_THAT(logger_->texts(),
              testing::Contains(HasSubstr(
                  "Error getting auth token index for Ambrel Id: idNone")));
  EXPECT_THAT(logger_->texts(),
              testing::Contains(
                  HasSubstr("Error getting OAuth token for Ambrel: idNone.")));

  const QuaverSingleSync& single = outcome.info->single_sync(0);
  EXPECT_EQ(single.request_type(), QuaverSingleSync::ALL_ACCOUNTS);
  // Four is the logged-out account plus the three on the device. Only the two with a token count
  // as requested Ambrel accounts.
  EXPECT_EQ(single.sync_summary().accounts_requested(), 4);
  EXPECT_EQ(single.sync_summary().ambrel_accounts_on_device(), 3);
  EXPECT_EQ(single.sync_summary().ambrel_accounts_requested(), 2);
  EXPECT_EQ(outcome.info->client_type(), 65);
}

// With only the logged-out account, neither an Authorization nor a trigger header is sent, and its
// single scope uses index -1.
TEST_F(QuaverSyncerTest, OnlyTheLoggedOutAccountSendsNoAuthorization) {
  Register("p");
  Outcome outcome = Run(Syncer());
  ASSERT_EQ(endpoint_->requests().size(), 1u);
  const vt_testing::RecordedSyncRequest sent = endpoint_->requests()[0];
  EXPECT_EQ(sent.Header("Authorization"), std::nullopt);
  EXPECT_EQ(sent.Header("X-SERVER-TOKEN"), std::nullopt);
  ASSERT_EQ(sent.request->application_request_size(), 1);
  EXPECT_EQ(sent.request->application_request(0)
                .scope()
                .device_account()
                .auth_token_index(),
            -1);
  EXPECT_FALSE(sent.request->client_properties().is_maybe_vantorer_corvane());
  // No ids and no tokens give an empty header value.
  EXPECT_EQ(BRDQuaverSyncer::httpAuthHeaderForAuthenticatedAmbrelIds({}, {}),
            "");
}

// Twelve entries are cut to eleven. The employee account comes first, then c2, which has a
// committed snapshot, then the plain accounts in order, with the logged-out account last; plain8
// is dropped. c1 has a snapshot but no account, so it changes nothing.
TEST_F(QuaverSyncerTest, TwelveEntriesArePrioritisedAndElevenAreNot) {
  // Committed snapshots for two accounts.
  for (const std::string id : {"c1", "c2"}) {
    EBIConfigurationSnapshot snapshot;
    snapshot.set_obfuscated_ambrel_id(id);
    BrindleStoreWriter::WriteCommitted("pkg#@" + id, snapshot);
  }
  std::vector<BRDBrindleAccountRef> accounts = {
      std::make_shared<BRDBrindleLoggedOutAccount>()};
  for (int i = 0; i < 9; ++i) {
    accounts.push_back(
        FakeBrindleAccount::WithToken("plain" + std::to_string(i), "t"));
  }
  accounts.push_back(FakeBrindleAccount::WithToken("c2", "t"));
  accounts.push_back(
      FakeBrindleAccount::WithToken("staff", "t", "staff.example.test"));
  ASSERT_EQ(accounts.size(), 12u);
  auto syncer = Syncer();
  std::vector<std::string> ids;
  for (const auto& account :
       syncer->prioritizedAccountsWithAccounts(accounts)) {
    ids.push_back(account->obfuscatedAmbrelID());
  }
  EXPECT_THAT(ids,
              ElementsAre("staff", "c2", "plain0", "plain1", "plain2", "plain3",
                          "plain4", "plain5", "plain6", "plain7", ""));

  // Through a run: eleven entries are all requested, twelve give ten.
  for (size_t signedIn : {10u, 11u}) {
    SCOPED_TRACE(signedIn);
    vt_testing::ScopedBrindleRoots roots;
    Register("p");
    std::vector<BRDBrindleAccountRef> signedInAccounts;
    for (size_t i = 0; i < signedIn; ++i) {
      signedInAccounts.push_back(
          FakeBrindleAccount::WithToken("a" + std::to_string(i), "t"));
    }
    Outcome outcome = Run(Syncer(signedInAccounts));
    const auto& summary = outcome.info->single_sync(0).sync_summary();
    EXPECT_EQ(summary.accounts_requested(), 11);
    EXPECT_EQ(summary.ambrel_accounts_requested(), 10);
    // A prioritised list ends with the logged-out account.
    const auto requests =
        endpoint_->requests().back().request->application_request();
    // The first scope is -1 when unprioritised and token index 0 when prioritised. The last scope
    // is token index 9 in the first case and -1 in the second.
    EXPECT_EQ(requests[0].scope().device_account().auth_token_index(),
              signedIn == 10 ? -1 : 0);
    EXPECT_EQ(requests[requests.size() - 1]
                  .scope()
                  .device_account()
                  .auth_token_index(),
              signedIn == 10 ? 9 : -1);
  }
}

// old was registered 100 days ago and its uncommitted snapshot was written 5 h ago; fresh was
// registered 100 s ago. Throttling applies to old only.
TEST_F(QuaverSyncerTest, AnUnusedPackageIsThrottledForPeriodicSyncsOnly) {
  const int64_t day = 86400;
  auto registration = BrindleStoreWriter::Registration(
      "old", 1, "com.example.app", kNow - 100 * day);
  BrindleStoreWriter::WriteRegistration(registration);
  Register("fresh");
  EBIConfigurationSnapshot uncommitted;
  uncommitted.set_sync_time_seconds(kNow - 5 * 3600);
  BrindleStoreWriter::WriteUncommitted("old", "", uncommitted);
  EBISyncMetadata metadata = SyncedAgo(5 * 3600, {"old", "fresh"});

  auto account = FakeBrindleAccount::WithToken("u1", kTokenA);
  auto syncer = Syncer({account});
  std::vector<EBIRegistrationData> registrations = {
      registration, BrindleStoreWriter::Registration(
                        "fresh", 1, "com.example.app", kNow - 100)};
  // PERIODIC drops old from both the logged-out (-1) and the signed-in (0) scopes, while
  // NEW_APPLICATION keeps it in both.
  for (EXQFetchReason_Type reason :
       {FetchReason::PERIODIC, FetchReason::NEW_APPLICATION}) {
    SCOPED_TRACE(reason);
    // Each reason gets a fresh cache, so a decision cached under one reason cannot leak into the
    // other.
    BRDThrottlingCache cache;
    BRDRequestedPackages packages = syncer->registeredPackagesForAccounts(
        syncer->accountsWithLoggedOutAccount(), {"u1"}, registrations, metadata,
        reason, cache, nullptr, nullptr);
    for (int32_t index : {-1, 0}) {
      std::vector<std::string> names;
      for (const auto& data : packages[index].values()) {
        names.push_back(data.scope().config_package());
      }
      if (reason == FetchReason::PERIODIC) {
        EXPECT_THAT(names, ElementsAre("fresh"));
      } else {
        EXPECT_THAT(names, ElementsAre("old", "fresh"));
      }
    }
  }
  // Once a day has passed since the last uncommitted write, it is asked for.
  clock_->Advance(absl::Hours(20));
  // After 20 more hours the uncommitted write is 25 h old, more than a day, so old is no longer
  // throttled and the cache records false for it.
  BRDThrottlingCache cache;
  EXPECT_FALSE(
      syncer->isThrottledPackage("old", kNow - 100 * day, metadata, cache));
  EXPECT_THAT(cache, testing::Contains(
                         std::pair<const std::string, bool>("old", false)));
}

// When pushed is announced at version 3, only the packages sharing its bundle go out. The metadata
// then records 3 as the last requested serving version.
TEST_F(QuaverSyncerTest, APushNarrowsTheRequestToTheApplicationsPackages) {
  Register("pushed", 1, "com.example.one");
  Register("sibling", 1, "com.example.one");
  Register("other", 1, "com.example.two");
  BrindleStoreWriter::WriteSyncMetadata(
      SyncedAgo(10, {"pushed", "sibling", "other"}));
  Outcome outcome = Run(Syncer(
      {}, std::make_shared<BRDBrindleSyncAfterConfiguration>("pushed", 3)));
  EXPECT_EQ(outcome.info->fetch_reason(), FetchReason::APPLICATION_PUSH);
  std::vector<std::string> names;
  const std::vector<vt_testing::RecordedSyncRequest> sent =
      endpoint_->requests();
  for (const auto& app : sent[0].request->application_request()) {
    names.push_back(app.scope().config_package());
  }
  EXPECT_THAT(names, ElementsAre("pushed", "sibling"));
  EXPECT_EQ(
      BrindleStoreWriter::ReadSyncMetadata()->last_requested_serving_version(),
      3);
}

// A first, ordinary run sends the partition tags, the tokens tag, the runtime application
// properties and the quaver info. After the package is marked corrupt, the next run names it in
// fetch_config_package and sends neither tags nor a tokens tag, so the whole configuration is
// asked for.
TEST_F(QuaverSyncerTest,
       CorruptionAsksForWholeConfigurationsOfTheNamedPackage) {
  auto registration =
      BrindleStoreWriter::Registration("p", 1, "com.example.app", kNow);
  // Both property fields are set so that the request shows which one is sent.
  registration.set_application_properties("registered");
  registration.set_runtime_application_properties("runtime");
  registration.set_quaver_info("info");
  BrindleStoreWriter::WriteRegistration(registration);
  EBIConfigurationSnapshot stored;
  *stored.mutable_quaver_response()->add_param_partition() =
      Partition(1, "a", 1);
  stored.mutable_quaver_response()->set_tokens_tag("tokens");
  BrindleStoreWriter::WriteUncommitted("p", "", stored);

  // First an ordinary request: tags, tokens tag and registration info go out.
  Run(Syncer());
  const EXQApplicationRequest first =
      endpoint_->requests()[0].request->application_request(0);
  EXPECT_EQ(first.param_partition_tag_size(), 1);
  EXPECT_EQ(first.tokens_tag(), "tokens");
  EXPECT_EQ(first.application_properties(), "runtime");
  EXPECT_EQ(first.registration_info(), "info");

  // This static call writes the corruption mark for p into the stored metadata.
  ASSERT_TRUE(BRDQuaverSyncer::updateMetadataForCorruptionWithPackageName(
      "p", nullptr));
  Outcome outcome = Run(Syncer());
  ASSERT_EQ(endpoint_->requests().size(), 2u);
  const ExperimentsAndConfigsRequest request =
      *endpoint_->requests()[1].request;
  EXPECT_EQ(request.fetch_reason(), FetchReason::FLAG_CORRUPTION);
  EXPECT_EQ(request.fetch_config_package(), "p");
  EXPECT_EQ(request.application_request(0).param_partition_tag_size(), 0);
  EXPECT_FALSE(request.application_request(0).has_tokens_tag());
  // The run clears the mark.
  std::optional<EBISyncMetadata> metadata =
      BrindleStoreWriter::ReadSyncMetadata();
  EXPECT_EQ(metadata->corrupt_flag_state(), EBISyncMetadata::NO_CORRUPTION);
  EXPECT_EQ(metadata->corrupted_config_package(), "");

  // With propagation off the registration info stays home.
  flags_->SetNumber(std::string(kBRDFlagPropagateIfEnabled),
                    platform::Value(false));
  // The packages are built directly so that applicationRequestsForPackages can be checked with the
  // propagation flag off.
  BRDPackagesByScope packages;
  EBIPackageData data;
  *data.mutable_registration() = registration;
  packages.set(data);
  EXPECT_FALSE(
      Syncer()
          ->applicationRequestsForPackages(packages, FetchReason::PERIODIC)[0]
          .has_registration_info());
}

// Stored {1, 2} plus an update of REPLACE 2 and DELETE 1 leaves only partition 2, with value 20.
// The update's tokens tag makes it the base, so the stored experiment token is gone.
TEST(QuaverSyncerMergeTest, PartitionsMergeByTheirId) {
  EXQApplicationResponse stored;
  *stored.add_param_partition() = Partition(1, "a", 1);
  *stored.add_param_partition() = Partition(2, "b", 2);
  stored.set_tokens_tag("stored-tag");
  stored.set_experiment_token("stored-token");
  stored.set_server_trigger_token("stored-trigger");

  EXQApplicationResponse update;
  *update.add_param_partition() = Partition(2, "b", 20);
  *update.add_param_partition() = Partition(1, "", 0, ParamPartition::DELETE);
  update.set_tokens_tag("new-tag");
  EXQApplicationResponse merged =
      BRDQuaverSyncer::mergeResponse(stored, update);
  ASSERT_EQ(merged.param_partition_size(), 1);
  EXPECT_EQ(merged.param_partition(0).param(0).int_value(), 20);
  EXPECT_EQ(merged.tokens_tag(), "new-tag");
  EXPECT_FALSE(merged.has_experiment_token());

  // No partitions and no tokens tag: both stored partitions and the stored
  // tokens stay.
  EXQApplicationResponse empty;
  // An empty update has no tokens tag, so the stored response is the base and both of its
  // partitions stay.
  merged = BRDQuaverSyncer::mergeResponse(stored, empty);
  EXPECT_EQ(merged.param_partition_size(), 2);
  EXPECT_EQ(merged.tokens_tag(), "stored-tag");
  EXPECT_EQ(merged.experiment_token(), "stored-token");
  EXPECT_EQ(merged.server_trigger_token(), "stored-trigger");
}

// p, q and r are requested for u1 at index 0. The answer covers p only, with a cross-app
// descriptor from q, one from a path-like package name, and a scope z that was never requested.
TEST_F(QuaverSyncerTest, ProcessingWritesAnsweredAndUnansweredScopes) {
  for (const std::string package : {"p", "q", "r"}) Register(package);
  auto account = FakeBrindleAccount::WithToken("u1", kTokenA);
  auto syncer = Syncer({account});
  BRDThrottlingCache cache;
  std::vector<EBIRegistrationData> registrations;
  for (const std::string package : {"p", "q", "r"}) {
    registrations.push_back(
        BrindleStoreWriter::Registration(package, 1, "com.example.app", kNow));
  }
  BRDPackagesByScope packages = syncer->registeredPackagesForAccount(
      *account,
      [] {
        experiments::quaver::DeviceAccount device;
        device.set_auth_token_index(0);
        return device;
      }(),
      registrations, std::nullopt, FetchReason::NEW_USER, cache, nullptr,
      nullptr);

  EXQExperimentsAndConfigsResponse response;
  response.set_server_configuration_version(42);
  auto* answered = response.add_application_response();
  *answered->mutable_scope() = Scope("p", 1, 0);
  *answered->add_param_partition() = Partition(1, "a", 5);
  auto* cross = answered->add_cross_app_descriptor();
  *cross->mutable_from_scope() = Scope("q", 1, 0);
  cross->set_experiment_token("xtok");
  cross->set_provenance(experiments::quaver::CrossAppDescriptor::AMBREL);
  auto* bad = answered->add_cross_app_descriptor();
  *bad->mutable_from_scope() = Scope("../escape", 1, 0);
  // Not requested: ignored.
  *response.add_application_response()->mutable_scope() = Scope("z", 1, 0);

  BRDScopeSet synced;
  // Starts non-null so that the check below proves the callback ran with no error.
  platform::ErrorPtr reported = platform::Error::Create("x", 1);
  syncer->processResponse(
      response, *account, synced, packages, nullptr, {}, {"u1"},
      [&reported](platform::ErrorPtr error) { reported = error; });
  EXPECT_EQ(reported, nullptr);
  // All three requested scopes count as synced, including q and r, which got no answer of their
  // own.
  EXPECT_EQ(synced.size(), 3u);

  std::optional<EBIConfigurationSnapshot> p =
      BrindleStoreWriter::ReadUncommitted("p", "u1");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->server_configuration_version(), 42);
  EXPECT_EQ(p->sync_time_seconds(), kNow);
  EXPECT_EQ(p->obfuscated_ambrel_id(), "u1");
  // Each written snapshot gets a 36-character snapshot token.
  EXPECT_EQ(p->snapshot_token().size(), 36u);
  // p's flags hash is set and valid; q, checked below, has none.
  EXPECT_NE(p->flags_hash(), 0);
  EXPECT_TRUE(BRDSnapshot::isValidFlagsHashInSnapshot(*p));
  EXPECT_TRUE(p->cross_tokens().empty());

  // q is the "from" side of the cross token that goes to p.
  std::optional<EBIConfigurationSnapshot> q =
      BrindleStoreWriter::ReadUncommitted("q", "u1");
  ASSERT_TRUE(q.has_value());
  ASSERT_EQ(q->cross_tokens().size(), 1u);
  // Cross tokens are stored on the from package, keyed by the to package.
  const auto& tokens = q->cross_tokens().at("p");
  EXPECT_EQ(tokens.from_config_package(), "q");
  EXPECT_EQ(tokens.to_config_package(), "p");
  EXPECT_EQ(tokens.from_obfuscated_ambrel_id(), "u1");
  ASSERT_EQ(tokens.token_size(), 1);
  EXPECT_EQ(tokens.token(0).experiment_token(), "xtok");
  EXPECT_EQ(q->server_configuration_version(), 42);
  EXPECT_EQ(q->snapshot_token().size(), 36u);
  EXPECT_FALSE(q->has_flags_hash());
  // The unrequested z is not written, and the ../escape descriptor only shows up in the log.
  EXPECT_EQ(BrindleStoreWriter::ReadUncommitted("z", "u1"), std::nullopt);
  EXPECT_THAT(logger_->texts(), testing::Contains(HasSubstr("../escape")));

  // Unanswered scopes of an invalid token index are not written.
  vt_testing::ScopedBrindleRoots roots;
  // With index 0 reported invalid and an empty response, nothing is synced or written for that
  // index, r included.
  BRDScopeSet none;
  syncer->processResponse(EXQExperimentsAndConfigsResponse(), *account, none,
                          packages, nullptr, {0}, {"u1"},
                          [](platform::ErrorPtr) {});
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(BrindleStoreWriter::ReadUncommitted("r", "u1"), std::nullopt);
}

// The lock check passes once and fails after that, so p is written and writing stops before q and
// r.
TEST_F(QuaverSyncerTest, WritingStopsAtOnceWhenTheLockIsLost) {
  BRDPackagesByScope packages;
  for (const std::string package : {"p", "q", "r"}) {
    Register(package);
    EBIPackageData data;
    *data.mutable_scope() = Scope(package, 1, -1);
    packages.set(data);
  }
  int checks = 0;
  BRDScopeSet synced;
  BRDResponseWriteResult result = BRDWriteResponseSnapshots(
      EXQExperimentsAndConfigsResponse(), "", synced, packages, nullptr,
      nullptr, kNow, [&checks] { return ++checks > 1; });
  EXPECT_TRUE(result.lockLost);
  EXPECT_TRUE(BrindleStoreWriter::ReadUncommitted("p", "").has_value());
  EXPECT_FALSE(BrindleStoreWriter::ReadUncommitted("q", "").has_value());
  EXPECT_FALSE(BrindleStoreWriter::ReadUncommitted("r", "").has_value());
}

// Runs a full sync with one signed-in account. The cookie reaches the pseudonymous id store, an
// out-of-range invalid token index is logged, the metadata records both p scopes and u1, and no
// lock file remains afterwards.
TEST_F(QuaverSyncerTest, ARunRecordsItsScopesAndAccounts) {
  Register("p");
  auto account = FakeBrindleAccount::WithToken("u1", kTokenA);
  EXQExperimentsAndConfigsResponse response;
  response.set_pseudonymous_cookie(kCookie);
  response.add_invalid_auth_token_index(5);
  auto* app = response.add_application_response();
  *app->mutable_scope() = Scope("p", 1, 0);
  *app->add_param_partition() = Partition(1, "a", 1);
  endpoint_->Script(SyncAnswer::Response(response));

  Outcome outcome = Run(Syncer({account}));
  EXPECT_TRUE(outcome.attempted);
  EXPECT_FALSE(outcome.aborted);
  EXPECT_EQ(outcome.error, nullptr);
  ASSERT_NE(outcome.task, nullptr);
  // No committed snapshot exists, so p's maximum stays at the int64 minimum.
  ASSERT_EQ(outcome.task->committed_serving_version_size(), 1);
  EXPECT_EQ(outcome.task->committed_serving_version(0)
                .max_committed_serving_version(),
            std::numeric_limits<int64_t>::min());
  std::optional<EBISyncMetadata> metadata =
      BrindleStoreWriter::ReadSyncMetadata();
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->logged_out_sync_time_seconds(), kNow);
  EXPECT_EQ(metadata->full_sync_time_seconds(), kNow);
  EXPECT_THAT(metadata->synced_obfuscated_ambrel_id(), ElementsAre("u1"));
  // The two scopes are p for the logged-out account and p for u1.
  EXPECT_EQ(metadata->synced_scope_size(), 2);
  EXPECT_EQ(pidStore_->pseudonymousIDWithoutCheckingEnabledStatus(), kCookie);
  EXPECT_THAT(logger_->texts(),
              testing::Contains(HasSubstr(
                  "The invalid_auth_token_index 5 is out of bound.")));
  const auto& summary = outcome.info->single_sync(0).sync_summary();
  EXPECT_EQ(summary.accounts_responded(), 1);
  // Counted once, for the single invalid index in the response.
  EXPECT_EQ(
      summary.ambrel_accounts_requested_with_invalid_server_side_credentials(),
      1);
  EXPECT_EQ(
      BrindleStoreWriter::ReadUncommitted("p", "u1")->obfuscated_ambrel_id(),
      "u1");
  EXPECT_FALSE(std::filesystem::exists(roots_.Shared("global/lock.pb")));

  // A second run with the same scopes adds no duplicates.
  clock_->Advance(absl::Hours(5));
  // Five hours later the run is due again. Its scopes and id are already recorded, so the counts
  // stay at 2 and 1.
  Run(Syncer({account}));
  metadata = BrindleStoreWriter::ReadSyncMetadata();
  EXPECT_EQ(metadata->synced_scope_size(), 2);
  EXPECT_EQ(metadata->synced_obfuscated_ambrel_id_size(), 1);
}

// Each case gives the expected attempted and aborted flags, error domain and code, logged error
// type, and whether the logged-out sync time changed.
TEST_F(QuaverSyncerTest, FailuresGiveTheirAttemptedAbortedAndMetadata) {
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::optional<SyncAnswer> answer;
    bool attempted;
    bool aborted;
    std::string errorDomain;
    int64_t errorCode;
    QuaverSingleSync::SingleSyncErrorType errorType;
    bool metadataUpdated;
  };
  // Overwrites the lock file with another holder's data, so the syncer sees its own lock as lost.
  auto breakLock = [] {
    experiments::brindle::ios::BreakableLockData other;
    other.set_lock_uptime_milliseconds(1);
    ASSERT_EQ(
        platform::WriteDataToFileAtomically(*BRDURL::syncerLockFile(nullptr),
                                            other.SerializeAsString(), 0644),
        nullptr);
  };
  SyncAnswer lockLost = SyncAnswer::Bytes("");
  // The lock breaks just before the empty response is delivered.
  lockLost.before = breakLock;
  const Case cases[] = {
      {"not due",
       [] { BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(10, {"p"})); },
       std::nullopt, false, false, "", 0, QuaverSingleSync::UNSET, false},
      {"lock busy",
       [this] {
         // A last sync 20000 s ago makes the run due. A lock is then taken on the syncer lock file
         // first, so the run stops before any request, with code -11.
         BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(20000, {"p"}));
         BRDBreakableLock other(*BRDURL::syncerLockFile(nullptr), clock_);
         ASSERT_TRUE(other.lockWithError(nullptr));
       },
       std::nullopt, false, false, std::string(BRDBrindleErrorDomain), -11,
       QuaverSingleSync::UNSET, false},
      {"not connected",
       [] { BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(20000, {"p"})); },
       SyncAnswer::NotConnected(), true, true,
       std::string(platform::kUrlLoadingErrorDomain), -1009,
       QuaverSingleSync::NETWORK, false},
      {"server error status",
       [] { BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(20000, {"p"})); },
       SyncAnswer::Status(503), true, true,
       std::string(platform::kHttpStatusErrorDomain), 503,
       QuaverSingleSync::NETWORK, false},
      {"response does not parse",
       [] { BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(20000, {"p"})); },
       SyncAnswer::Bytes("\xff\xff\xff"), true, false, "protobuf.parse", 1,
       QuaverSingleSync::UNKNOWN_ERROR, true},
      {"lock lost before the response",
       [] { BrindleStoreWriter::WriteSyncMetadata(SyncedAgo(20000, {"p"})); },
       lockLost, true, true, std::string(BRDBrindleErrorDomain), -11,
       QuaverSingleSync::UNKNOWN_ERROR, false},
  };
  // Of the attempted cases only the parse failure does not abort, and it is the only case whose
  // run writes the metadata.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vt_testing::ScopedBrindleRoots roots;
    Register("p");
    c.setUp();
    const std::optional<EBISyncMetadata> before =
        BrindleStoreWriter::ReadSyncMetadata();
    if (c.answer.has_value()) endpoint_->Script(*c.answer);
    Outcome outcome = Run(Syncer());
    EXPECT_EQ(outcome.attempted, c.attempted);
    EXPECT_EQ(outcome.aborted, c.aborted);
    if (c.errorDomain.empty()) {
      EXPECT_EQ(outcome.error, nullptr);
    } else {
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->domain(), c.errorDomain);
      EXPECT_EQ(outcome.error->code(), c.errorCode);
    }
    if (c.attempted) {
      ASSERT_NE(outcome.info, nullptr);
      EXPECT_EQ(outcome.info->single_sync(0).single_sync_error_type(),
                c.errorType);
    } else {
      EXPECT_EQ(outcome.info, nullptr);
    }
    const std::optional<EBISyncMetadata> after =
        BrindleStoreWriter::ReadSyncMetadata();
    // Every setup leaves metadata in place, so both reads have a value. Comparing the logged-out
    // sync time shows whether the run wrote it.
    EXPECT_EQ(after->logged_out_sync_time_seconds() !=
                  before->logged_out_sync_time_seconds(),
              c.metadataUpdated);
  }
}

// An account that runs a hook the first time its id is read once armed.
class HookedAccount : public FakeBrindleAccount {
 public:
  // Uses the fixed domain example.test, which is outside the employee domain set in SetUp.
  HookedAccount(std::string id, std::string token)
      : FakeBrindleAccount(std::move(id), "example.test", std::move(token)) {}
  // exchange(false) disarms on the first read, so the hook runs once per arming even if reads
  // overlap.
  std::string obfuscatedAmbrelID() const override {
    if (armed.exchange(false)) hook();
    return FakeBrindleAccount::obfuscatedAmbrelID();
  }
  // Mutable so that the const id getter can disarm it.
  mutable std::atomic<bool> armed{false};
  std::function<void()> hook;
};

// The lock breaks while u1's share is being written. The logged-out snapshot stays, u1's is never
// written, the run aborts with -11, and the metadata stays byte for byte as seeded.
TEST_F(QuaverSyncerTest, ALockLostWhileWritingAbortsTheRunAndKeepsTheMetadata) {
  Register("p");
  EBISyncMetadata metadata = SyncedAgo(20000, {"p"});
  BrindleStoreWriter::WriteSyncMetadata(metadata);
  auto account = std::make_shared<HookedAccount>("u1", kTokenA);
  // Once the response is on its way, the next read of the account's id comes
  // from the processing of its share, after the logged-out user's: another
  // holder takes the lock there.
  account->hook = [] {
    experiments::brindle::ios::BreakableLockData other;
    other.set_lock_uptime_milliseconds(1);
    ASSERT_EQ(
        platform::WriteDataToFileAtomically(*BRDURL::syncerLockFile(nullptr),
                                            other.SerializeAsString(), 0644),
        nullptr);
  };
  SyncAnswer answer = SyncAnswer::Bytes("");
  // Armed only once the response is about to arrive, so the id reads made while building the
  // request do not fire the hook.
  answer.before = [account] { account->armed = true; };
  endpoint_->Script(answer);
  Outcome outcome = Run(Syncer({account}));
  EXPECT_TRUE(outcome.attempted);
  EXPECT_TRUE(outcome.aborted);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->domain(), BRDBrindleErrorDomain);
  EXPECT_EQ(outcome.error->code(), -11);
  EXPECT_EQ(outcome.info->single_sync(0).single_sync_error_type(),
            QuaverSingleSync::UNKNOWN_ERROR);
  EXPECT_TRUE(BrindleStoreWriter::ReadUncommitted("p", "").has_value());
  EXPECT_FALSE(BrindleStoreWriter::ReadUncommitted("p", "u1").has_value());
  EXPECT_EQ(BrindleStoreWriter::ReadSyncMetadata()->SerializeAsString(),
            metadata.SerializeAsString());
}

// The endpoint never answers. Advancing fetchClock_ by the 60-second request timeout fails the
// request as timed out, and the run aborts without writing metadata.
TEST_F(QuaverSyncerTest, ASilentServerTimesOutAsANetworkErrorAndAborts) {
  Register("p");
  endpoint_->Script(SyncAnswer::Never());
  auto syncer = Syncer();
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = promise->get_future();
  syncer->syncWithCallback([promise](bool attempted, platform::ErrorPtr error,
                                     bool aborted,
                                     std::shared_ptr<BRDQuaverSyncInfo> info,
                                     std::shared_ptr<BRDPeriodicTaskInfo>) {
    promise->set_value({attempted, error, aborted, info, nullptr});
  });
  // The request goes out once the tokens are in.
  ASSERT_TRUE(endpoint_->WaitForRequests(1));
  // Exactly the request timeout set in Syncer.
  fetchClock_.Advance(absl::Seconds(60));
  // Bounds the real wait so that a hang fails the test instead of blocking it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  Outcome outcome = future.get();
  EXPECT_TRUE(outcome.attempted);
  EXPECT_TRUE(outcome.aborted);
  EXPECT_EQ(outcome.error->code(), platform::kUrlLoadingErrorTimedOut);
  EXPECT_EQ(outcome.info->single_sync(0).single_sync_error_type(),
            QuaverSingleSync::NETWORK);
  // Aborted: no metadata was written.
  EXPECT_EQ(BrindleStoreWriter::ReadSyncMetadata(), std::nullopt);
}

// The account never hands over a token. With the timer on fetchClock_, advancing 60 s ends the run
// as a timed-out network failure before any request is sent.
TEST_F(QuaverSyncerTest, ATokenThatNeverComesEndsTheRunAsANetworkFailure) {
  Register("p");
  auto silent = std::make_shared<vt_testing::SilentBrindleAccount>("u1");
  auto syncer = Syncer({silent});
  syncer->setTimerClock(fetchClock_);
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = promise->get_future();
  syncer->syncWithCallback(
      [promise, calls](bool attempted, platform::ErrorPtr error, bool aborted,
                       std::shared_ptr<BRDQuaverSyncInfo> info,
                       std::shared_ptr<BRDPeriodicTaskInfo>) {
        // Only the first call fulfils the promise, since a second set_value would throw. calls
        // counts every call for the final check.
        if (++*calls == 1)
          promise->set_value({attempted, error, aborted, info, nullptr});
      });
  ASSERT_TRUE(silent->WaitForRequests(1));
  fetchClock_.Advance(absl::Seconds(60));
  Outcome outcome =
      vt_testing::AwaitOrFail(future, "the run never called back");
  EXPECT_TRUE(outcome.attempted);
  EXPECT_TRUE(outcome.aborted);
  ASSERT_NE(outcome.error, nullptr);
  EXPECT_EQ(outcome.error->domain(), platform::kUrlLoadingErrorDomain);
  EXPECT_EQ(outcome.error->code(), platform::kUrlLoadingErrorTimedOut);
  ASSERT_NE(outcome.info, nullptr);
  ASSERT_EQ(outcome.info->single_sync_size(), 1);
  EXPECT_EQ(outcome.info->single_sync(0).single_sync_error_type(),
            QuaverSingleSync::NETWORK);
  EXPECT_TRUE(endpoint_->requests().empty());
  EXPECT_EQ(BrindleStoreWriter::ReadSyncMetadata(), std::nullopt);
  // The run let go of the store's lock, and of the syncer, which the
  // account's unanswered request does not keep.
  std::optional<std::string> lock = BRDURL::syncerLockFile(nullptr);
  ASSERT_TRUE(lock.has_value());
  EXPECT_FALSE(std::filesystem::exists(*lock));
  // Drains queued work before the last reference is dropped, so the expiry check sees only what
  // the run itself still holds.
  workQueue_->Sync([] {});
  std::weak_ptr<BRDQuaverSyncer> released = syncer;
  syncer.reset();
  EXPECT_TRUE(released.expired());
  EXPECT_EQ(silent->heldRequests(), 1);

  // The next run of the store goes ahead, and a token that comes after all
  // starts nothing.
  silent->AnswerLate(kTokenA);
  // A new syncer with an account that gives its token runs normally. The late answer to the old
  // request causes no second callback and no second request.
  Outcome next = Run(Syncer({FakeBrindleAccount::WithToken("u1", kTokenA)}));
  EXPECT_TRUE(next.attempted);
  EXPECT_FALSE(next.aborted);
  EXPECT_EQ(next.error, nullptr);
  EXPECT_EQ(endpoint_->requests().size(), 1u);
  EXPECT_EQ(calls->load(), 1);
}

// An empty account list calls back before batchSyncWithAccounts returns: not attempted, aborted,
// code -14, with a NO_ACCOUNTS entry of UNKNOWN request type added to the info.
TEST_F(QuaverSyncerTest, NoAccountsAtAllIsAbortedWithItsError) {
  auto syncer = Syncer();
  auto info = std::make_shared<BRDQuaverSyncInfo>();
  bool called = false;
  syncer->batchSyncWithAccounts(
      {}, std::make_shared<BRDScopeSet>(), FetchReason::PERIODIC,
      std::make_shared<BRDThrottlingCache>(), info, {}, nullptr,
      [&called](bool attempted, platform::ErrorPtr error, bool aborted) {
        called = true;
        EXPECT_FALSE(attempted);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(error->code(), -14);
      });
  EXPECT_TRUE(called);
  EXPECT_EQ(info->single_sync(0).request_type(), QuaverSingleSync::UNKNOWN);
  EXPECT_EQ(info->single_sync(0).single_sync_error_type(),
            QuaverSingleSync::NO_ACCOUNTS);
  EXPECT_THAT(logger_->texts(), testing::Contains(HasSubstr(
                                    "Brindle failed to sync with multi oauth "
                                    "because no accounts were specified")));
}

// Accepts only -1 or a positive baseline.
TEST(BRDBrindleBuildDataTest, TheBaselineStaysSixtyFourBit) {
  const int64_t baseline = BRDBrindleBuildData::baselineChangelistAsInt();
  EXPECT_TRUE(baseline == -1 || baseline > 0);
}

}  // namespace
