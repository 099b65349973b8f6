/*
 * Tests BRDFlatFileBrindle against temporary store roots. They cover registration and the log
 * source mapping, commits, peeks and committed queries, corrupt snapshots, cross token files, the
 * token cache, sync scheduling, token gathering, a sync over a fake endpoint, a second process
 * sharing the root, and a token cache service bound through a private registry. Each test uses the
 * FlatFileBrindleTest fixture, which builds the store over a fake clock set to kNowMs, fake
 * internal flags and a logger writing into a temporary folder. Helpers turn asynchronous calls
 * into futures that must be ready within 30 s, recording whether the answer came on the completion
 * queue. Drain waits on both store queues before files, events or counters are read back, and
 * subclasses swap in scripted syncers, a fake sync endpoint or token helpers.
 */
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleBuildData.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDOptionalServices.h"
#include "Shared/Metrics/Brindle/Classes/BRDSyncSettings.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDBreakableLock.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/Classes/Private/BRDRecordParsing.h"
#include "Shared/Metrics/Brindle/brindle_log_event.pb.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineCounters.h"
#include "Shared/Metrics/Tallyline/counters.pb.h"
#include "absl/synchronization/notification.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/ServiceRegistry/BuiltInBindingsModule/Tunnelex_SRLBuiltInBindingsModule_SRLBindingsModule.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/virtual_clock.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "testing/brindle/brindle_store_writer.h"
#include "testing/brindle/fake_accounts.h"
#include "testing/brindle/fake_internal_flags.h"
#include "testing/brindle/fake_sync_endpoint.h"
#include "testing/brindle/log_events_reader.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::brindle::ios::CrossExperimentTokens;
using experiments::brindle::ios::LogSourceMapping;
using experiments::brindle::ios::RegistrationData;
using experiments::brindle::logging::BrindleLogEvent;
using experiments::quaver::Param;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using vt_testing::BrindleStoreWriter;

// A fixed time, so stamps can be checked: registration_time_seconds is expected to be kNowMs /
// 1000, that is 1800000000.
constexpr int64_t kNowMs = 1800000000000;

// A snapshot of an account with one partition of integer flags, its hash
// stamped as a sync stamps it.
ConfigurationSnapshot Snapshot(
    const std::string& account,
    const std::vector<std::pair<std::string, int64_t>>& flags) {
  ConfigurationSnapshot snapshot;
  snapshot.set_obfuscated_ambrel_id(account);
  snapshot.set_snapshot_token("token-" + account);
  auto* partition = snapshot.mutable_quaver_response()->add_param_partition();
  for (const auto& [name, value] : flags) {
    Param* param = partition->add_param();
    param->set_name(name);
    param->set_int_value(value);
    param->set_value_type(Param::INT_VALUE);
  }
  // The hash is stamped after the params are in place, so the snapshot passes the store's hash
  // check. Tests that want a corrupt snapshot add 1 to it afterwards.
  snapshot.set_flags_hash(BRDSnapshot::calculateFlagsHashForSnapshot(snapshot));
  return snapshot;
}

// A record from one package to another, holding the single token "t-<from>-<to>" with no
// provenance set.
CrossExperimentTokens Cross(const std::string& from, const std::string& to) {
  CrossExperimentTokens tokens;
  tokens.set_from_config_package(from);
  tokens.set_to_config_package(to);
  tokens.add_token()->set_experiment_token("t-" + from + "-" + to);
  return tokens;
}

// An empty tokens object. The cache tests compare by pointer, so each call must give a distinct
// object.
std::shared_ptr<const BRDBrindleExperimentTokens> Tokens() {
  return std::make_shared<const BRDBrindleExperimentTokens>(
      std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// One configuration answer, plus whether it arrived on the store's completion queue.
struct ConfigurationResult {
  std::shared_ptr<const BRDBrindleConfiguration> configuration;
  platform::ErrorPtr error;
  bool onCompletionQueue = false;
};

// nullopt for a configuration without flags, a missing name or a flag without a value; otherwise
// the flag's integer value.
std::optional<int64_t> IntFlag(const BRDBrindleConfiguration& configuration,
                               const std::string& name) {
  if (!configuration.flags().has_value()) return std::nullopt;
  auto found = configuration.flags()->find(name);
  if (found == configuration.flags()->end()) return std::nullopt;
  if (!found->second.value().has_value()) return std::nullopt;
  return found->second.value()->IntegerValue();
}

// Records committed package names. The mutex is needed because the store notifies it off the test
// thread while the test reads packages().
class RecordingObserver : public BRDCommitObserver {
 public:
  void didCommitWithBrindle(
      BRDBrindle&, const std::string& packageName,
      std::shared_ptr<const BRDBrindleConfiguration>) override {
    std::lock_guard<std::mutex> lock(mu_);
    packages_.push_back(packageName);
  }
  std::vector<std::string> packages() {
    std::lock_guard<std::mutex> lock(mu_);
    return packages_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> packages_;
};

class FlatFileBrindleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set first, so every stamp made during the test is kNowMs until a test moves it.
    clock_->SetCurrentTimeMilliseconds(kNowMs);
    flags_->SetNumber("log_events", platform::Value(true));
    logger_ =
        BRDBrindleLogger::initWithClock(clock_, logs_.path(), nullptr, flags_);
    // The session fetcher factory returns null; tests that need a network service build their own
    // store.
    store_ = BRDFlatFileBrindle::initWithClock(
        clock_, pidStore_, logger_, flags_, [] { return nullptr; },
        platform::SerialQueue::Create("BRDFlatFileBrindle"));
  }

  // The shared log writer keeps files open in the log folder: they are
  // closed before the folder goes.
  void TearDown() override {
    Drain();
    TLYLogWriter::sharedInstance()->flush();
  }

  // Waits for everything the store queued so far, callbacks and events
  // included.
  void Drain() {
    // Two rounds catch work that a block running in the first round queued on the other queue; a
    // longer chain would need more rounds.
    store_->workQueue()->Sync([] {});
    store_->completionQueue()->BarrierSync([] {});
    store_->workQueue()->Sync([] {});
    store_->completionQueue()->BarrierSync([] {});
  }

  // True when the current queue is the store's completion queue. It is checked inside callbacks.
  bool OnCompletionQueue() const {
    return platform::Queue::Current() == store_->completionQueue().get();
  }

  platform::ErrorPtr Await(
      const std::function<void(BRDErrorCallback)>& operation) {
    // The promise is shared, so the callback keeps it alive however long the store holds on to the
    // callback.
    auto promise = std::make_shared<std::promise<platform::ErrorPtr>>();
    std::future<platform::ErrorPtr> future = promise->get_future();
    // An answer on the wrong queue fails the test but still sets the value, so the wait below
    // ends.
    operation([this, promise](platform::ErrorPtr error) {
      EXPECT_TRUE(OnCompletionQueue());
      promise->set_value(error);
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    return future.get();
  }

  ConfigurationResult AwaitConfiguration(
      const std::function<void(BRDConfigurationCallback)>& operation) {
    auto promise = std::make_shared<std::promise<ConfigurationResult>>();
    std::future<ConfigurationResult> future = promise->get_future();
    operation([this, promise](
                  std::shared_ptr<const BRDBrindleConfiguration> configuration,
                  platform::ErrorPtr error) {
      promise->set_value({configuration, error, OnCompletionQueue()});
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    return future.get();
  }

  // Registers with version 3; the log sources default to {1}.
  platform::ErrorPtr Register(const std::string& package,
                              std::vector<int64_t> logSources = {1}) {
    return Await([&](BRDErrorCallback done) {
      store_->registerPackage(package, 3, logSources, std::nullopt, done);
    });
  }
  // user is passed as given; nullopt commits with no account named.
  ConfigurationResult Commit(const std::string& package,
                             std::optional<std::string> user = std::nullopt) {
    return AwaitConfiguration([&](BRDConfigurationCallback done) {
      store_->commitConfiguration(package, user, done);
    });
  }

  // Reads the local mapping file, or nullopt when none has been written yet.
  std::optional<LogSourceMapping> Mapping() {
    std::optional<std::string> bytes =
        platform::FileManager::defaultManager().contentsAtPath(
            roots_.Local("log_sources/all.pb"));
    if (!bytes.has_value()) return std::nullopt;
    LogSourceMapping mapping;
    EXPECT_TRUE(BRDParseRecord(*bytes, mapping, nullptr));
    return mapping;
  }
  // The packages listed for a log source, in stored order with duplicates kept. Empty when the
  // source has no entry.
  std::vector<std::string> Listed(const LogSourceMapping& mapping,
                                  int32_t source) {
    auto found = mapping.entry().find(source);
    if (found == mapping.entry().end()) return {};
    return {found->second.config_package().begin(),
            found->second.config_package().end()};
  }
  // Reads the package's registration record from the shared root.
  std::optional<RegistrationData> Registration(const std::string& package) {
    std::optional<std::string> bytes =
        platform::FileManager::defaultManager().contentsAtPath(
            roots_.Shared("registration/" + package + ".pb"));
    if (!bytes.has_value()) return std::nullopt;
    RegistrationData registration;
    EXPECT_TRUE(BRDParseRecord(*bytes, registration, nullptr));
    return registration;
  }
  bool Exists(const std::string& path) {
    return platform::FileManager::defaultManager().fileExistsAtPath(path);
  }
  // The file is named "<to>-<from>", receiver first, in the shared cross folder, as
  // ReceiverOfCrossFile expects.
  void WriteCross(const CrossExperimentTokens& tokens) {
    platform::ErrorPtr error;
    ASSERT_TRUE(BRDURL::writeDataToSharedDirectory(
        tokens.SerializeAsString(), BRDURLCrossDirectory,
        tokens.to_config_package() + "-" + tokens.from_config_package(),
        &error));
  }
  // Operation events written so far, with their event codes.
  std::vector<std::pair<int32_t, BrindleLogEvent>> Events() {
    // Drains and flushes first, so events written by callbacks still queued are on disk before the
    // files are read.
    Drain();
    TLYLogWriter::sharedInstance()->flush();
    std::vector<std::pair<int32_t, BrindleLogEvent>> events;
    for (const CADPLogEvent& event :
         vt_testing::LogEventsOf(logs_.path(), 69)) {
      BrindleLogEvent extension;
      EXPECT_TRUE(extension.ParseFromString(event.source_extension()));
      events.emplace_back(event.event_code(), extension);
    }
    return events;
  }

  vt_testing::ScopedBrindleRoots roots_;
  vt_testing::ScopedTempDir logs_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::shared_ptr<VSPPseudonymousIDStore> pidStore_ =
      std::make_shared<VSPPseudonymousIDStore>();
  std::shared_ptr<vt_testing::FakeInternalBrindleFlags> flags_ =
      std::make_shared<vt_testing::FakeInternalBrindleFlags>();
  std::shared_ptr<BRDBrindleLogger> logger_;
  std::shared_ptr<BRDFlatFileBrindle> store_;
};

TEST_F(FlatFileBrindleTest, RegistrationKeepsTheLogSourceMapping) {
  vt_testing::RecordingAssertionHandler assertions;
  ASSERT_EQ(Register("com.example.a", {5, 7}), nullptr);
  // Log sources 0 and -1 each raise one assertion and are dropped, while the repeated 3 is listed
  // twice.
  ASSERT_EQ(Register("com.example.b", {7, 0, -1, 3, 3}), nullptr);
  EXPECT_THAT(assertions.descriptions(),
              ElementsAre("Must pass a valid log source enum",
                          "Must pass a valid log source enum"));
  std::optional<LogSourceMapping> mapping = Mapping();
  ASSERT_TRUE(mapping.has_value());
  EXPECT_THAT(Listed(*mapping, 5), ElementsAre("com.example.a"));
  EXPECT_THAT(Listed(*mapping, 7),
              ElementsAre("com.example.a", "com.example.b"));
  EXPECT_THAT(Listed(*mapping, 3),
              ElementsAre("com.example.b", "com.example.b"));
  EXPECT_FALSE(mapping->entry().contains(0));
  EXPECT_FALSE(mapping->entry().contains(-1));

  // Registering again forgets the earlier log sources and moves the package
  // to the end of each list.
  ASSERT_EQ(Register("com.example.a", {7}), nullptr);
  mapping = Mapping();
  EXPECT_THAT(Listed(*mapping, 5), IsEmpty());
  EXPECT_THAT(Listed(*mapping, 7),
              ElementsAre("com.example.b", "com.example.a"));

  std::optional<RegistrationData> registration = Registration("com.example.a");
  ASSERT_TRUE(registration.has_value());
  EXPECT_EQ(registration->config_package(), "com.example.a");
  EXPECT_EQ(registration->version_code(), 3);
  EXPECT_EQ(registration->bundle_id(), platform::Bundle::Main()->identifier());
  // kNowMs is 1800000000000 ms, so the stamp is 1800000000 s.
  EXPECT_EQ(registration->registration_time_seconds(), kNowMs / 1000);
  EXPECT_EQ(registration->baseline_cl(),
            BRDBrindleBuildData::baselineChangelistAsInt());
  EXPECT_FALSE(registration->has_application_properties());
  EXPECT_TRUE(store_->packageRegistered("com.example.a", nullptr));
  EXPECT_FALSE(store_->packageRegistered("com.example.c", nullptr));
}

// Re-registering with the same log sources must keep the cache, even though the mapping holds maps
// whose serialised order may vary. Registering with other sources must drop it.
TEST_F(FlatFileBrindleTest, UnchangedMappingKeepsTheTokenCache) {
  ASSERT_EQ(Register("com.example.a", {5}), nullptr);
  // Entries with maps in them, which serialise in no fixed order.
  for (const char* space : {"one", "two", "three"}) {
    ASSERT_EQ(Await([&](BRDErrorCallback done) {
                store_->setExternalExperimentIDs({1}, space, 5, done);
              }),
              nullptr);
  }
  auto tokens = Tokens();
  // Stamped with time 100, so a lookup at 100 hits as long as the cache is intact.
  store_->setCachedTokens(tokens, "5:x", 100);
  ASSERT_EQ(Register("com.example.a", {5}), nullptr);
  EXPECT_EQ(store_->cachedTokensForKey("5:x", 100), tokens);
  ASSERT_EQ(Register("com.example.a", {6}), nullptr);
  EXPECT_EQ(store_->cachedTokensForKey("5:x", 100), nullptr);
}

TEST_F(FlatFileBrindleTest,
       RuntimePropertiesAreSetClearedAndDroppedByRegistration) {
  ASSERT_EQ(Register("com.example.a"), nullptr);
  ASSERT_EQ(Await([&](BRDErrorCallback done) {
              store_->setRuntimeASPForPackage("com.example.a", "asp", done);
            }),
            nullptr);
  EXPECT_EQ(Registration("com.example.a")->runtime_application_properties(),
            "asp");
  ASSERT_EQ(Await([&](BRDErrorCallback done) {
              store_->clearRuntimeASPForPackage("com.example.a", done);
            }),
            nullptr);
  EXPECT_FALSE(
      Registration("com.example.a")->has_runtime_application_properties());
  ASSERT_EQ(Await([&](BRDErrorCallback done) {
              store_->setRuntimeASPForPackage("com.example.a", "asp", done);
            }),
            nullptr);
  // Registering again clears the runtime properties set just before.
  ASSERT_EQ(Register("com.example.a"), nullptr);
  EXPECT_FALSE(
      Registration("com.example.a")->has_runtime_application_properties());

  // The same call for a package never registered fails with NotRegistered.
  platform::ErrorPtr error = Await([&](BRDErrorCallback done) {
    store_->setRuntimeASPForPackage("com.example.none", "asp", done);
  });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), BRDBrindleErrorCodeNotRegistered);
}

TEST_F(FlatFileBrindleTest, UnregisterRemovesEveryFileOfThePackageOnly) {
  // The tests use this as a multi-commit package. Its committed files are
  // "<package>-<account>.pb", so the other package's "<other>-u1.pb" begins the same way.
  const std::string multi = "com.example.m#@";
  // Another package whose name begins with the first one's and a "-".
  const std::string other = "com.example.m#@-x";
  ASSERT_EQ(Register(multi), nullptr);
  ASSERT_EQ(Register(other), nullptr);
  // Two accounts give two committed files, each written both locally and in the shared root.
  for (const std::string account : {"u1", "u2"}) {
    BrindleStoreWriter::WriteUncommitted(multi, account,
                                         Snapshot(account, {{"f", 1}}));
    ASSERT_NE(Commit(multi, account).configuration, nullptr);
  }
  BrindleStoreWriter::WriteUncommitted(other, "u1", Snapshot("u1", {{"f", 2}}));
  ASSERT_NE(Commit(other, "u1").configuration, nullptr);
  EXPECT_TRUE(Exists(roots_.Local("committed/" + multi + "-u1.pb")));
  EXPECT_TRUE(Exists(roots_.Shared("committed/" + multi + "-u2.pb")));
  // All three cross files involve the package as sender or receiver, so unregistering removes
  // every one of them and the folder ends empty.
  WriteCross(Cross(multi, "com.example.z"));
  WriteCross(Cross("com.example.z", multi));
  WriteCross(Cross("x", "com.example.m#@"));

  ASSERT_EQ(Await([&](BRDErrorCallback done) {
              store_->unregisterPackage(multi, done);
            }),
            nullptr);
  EXPECT_FALSE(store_->packageRegistered(multi, nullptr));
  for (const std::string account : {"u1", "u2"}) {
    EXPECT_FALSE(
        Exists(roots_.Local("committed/" + multi + "-" + account + ".pb")));
    EXPECT_FALSE(
        Exists(roots_.Shared("committed/" + multi + "-" + account + ".pb")));
    EXPECT_FALSE(
        Exists(roots_.Shared("uncommitted/" + account + "/" + multi + ".pb")));
  }
  EXPECT_THAT(BRDURL::protoFilesAtURL(roots_.Shared("cross"), nullptr),
              IsEmpty());
  // The other package keeps its files, though its names start with "<multi>-".
  EXPECT_TRUE(Exists(roots_.Local("committed/" + other + "-u1.pb")));
  EXPECT_TRUE(Exists(roots_.Shared("committed/" + other + "-u1.pb")));
  EXPECT_TRUE(Exists(roots_.Shared("uncommitted/u1/" + other + ".pb")));

  // A second unregister fails, since the first removed the registration.
  platform::ErrorPtr error = Await(
      [&](BRDErrorCallback done) { store_->unregisterPackage(multi, done); });
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), BRDBrindleErrorCodeNotRegistered);
}

TEST_F(FlatFileBrindleTest, CommitPeekAndCommittedQuery) {
  auto observer = std::make_shared<RecordingObserver>();
  store_->addCommitObserver(observer);
  const std::string package = "com.example.s";

  // A commit before registration fails, yet it is still answered on the completion queue.
  ConfigurationResult result = Commit(package, "u1");
  ASSERT_NE(result.error, nullptr);
  EXPECT_EQ(result.error->code(), BRDBrindleErrorCodeNotRegistered);
  EXPECT_TRUE(result.onCompletionQueue);

  ASSERT_EQ(Register(package), nullptr);
  // Registered but never committed: the committed query reports NoCommit.
  result = AwaitConfiguration([&](BRDConfigurationCallback done) {
    store_->committedConfiguration(package, done);
  });
  ASSERT_NE(result.error, nullptr);
  EXPECT_EQ(result.error->code(), BRDBrindleErrorCodeNoCommit);

  // Nothing synced yet: an empty configuration of the account.
  result = Commit(package, "u1");
  ASSERT_NE(result.configuration, nullptr);
  EXPECT_EQ(result.error, nullptr);
  EXPECT_TRUE(result.onCompletionQueue);

  BrindleStoreWriter::WriteUncommitted(package, "u1",
                                       Snapshot("u1", {{"f", 7}}));
  // peek reads the uncommitted snapshot without committing it, so the committed query below still
  // has no "f".
  result = AwaitConfiguration([&](BRDConfigurationCallback done) {
    store_->peekConfiguration(package, "u1", done);
  });
  ASSERT_NE(result.configuration, nullptr);
  EXPECT_EQ(IntFlag(*result.configuration, "f"), 7);
  result = AwaitConfiguration([&](BRDConfigurationCallback done) {
    store_->committedConfiguration(package, done);
  });
  EXPECT_EQ(IntFlag(*result.configuration, "f"), std::nullopt);

  result = Commit(package, "u1");
  EXPECT_EQ(IntFlag(*result.configuration, "f"), 7);
  EXPECT_EQ(result.configuration->userID(), "u1");
  result = AwaitConfiguration([&](BRDConfigurationCallback done) {
    store_->committedConfiguration(package, done);
  });
  EXPECT_EQ(IntFlag(*result.configuration, "f"), 7);
  // A commit writes both a local and a shared committed file.
  EXPECT_TRUE(Exists(roots_.Local("committed/" + package + ".pb")));
  EXPECT_TRUE(Exists(roots_.Shared("committed/" + package + ".pb")));

  // A single-commit package keeps only the last account's snapshot.
  BrindleStoreWriter::WriteUncommitted(package, "u2",
                                       Snapshot("u2", {{"f", 8}}));
  ASSERT_NE(Commit(package, "u2").configuration, nullptr);
  result = AwaitConfiguration([&](BRDConfigurationCallback done) {
    store_->committedConfiguration(package, done);
  });
  EXPECT_EQ(result.configuration->userID(), "u2");
  Drain();
  // Three successful commits (the empty one, f = 7 and u2) each notified the observer; the failed
  // one before registration did not.
  EXPECT_THAT(observer->packages(), ElementsAre(package, package, package));

  store_->removeCommitObserver(observer);
  // After removal, a further commit is not recorded.
  ASSERT_NE(Commit(package, "u2").configuration, nullptr);
  Drain();
  EXPECT_EQ(observer->packages().size(), 3u);
}

TEST_F(FlatFileBrindleTest, WrongQueryKindIsReportedAndAnswered) {
  vt_testing::RecordingAssertionHandler assertions;
  const std::string multi = "com.example.m#@";
  ASSERT_EQ(Register(multi), nullptr);
  // Committed with an empty account, the file name ends in "<package>-.pb".
  BrindleStoreWriter::WriteUncommitted(multi, "", Snapshot("", {{"f", 4}}));
  ASSERT_NE(Commit(multi).configuration, nullptr);
  EXPECT_TRUE(Exists(roots_.Shared("committed/" + multi + "-.pb")));
  // committedConfiguration without an account on a multi-commit package raises an assertion but
  // still answers with the snapshot.
  ConfigurationResult result =
      AwaitConfiguration([&](BRDConfigurationCallback done) {
        store_->committedConfiguration(multi, done);
      });
  ASSERT_NE(result.configuration, nullptr);
  EXPECT_EQ(IntFlag(*result.configuration, "f"), 4);
  // With an account on a single-commit package the opposite assertion fires; that package is not
  // even registered.
  result = AwaitConfiguration([&](BRDConfigurationCallback done) {
    store_->committedConfiguration("com.example.single", "u1", done);
  });
  EXPECT_THAT(assertions.descriptions(),
              ElementsAre("Can only call this API for single-commit packages.",
                          "Can only call this API for multi-commit packages."));
}

TEST_F(FlatFileBrindleTest, CorruptUncommittedSnapshotFailsCommitAndPeek) {
  const std::string package = "com.example.s";
  ASSERT_EQ(Register(package), nullptr);
  ConfigurationSnapshot good = Snapshot("u1", {{"f", 1}});
  BrindleStoreWriter::WriteUncommitted(package, "u1", good);
  ASSERT_NE(Commit(package, "u1").configuration, nullptr);
  ConfigurationSnapshot corrupt = Snapshot("u1", {{"f", 2}});
  // One more than the true hash makes the snapshot fail its check.
  corrupt.set_flags_hash(corrupt.flags_hash() + 1);
  BrindleStoreWriter::WriteUncommitted(package, "u1", corrupt);

  // Both commit and peek fail with CorruptSnapshot and no configuration, on the completion queue.
  ConfigurationResult commit = Commit(package, "u1");
  ConfigurationResult peek =
      AwaitConfiguration([&](BRDConfigurationCallback done) {
        store_->peekConfiguration(package, "u1", done);
      });
  for (const ConfigurationResult& result : {commit, peek}) {
    EXPECT_EQ(result.configuration, nullptr);
    ASSERT_NE(result.error, nullptr);
    EXPECT_EQ(result.error->code(), BRDBrindleErrorCodeCorruptSnapshot);
    EXPECT_TRUE(result.onCompletionQueue);
  }
  // The corruption is recorded in the sync metadata along with the package's name.
  std::optional<experiments::brindle::ios::SyncMetadata> metadata =
      BrindleStoreWriter::ReadSyncMetadata();
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(metadata->corrupt_flag_state(),
            experiments::brindle::ios::SyncMetadata::CORRUPTION_DETECTED);
  EXPECT_EQ(metadata->corrupted_config_package(), package);
  // The committed files stay as they were.
  ConfigurationResult committed =
      AwaitConfiguration([&](BRDConfigurationCallback done) {
        store_->committedConfiguration(package, done);
      });
  EXPECT_EQ(IntFlag(*committed.configuration, "f"), 1);
}

TEST_F(FlatFileBrindleTest, CorruptCommittedSnapshotIsRepairedByTheQuery) {
  const std::string package = "com.example.s";
  ASSERT_EQ(Register(package), nullptr);
  BrindleStoreWriter::WriteUncommitted(package, "u1",
                                       Snapshot("u1", {{"f", 3}}));
  ConfigurationSnapshot corrupt = Snapshot("u1", {{"f", 9}});
  corrupt.set_flags_hash(corrupt.flags_hash() + 1);
  platform::ErrorPtr error;
  // Only the local committed file is corrupt; the uncommitted snapshot with f = 3 stays good.
  ASSERT_TRUE(BRDURL::writeDataToLocalDirectory(
      corrupt.SerializeAsString(), BRDURLCommittedDirectory, package, &error));
  auto observer = std::make_shared<RecordingObserver>();
  store_->addCommitObserver(observer);

  // The query answers with a configuration and an error together. f = 3 comes from the good
  // uncommitted snapshot, and the observer sees one commit.
  ConfigurationResult result =
      AwaitConfiguration([&](BRDConfigurationCallback done) {
        store_->committedConfiguration(package, done);
      });
  ASSERT_NE(result.configuration, nullptr);
  EXPECT_EQ(IntFlag(*result.configuration, "f"), 3);
  ASSERT_NE(result.error, nullptr);
  EXPECT_EQ(result.error->code(), BRDBrindleErrorCodeCorruptSnapshot);
  EXPECT_TRUE(result.onCompletionQueue);
  Drain();
  EXPECT_THAT(observer->packages(), ElementsAre(package));

  std::vector<int32_t> codes;
  for (const auto& [code, event] : Events()) {
    if (code == 5 || code == 12) {
      codes.push_back(code);
      EXPECT_EQ(event.application_info().package_name(), package);
    }
    if (code == 12) {
      EXPECT_EQ(event.brindle_api_error_info().error_code(), -13);
      EXPECT_EQ(event.brindle_api_error_info().exception(),
                "com.vantor.brindle");
    }
  }
  EXPECT_THAT(codes, UnorderedElementsAre(5, 12));
}

TEST_F(FlatFileBrindleTest, CommitWritesCrossTokensAndRemovesItsStaleOnes) {
  const std::string package = "com.example.s";
  ASSERT_EQ(Register(package), nullptr);
  ConfigurationSnapshot snapshot = Snapshot("u1", {{"f", 1}});
  (*snapshot.mutable_cross_tokens())["com.example.x"] =
      Cross(package, "com.example.x");
  (*snapshot.mutable_cross_tokens())["com.example.y"] =
      Cross(package, "com.example.y");
  // From the server: a receiving package that is no plain file name.
  (*snapshot.mutable_cross_tokens())["../../escape"] =
      Cross(package, "../../escape");
  BrindleStoreWriter::WriteUncommitted(package, "u1", snapshot);
  WriteCross(Cross(package, "com.example.z"));         // stale, ours
  WriteCross(Cross("com.example.q", package));         // supplied to us
  WriteCross(Cross("a-" + package, "com.example.r"));  // another supplier

  // The commit writes one file per receiver in the snapshot, named "<receiver>-<package>", and
  // removes files this package sent that the snapshot no longer names. Files from other senders
  // stay, including one from "a-<package>", whose name also ends in "-<package>".
  ConfigurationResult result = Commit(package, "u1");
  ASSERT_NE(result.configuration, nullptr);
  EXPECT_EQ(result.error, nullptr);
  std::vector<std::string> names;
  for (const std::string& path :
       BRDURL::protoFilesAtURL(roots_.Shared("cross"), nullptr)) {
    names.push_back(path.substr(path.find_last_of('/') + 1));
  }
  EXPECT_THAT(names,
              UnorderedElementsAre("com.example.x-" + package + ".pb",
                                   "com.example.y-" + package + ".pb",
                                   package + "-com.example.q.pb",
                                   "com.example.r-a-" + package + ".pb"));
  // The receiver "../../escape" produces no file, neither in the folder nor above it.
  EXPECT_FALSE(Exists(roots_.temp().Child("shared/escape-" + package + ".pb")));
}

TEST_F(FlatFileBrindleTest, TokenCacheFollowsTheModificationTime) {
  auto a = Tokens();
  auto b = Tokens();
  // Non-positive times never cache.
  store_->setCachedTokens(a, "k", 0);
  EXPECT_EQ(store_->cachedTokensForKey("k", 0), nullptr);
  // Entries under different keys share one time, because the cache holds a single modification
  // time for all of them.
  store_->setCachedTokens(a, "k", 10);
  store_->setCachedTokens(b, "j", 10);
  EXPECT_EQ(store_->cachedTokensForKey("k", 10), a);
  EXPECT_EQ(store_->cachedTokensForKey("j", 10), b);
  EXPECT_EQ(store_->cachedTokensForKey("k", -1), nullptr);
  // Another time empties the cache, even back at the old time.
  EXPECT_EQ(store_->cachedTokensForKey("k", 11), nullptr);
  EXPECT_EQ(store_->cachedTokensForKey("k", 10), nullptr);
  store_->setCachedTokens(a, "k", 10);
  // Storing at another time also empties the cache, so a stored at 10 is gone once b is stored at
  // 12.
  store_->setCachedTokens(b, "j", 12);
  EXPECT_EQ(store_->cachedTokensForKey("k", 12), nullptr);
  EXPECT_EQ(store_->cachedTokensForKey("j", 12), b);
  store_->invalidateTokenCache();
  EXPECT_EQ(store_->cachedTokensForKey("j", 12), nullptr);
}

TEST_F(FlatFileBrindleTest, OperationsAreCountedAndLogged) {
  ASSERT_EQ(Register("com.example.a", {5, 7}), nullptr);
  clock_->SetCurrentTimeMilliseconds(kNowMs + 40);
  ASSERT_EQ(Register("com.example.a", {5}), nullptr);
  ASSERT_NE(Commit("com.example.a", "u1").configuration, nullptr);
  ASSERT_NE(Await([&](BRDErrorCallback done) {
              store_->unregisterPackage("com.example.none", done);
            }),
            nullptr);
  std::vector<std::pair<int32_t, BrindleLogEvent>> events = Events();
  // Four events: two registrations (code 1), one commit (code 5) and the failed unregister (code
  // 3).
  ASSERT_EQ(events.size(), 4u);
  std::map<int32_t, int> byCode;
  for (const auto& [code, event] : events) ++byCode[code];
  EXPECT_EQ(byCode[1], 2);
  EXPECT_EQ(byCode[5], 1);
  EXPECT_EQ(byCode[3], 1);
  for (const auto& [code, event] : events) {
    const auto& info = event.application_info();
    if (code == 1) {
      // Registrations carry no user, and they carry the version 3 passed by Register.
      EXPECT_EQ(info.user(), "");
      EXPECT_EQ(info.package_version(), 3);
      EXPECT_FALSE(event.has_brindle_api_error_info());
    } else if (code == 5) {
      EXPECT_EQ(info.user(), "u1");
    } else if (code == 3) {
      EXPECT_EQ(info.package_name(), "com.example.none");
      EXPECT_EQ(event.brindle_api_error_info().error_code(), -2);
    }
  }

  // Counters are written only when flushed, and the counter queue must finish before the log files
  // are read.
  logger_->flushCountersToLogger();
  logger_->autoCounters()->queue()->Sync([] {});
  TLYLogWriter::sharedInstance()->flush();
  EXPECT_FALSE(vt_testing::LogEventsOf(logs_.path(), 70).empty());
}

// The factory runs on the first request only, and the store makes its work queue the service's
// callback queue.
TEST_F(FlatFileBrindleTest, SessionFetcherServiceIsMadeOnceOnTheWorkQueue) {
  int made = 0;
  auto service = std::make_shared<platform::SessionFetcherService>();
  auto store = BRDFlatFileBrindle::initWithClock(
      clock_, nullptr, nullptr, flags_,
      [&made, service] {
        ++made;
        return service;
      },
      platform::SerialQueue::Create("BRDFlatFileBrindle"));
  EXPECT_EQ(store->sessionFetcherService(), service);
  EXPECT_EQ(store->sessionFetcherService(), service);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(service->callbackQueue(), store->workQueue());
}

}  // namespace

namespace {

// What a scripted syncer reports.
struct SyncScript {
  // The defaults (attempted, no error, not aborted) script a success.
  bool attempted = true;
  platform::ErrorPtr error;
  bool aborted = false;
};

// A syncer that records when it runs and calls back on its queue with its
// script, checking that no other syncer of the store runs meanwhile.
class ScriptedSyncer : public BRDQuaverSyncerProtocol {
 public:
  // Shared by all syncers of one store. started lists labels in start order, and overlapped
  // records any start made while another syncer's answer was still pending.
  struct Journal {
    std::mutex mu;
    std::vector<std::string> started;
    int running = 0;
    bool overlapped = false;
  };

  ScriptedSyncer(
      std::string label, bool internal, SyncScript script,
      std::shared_ptr<const BRDBrindleSyncAfterConfiguration> syncAfter,
      std::shared_ptr<platform::Queue> queue, std::shared_ptr<Journal> journal)
      : label_(std::move(label)),
        internal_(internal),
        script_(std::move(script)),
        syncAfter_(std::move(syncAfter)),
        queue_(std::move(queue)),
        journal_(std::move(journal)) {}

  void syncWithCallback(BRDQuaverSyncCallback callback) override {
    {
      std::lock_guard<std::mutex> lock(journal_->mu);
      journal_->started.push_back(label_);
      // running counts syncers started but not yet answered, so a start while one is pending marks
      // an overlap.
      if (++journal_->running > 1) journal_->overlapped = true;
    }
    auto shared = std::make_shared<BRDQuaverSyncCallback>(std::move(callback));
    // The answer always comes later, on queue_. running drops before the callback runs, so the
    // store's next start is not counted as an overlap. Each answer carries a fresh sync info,
    // which the store fills with its latency, and no periodic task info.
    queue_->Async([this, shared] {
      {
        std::lock_guard<std::mutex> lock(journal_->mu);
        --journal_->running;
      }
      (*shared)(script_.attempted, script_.error, script_.aborted,
                std::make_shared<BRDQuaverSyncInfo>(), nullptr);
    });
  }
  bool isInternalQuaverSyncer() const override { return internal_; }
  std::shared_ptr<const BRDBrindleSyncAfterConfiguration>
  syncAfterConfiguration() const override {
    return syncAfter_;
  }

 private:
  const std::string label_;
  const bool internal_;
  const SyncScript script_;
  const std::shared_ptr<const BRDBrindleSyncAfterConfiguration> syncAfter_;
  const std::shared_ptr<platform::Queue> queue_;
  const std::shared_ptr<Journal> journal_;
};

// The store with scripted syncers: request n makes "internal<n>" and
// "regular<n>", the regular one reporting the next script. They answer on the
// work queue unless told another.
class ScriptedSyncStore : public BRDFlatFileBrindle {
 public:
  using BRDFlatFileBrindle::BRDFlatFileBrindle;

  // Public, so tests can script answers and read the journal.
  std::shared_ptr<ScriptedSyncer::Journal> journal =
      std::make_shared<ScriptedSyncer::Journal>();
  std::vector<SyncScript> scripts;
  std::shared_ptr<platform::Queue> answerQueue;

 protected:
  // Called before makeSyncer for each request, so it advances the count and both syncers of
  // request n share n.
  std::shared_ptr<BRDQuaverSyncerProtocol> makeInternalSyncer(
      std::optional<std::string>, bool) override {
    return std::make_shared<ScriptedSyncer>(
        "internal" + std::to_string(++requests_), true, SyncScript{}, nullptr,
        AnswerQueue(), journal);
  }
  std::shared_ptr<BRDQuaverSyncerProtocol> makeSyncer(
      std::vector<BRDBrindleAccountRef>, std::optional<std::string>, bool,
      std::shared_ptr<const BRDBrindleSyncAfterConfiguration> syncAfter)
      override {
    SyncScript script;
    // Requests beyond the scripts get the default script, which is a success.
    if (static_cast<size_t>(requests_) <= scripts.size()) {
      script = scripts[requests_ - 1];
    }
    return std::make_shared<ScriptedSyncer>(
        "regular" + std::to_string(requests_), false, script,
        std::move(syncAfter), AnswerQueue(), journal);
  }

 private:
  // The work queue, unless answerQueue is set.
  std::shared_ptr<platform::Queue> AnswerQueue() const {
    return answerQueue != nullptr ? answerQueue : workQueue();
  }

  // Touched only from syncExperimentsWithServer on the requesting thread; the tests request from a
  // single thread.
  int requests_ = 0;
};

class FlatFileBrindleSyncTest : public FlatFileBrindleTest {
 protected:
  void SetUp() override {
    FlatFileBrindleTest::SetUp();
    // The scripted store replaces store_, so every helper of the base fixture acts on it. Its
    // session fetcher factory returns null.
    scripted_ = std::make_shared<ScriptedSyncStore>(
        clock_, pidStore_, logger_, flags_,
        [] { return std::shared_ptr<platform::SessionFetcherService>(); },
        platform::SerialQueue::Create("BRDFlatFileBrindle"));
    store_ = scripted_;
  }

  struct SyncResult {
    bool attempted = false;
    platform::ErrorPtr error;
    bool onCompletionQueue = false;
  };
  // Syncs with no account service. The future holds what the caller's callback received and
  // whether it came on the completion queue.
  std::future<SyncResult> Sync(
      std::shared_ptr<const BRDBrindleSyncAfterConfiguration> syncAfter =
          nullptr) {
    auto promise = std::make_shared<std::promise<SyncResult>>();
    std::future<SyncResult> future = promise->get_future();
    store_->syncExperimentsWithServer(
        nullptr, std::move(syncAfter),
        [this, promise](bool attempted, platform::ErrorPtr error) {
          promise->set_value({attempted, error, OnCompletionQueue()});
        });
    return future;
  }
  // Counts per counter name written so far.
  std::map<uint64_t, int64_t> Counted() {
    // Drains, flushes the counters, waits on the counter queue and flushes the writer before
    // reading. It then sums every bucket per hashed name.
    Drain();
    logger_->flushCountersToLogger();
    logger_->autoCounters()->queue()->Sync([] {});
    TLYLogWriter::sharedInstance()->flush();
    std::map<uint64_t, int64_t> counted;
    for (const CADPLogEvent& event :
         vt_testing::LogEventsOf(logs_.path(), 70)) {
      tallyline::counters::Counters record;
      EXPECT_TRUE(record.ParseFromString(event.source_extension()));
      for (const auto& counter : record.counter()) {
        for (const auto& bucket : counter.bucket()) {
          counted[counter.hashed_name()] += bucket.count();
        }
      }
    }
    return counted;
  }
  // Counters are keyed by the hash of their name.
  static uint64_t Name(absl::string_view name) {
    return TLYTallylineCountersWFKMetricHashForString(name);
  }

  std::shared_ptr<ScriptedSyncStore> scripted_;
};

TEST_F(FlatFileBrindleSyncTest, RequestsRunTheirTasksOneAfterAnother) {
  // Request 1 succeeds; request 2 is not attempted and carries the error "e".
  scripted_->scripts = {
      SyncScript{}, SyncScript{false, platform::Error::Create("e", 1), false}};
  std::future<SyncResult> first = Sync();
  // Issued before the first request finishes, so its tasks queue behind request 1's.
  std::future<SyncResult> second = Sync(
      std::make_shared<BRDBrindleSyncAfterConfiguration>("com.example.a", 42));
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  SyncResult one = first.get();
  SyncResult two = second.get();
  EXPECT_TRUE(one.attempted);
  EXPECT_EQ(one.error, nullptr);
  EXPECT_TRUE(one.onCompletionQueue);
  EXPECT_FALSE(two.attempted);
  ASSERT_NE(two.error, nullptr);
  EXPECT_TRUE(two.onCompletionQueue);
  Drain();
  {
    std::lock_guard<std::mutex> lock(scripted_->journal->mu);
    // Each request's internal task runs before its regular one, and no syncer starts before the
    // previous one has answered.
    EXPECT_THAT(scripted_->journal->started,
                ElementsAre("internal1", "regular1", "internal2", "regular2"));
    EXPECT_FALSE(scripted_->journal->overlapped);
  }

  // The own package was registered once, with log source 69 and version 1,
  // and committed for the logged-out user.
  const std::string own = BRDBrindleUtil::brd_brindlePackageName();
  std::optional<RegistrationData> registration = Registration(own);
  ASSERT_TRUE(registration.has_value());
  EXPECT_EQ(registration->version_code(), 1);
  EXPECT_THAT(Listed(*Mapping(), 69), ElementsAre(own));
  EXPECT_TRUE(Exists(roots_.Shared("committed/" + own + ".pb")));

  std::vector<int32_t> codes;
  int64_t requested = 0;
  // Only the regular2 event carries a requested serving version: 42, taken from the sync-after
  // configuration, with the error's text as its exception.
  for (const auto& [code, event] : Events()) {
    codes.push_back(code);
    if (code == 28 &&
        event.application_info().has_requested_serving_version()) {
      requested = event.application_info().requested_serving_version();
      EXPECT_EQ(event.brindle_api_error_info().exception(), "e");
    }
  }
  // Register and commit of the own package, then four sync events.
  EXPECT_THAT(codes, UnorderedElementsAre(1, 5, 28, 28, 28, 28));
  EXPECT_EQ(requested, 42);

  std::map<uint64_t, int64_t> counted = Counted();
  // One count per request. Internal syncs count no outcome, which leaves one success and one
  // no-attempt.
  EXPECT_EQ(counted[Name("FlatFile-Sync")], 2);
  EXPECT_EQ(counted[Name("FlatFile-Sync-Success")], 1);
  // Not attempted, though an error came with it.
  EXPECT_EQ(counted[Name("FlatFile-Sync-NoAttempt")], 1);
  EXPECT_EQ(counted[Name("FlatFile-Sync-Error")], 0);
  EXPECT_EQ(counted[Name("FlatFile-Register")], 1);
  EXPECT_EQ(counted[Name("FlatFile-Commit")], 1);
}

// A syncer may answer on another queue than the store's work queue (the
// regular syncer answers a failure before its request on the queue its
// account tokens came on) while further requests queue their tasks on the
// work queue. Taking the ended task off the queue of tasks where the answer
// came would race with them: ThreadSanitizer reports that race on every run,
// other builds see it only when it loses or repeats a task.
TEST_F(FlatFileBrindleSyncTest,
       SyncersAnsweringOnAnotherQueueStillRunOneAfterAnother) {
  // A global queue answers instead of the work queue.
  scripted_->answerQueue =
      platform::Queue::Global(platform::QueuePriority::kUtility);
  // Eight requests are queued back to back from this thread while their answers arrive on another
  // queue.
  constexpr int kRequests = 8;
  std::vector<std::future<SyncResult>> results;
  for (int i = 0; i < kRequests; ++i) results.push_back(Sync());
  for (std::future<SyncResult>& result : results) {
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    EXPECT_TRUE(result.get().onCompletionQueue);
  }
  Drain();
  std::vector<std::string> expected;
  for (int i = 1; i <= kRequests; ++i) {
    expected.push_back("internal" + std::to_string(i));
    expected.push_back("regular" + std::to_string(i));
  }
  std::lock_guard<std::mutex> lock(scripted_->journal->mu);
  EXPECT_THAT(scripted_->journal->started, ElementsAreArray(expected));
  EXPECT_FALSE(scripted_->journal->overlapped);
}

TEST_F(FlatFileBrindleSyncTest,
       AbortedOutranksErrorAndTheOwnPackageRegistersOnce) {
  // Request 1 is aborted with an error, request 2 errs without aborting, and request 3 gets the
  // default success.
  scripted_->scripts = {
      SyncScript{true, platform::Error::Create("e", 1), true},
      SyncScript{true, platform::Error::Create("e", 2), false}};
  ASSERT_EQ(Sync().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  const std::string own = BRDBrindleUtil::brd_brindlePackageName();
  Drain();
  // Unregistering the own package leaves the store's registered flag set, so the next sync does
  // not register it again.
  ASSERT_EQ(Await([&](BRDErrorCallback done) {
              store_->unregisterPackage(own, done);
            }),
            nullptr);
  ASSERT_EQ(Sync().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  Drain();
  EXPECT_FALSE(store_->packageRegistered(own, nullptr));
  // After the reset, the next sync registers the own package again, giving two registrations in
  // all.
  store_->resetRegisterBrindle();
  ASSERT_EQ(Sync().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  Drain();
  EXPECT_TRUE(store_->packageRegistered(own, nullptr));

  std::map<uint64_t, int64_t> counted = Counted();
  // Aborted outranks the error that came with it.
  EXPECT_EQ(counted[Name("FlatFile-Sync-Aborted")], 1);
  EXPECT_EQ(counted[Name("FlatFile-Sync-Error")], 1);
  EXPECT_EQ(counted[Name("FlatFile-Sync-Success")], 1);
  EXPECT_EQ(counted[Name("FlatFile-Register")], 2);
}

}  // namespace

namespace {

using experiments::quaver::CrossAppDescriptor;
using experiments::quaver::DeviceExperimentIds;

// One token per pair; a negative provenance leaves that token's provenance unset.
CrossExperimentTokens CrossWith(
    const std::string& from, const std::string& to,
    const std::vector<std::pair<std::string, int>>& tokens) {
  CrossExperimentTokens record;
  record.set_from_config_package(from);
  record.set_to_config_package(to);
  for (const auto& [token, provenance] : tokens) {
    auto* added = record.add_token();
    added->set_experiment_token(token);
    if (provenance >= 0) {
      added->set_provenance(
          static_cast<CrossAppDescriptor::DiversionProvenance>(provenance));
    }
  }
  return record;
}

class FlatFileBrindleTokensTest : public FlatFileBrindleTest {
 protected:
  struct TokensResult {
    std::shared_ptr<const BRDBrindleExperimentTokens> tokens;
    platform::ErrorPtr error;
    bool onCompletionQueue = false;
  };
  // Asks for the tokens of a log source and account and waits for the answer.
  TokensResult Tokens(int64_t logSource, VSPAccountIDRef account) {
    return AwaitTokens([&](BRDExperimentTokensCallback done) {
      store_->experimentTokens(logSource, account, done);
    });
  }
  TokensResult AwaitTokens(
      const std::function<void(BRDExperimentTokensCallback)>& operation) {
    auto promise = std::make_shared<std::promise<TokensResult>>();
    std::future<TokensResult> future = promise->get_future();
    operation([this, promise](
                  std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
                  platform::ErrorPtr error) {
      promise->set_value({tokens, error, OnCompletionQueue()});
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    return future.get();
  }
  platform::ErrorPtr SetExternal(std::vector<int64_t> ids,
                                 const std::string& space, int64_t logSource) {
    return Await([&](BRDErrorCallback done) {
      store_->setExternalExperimentIDs(ids, space, logSource, done);
    });
  }
  void CommitWithToken(const std::string& package, const std::string& account,
                       const std::string& token) {
    ConfigurationSnapshot snapshot = Snapshot(account, {{"f", 1}});
    snapshot.mutable_quaver_response()->set_experiment_token(token);
    BrindleStoreWriter::WriteUncommitted(package, account, snapshot);
    ASSERT_NE(Commit(package, account).configuration, nullptr);
  }
  // Parses the external blob; concatenated records merge, so the always-ids of every namespace
  // come back together.
  static std::vector<int32_t> Always(const BRDBrindleExperimentTokens& tokens) {
    DeviceExperimentIds ids;
    EXPECT_TRUE(
        ids.ParseFromString(tokens.externalExperimentIDs()->clear_blob()));
    return {ids.always().begin(), ids.always().end()};
  }

  // An Ambrel account, so token lookups ask the user token cache service.
  VSPAccountIDRef u1_ = VSPAmbrelAccountID::accountIDWithAmbrelID("u1");
};

TEST_F(FlatFileBrindleTokensTest, GathersSnapshotCrossAndExternalTokens) {
  ASSERT_EQ(Register("com.example.a", {10}), nullptr);
  ASSERT_EQ(Register("com.example.b", {10}), nullptr);  // never committed
  // Its name begins with "com.example.a-", so cross files meant for it look like files for
  // com.example.a.
  ASSERT_EQ(Register("com.example.a-b", {11}), nullptr);
  CommitWithToken("com.example.a", "u1", "ta");
  // Provenances 1, 3 and 4 are kept under keys 0, 2 and 3; provenance 0 and the unset one are
  // dropped.
  WriteCross(
      CrossWith("com.example.x", "com.example.a",
                {{"x1", 1}, {"x0", 0}, {"x3", 3}, {"x4", 4}, {"xn", -1}}));
  // Named like a file for "com.example.a", but its record says otherwise.
  WriteCross(CrossWith("com.example.y", "com.example.a-b", {{"y1", 1}}));
  // For log source 10, "one" ends with {3} and "two" with {7}. Source 11's ids stay out of source
  // 10's blob.
  ASSERT_EQ(SetExternal({1, 2}, "one", 10), nullptr);
  ASSERT_EQ(SetExternal({3}, "one", 10), nullptr);
  ASSERT_EQ(SetExternal({7}, "two", 10), nullptr);
  ASSERT_EQ(SetExternal({9}, "one", 11), nullptr);

  TokensResult result = Tokens(10, u1_);
  ASSERT_EQ(result.error, nullptr);
  EXPECT_TRUE(result.onCompletionQueue);
  ASSERT_NE(result.tokens, nullptr);
  // com.example.b was never committed, so only com.example.a's snapshot adds a token and sets the
  // user.
  EXPECT_EQ(result.tokens->user(), "u1");
  EXPECT_THAT(*result.tokens->tokens(), ElementsAre("ta"));
  EXPECT_EQ(*result.tokens->crossTokens(),
            (BRDBrindleCrossTokens{{0, {"x1"}}, {2, {"x3"}}, {3, {"x4"}}}));
  EXPECT_THAT(Always(*result.tokens), UnorderedElementsAre(3, 7));

  // A log source without packages: the account's id and nothing else.
  result = Tokens(12, u1_);
  EXPECT_EQ(result.tokens->user(), "u1");
  EXPECT_THAT(*result.tokens->tokens(), IsEmpty());
  EXPECT_THAT(*result.tokens->crossTokens(), IsEmpty());
  EXPECT_EQ(result.tokens->externalExperimentIDs()->clear_blob(), "");
}

TEST_F(FlatFileBrindleTokensTest, SnapshotsOfDifferentAccountsGiveNoUser) {
  const std::string multi = "com.example.m#@";
  ASSERT_EQ(Register("com.example.a", {10}), nullptr);
  ASSERT_EQ(Register(multi, {10}), nullptr);
  CommitWithToken("com.example.a", "u2", "ta");
  CommitWithToken(multi, "u1", "tm");
  // The two snapshots belong to u2 and u1, so no single user can be named and the user is empty.
  TokensResult result = Tokens(10, u1_);
  ASSERT_NE(result.tokens, nullptr);
  EXPECT_EQ(result.tokens->user(), "");
  EXPECT_THAT(*result.tokens->tokens(), UnorderedElementsAre("ta", "tm"));

  // A corrupt committed snapshot adds neither its token nor its account.
  ConfigurationSnapshot corrupt = Snapshot("u2", {{"f", 5}});
  corrupt.set_flags_hash(1);
  corrupt.mutable_quaver_response()->set_experiment_token("bad");
  platform::ErrorPtr error;
  ASSERT_TRUE(BRDURL::writeDataToLocalDirectory(corrupt.SerializeAsString(),
                                                BRDURLCommittedDirectory,
                                                "com.example.a", &error));
  // Writing the committed file leaves the cross folder untouched, so the cache must be dropped by
  // hand for the new file to be read.
  store_->invalidateTokenCache();
  result = Tokens(10, u1_);
  EXPECT_EQ(result.tokens->user(), "u1");
  EXPECT_THAT(*result.tokens->tokens(), ElementsAre("tm"));
}

TEST_F(FlatFileBrindleTokensTest, CacheAnswersUntilTheCrossFolderChanges) {
  ASSERT_EQ(Register("com.example.a", {10}), nullptr);
  CommitWithToken("com.example.a", "u1", "ta");
  // This first call fills the cache and reads the folder's time at kNowMs.
  ASSERT_THAT(*Tokens(10, u1_).tokens->crossTokens(), IsEmpty());

  // A hit is answered without the work queue.
  absl::Notification release;
  // The work queue is held until release, so this answer can only come from the cache.
  store_->workQueue()->Async([&release] { release.WaitForNotification(); });
  TokensResult cached = Tokens(10, u1_);
  release.Notify();
  EXPECT_TRUE(cached.onCompletionQueue);
  EXPECT_THAT(*cached.tokens->tokens(), ElementsAre("ta"));

  // Another process supplies cross tokens: unseen for 10 s, then read.
  WriteCross(CrossWith("com.example.x", "com.example.a", {{"x1", 1}}));
  // The file system stamps times with a coarse clock: the folder's change is
  // made to show.
  std::filesystem::last_write_time(
      roots_.Shared("cross"),
      std::filesystem::last_write_time(roots_.Shared("cross")) +
          std::chrono::seconds(1));
  // 9999 ms after the last read the cached time is still used, so the cache answers without the
  // new file.
  clock_->SetCurrentTimeMilliseconds(kNowMs + 9999);
  EXPECT_THAT(*Tokens(10, u1_).tokens->crossTokens(), IsEmpty());
  // At 10000 ms the folder is read again; its new time empties the cache and the tokens are
  // gathered afresh.
  clock_->SetCurrentTimeMilliseconds(kNowMs + 10000);
  EXPECT_EQ(*Tokens(10, u1_).tokens->crossTokens(),
            (BRDBrindleCrossTokens{{0, {"x1"}}}));

  // A commit drops the cache.
  CommitWithToken("com.example.a", "u1", "tb");
  // Committing "tb" must drop the cache, or the old "ta" would come back.
  EXPECT_THAT(*Tokens(10, u1_).tokens->tokens(), ElementsAre("tb"));
}

TEST_F(FlatFileBrindleTokensTest, TokensOfTheCurrentBundle) {
  ASSERT_EQ(Register("com.example.a", {10}), nullptr);
  ASSERT_EQ(Register("com.example.b", {11}), nullptr);
  CommitWithToken("com.example.a", "u1", "ta");
  CommitWithToken("com.example.b", "u2", "tb");
  // Provenance 2 goes under key 1. com.example.b was registered by this bundle, so its cross file
  // counts even though no log source is asked for.
  WriteCross(CrossWith("com.example.x", "com.example.b", {{"x2", 2}}));
  ASSERT_EQ(SetExternal({4}, "one", 10), nullptr);
  // The bundle's blob holds the ids of both log sources.
  ASSERT_EQ(SetExternal({5}, "one", 11), nullptr);
  TokensResult result = AwaitTokens([&](BRDExperimentTokensCallback done) {
    store_->experimentTokensForCurrentBundleWithCallback(done);
  });
  ASSERT_EQ(result.error, nullptr);
  EXPECT_TRUE(result.onCompletionQueue);
  // The bundle's answer never names a user.
  EXPECT_EQ(result.tokens->user(), "");
  EXPECT_THAT(*result.tokens->tokens(), UnorderedElementsAre("ta", "tb"));
  EXPECT_EQ(*result.tokens->crossTokens(),
            (BRDBrindleCrossTokens{{1, {"x2"}}}));
  EXPECT_THAT(Always(*result.tokens), UnorderedElementsAre(4, 5));

  // An empty committed file is a file error, not "no tokens".
  platform::ErrorPtr error;
  // An empty file replaces com.example.a's local committed snapshot.
  ASSERT_TRUE(BRDURL::writeDataToLocalDirectory("", BRDURLCommittedDirectory,
                                                "com.example.a", &error));
  result = AwaitTokens([&](BRDExperimentTokensCallback done) {
    store_->experimentTokensForCurrentBundleWithCallback(done);
  });
  EXPECT_EQ(result.tokens, nullptr);
  ASSERT_NE(result.error, nullptr);
  EXPECT_EQ(result.error->code(), BRDBrindleErrorCodeFileError);
  EXPECT_TRUE(result.onCompletionQueue);
}

}  // namespace

namespace {

// The store with its real syncers, over the fake sync endpoint.
class FlatFileBrindleEndToEndTest
    : public FlatFileBrindleTest,
      protected vt_testing::FakeSyncEndpointHarness {
 protected:
  // endpoint_ and service_ come from the harness; the store's session fetcher factory hands out
  // service_.
  void SetUp() override {
    FlatFileBrindleTest::SetUp();
    // The pseudonymous id directory and the server base URL are process-wide settings; TearDown
    // sets both back.
    VSPPseudonymousIDStore::setDefaultDirectory(roots_.temp().Child("pid"));
    BRDSyncSettings::setServerBaseURL("https://sync.example.test");
    store_ = BRDFlatFileBrindle::initWithClock(
        clock_, pidStore_, logger_, flags_, [this] { return service_; },
        platform::SerialQueue::Create("BRDFlatFileBrindle"));
  }
  void TearDown() override {
    FlatFileBrindleTest::TearDown();
    BRDSyncSettings::setServerBaseURL(std::nullopt);
    VSPPseudonymousIDStore::setDefaultDirectory(std::nullopt);
  }
  // Syncs with an account service that has no accounts, then waits up to 30 s.
  std::pair<bool, platform::ErrorPtr> SyncAndWait() {
    // The promise lives on the stack and the callback captures it by reference, which holds only
    // because this function waits for the answer.
    std::promise<std::pair<bool, platform::ErrorPtr>> done;
    store_->syncExperimentsWithServer(
        std::make_shared<vt_testing::FakeBrindleAccountService>(
            std::vector<BRDBrindleAccountRef>{}),
        [&done](bool attempted, platform::ErrorPtr error) {
          done.set_value({attempted, error});
        });
    std::future<std::pair<bool, platform::ErrorPtr>> future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    return future.get();
  }
  // The package names of a recorded request, or empty when it holds no parsed request.
  static std::vector<std::string> Packages(
      const vt_testing::RecordedSyncRequest& r) {
    std::vector<std::string> packages;
    if (!r.request.has_value()) return packages;
    for (const auto& application : r.request->application_request()) {
      packages.push_back(application.scope().config_package());
    }
    return packages;
  }

  struct TokensResult {
    std::shared_ptr<const BRDBrindleExperimentTokens> tokens;
    platform::ErrorPtr error;
  };
  // Asks with no account and blocks until answered, with no timeout.
  TokensResult AwaitTokens(int64_t logSource) {
    std::promise<TokensResult> done;
    store_->experimentTokens(
        logSource, VSPNoAccountID::sharedInstance(),
        [&done](std::shared_ptr<const BRDBrindleExperimentTokens> tokens,
                platform::ErrorPtr error) {
          done.set_value({tokens, error});
        });
    return done.get_future().get();
  }
};

TEST_F(FlatFileBrindleEndToEndTest, RegisterSyncCommitAndRead) {
  const std::string package = "com.example.a";
  const std::string own = BRDBrindleUtil::brd_brindlePackageName();
  ASSERT_EQ(Register(package, {10}), nullptr);

  // The server answers the regular sync with one flag for the logged-out
  // user.
  experiments::quaver::ExperimentsAndConfigsResponse internal;
  experiments::quaver::ExperimentsAndConfigsResponse regular;
  auto* response = regular.add_application_response();
  response->mutable_scope()->set_config_package(package);
  response->mutable_scope()->set_version_code(3);
  response->mutable_scope()->mutable_device_account()->set_auth_token_index(-1);
  // The answer names the scope as the request did.
  response->mutable_scope()->set_baseline_cl(
      Registration(package)->baseline_cl());
  response->set_experiment_token("server-token");
  auto* partition = response->add_param_partition();
  partition->mutable_param_partition_tag()->set_id(1);
  auto* param = partition->add_param();
  param->set_name("n");
  param->set_int_value(41);
  param->set_value_type(Param::INT_VALUE);
  // The endpoint answers in request order: the empty response goes to the internal sync, then the
  // regular one.
  endpoint_->Script(vt_testing::SyncAnswer::Response(internal));
  endpoint_->Script(vt_testing::SyncAnswer::Response(regular));

  auto [attempted, error] = SyncAndWait();
  EXPECT_TRUE(attempted);
  EXPECT_EQ(error, nullptr) << (error ? error->description() : "");
  Drain();
  std::vector<vt_testing::RecordedSyncRequest> requests = endpoint_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The own package was registered before the syncs ran; the internal sync
  // asked for it first.
  EXPECT_THAT(Packages(requests[0]), ElementsAre(own));
  // The regular request names at least the registered package.
  EXPECT_THAT(Packages(requests[1]), ::testing::Contains(package));
  EXPECT_TRUE(Exists(roots_.Shared("committed/" + own + ".pb")));

  // Committed with an empty user, matching the answer's scope for the logged-out user.
  ConfigurationResult committed = Commit(package, "");
  ASSERT_NE(committed.configuration, nullptr);
  EXPECT_EQ(IntFlag(*committed.configuration, "n"), 41);
  // Log source 10 lists the package, so its committed snapshot supplies the server's token.
  TokensResult tokens = AwaitTokens(10);
  EXPECT_THAT(*tokens.tokens->tokens(), ElementsAre("server-token"));
}

}  // namespace

namespace {

// Another process on the same shared root: this test program run again with
// only the child test selected, the shared default directory and a home of
// its own (so a local root of its own) in its environment.
constexpr char kChildRoleVariable[] = "VT_BRINDLE_CHILD_ROLE";
constexpr char kChildSharedVariable[] = "VT_BRINDLE_CHILD_SHARED";

// Runs this test program again with only the child test selected, and with the role, the shared
// root and its own home in its environment. XDG_CACHE_HOME is passed as nullopt.
vt_testing::ProgramResult RunChild(const std::string& role,
                                   const std::string& shared,
                                   const std::string& home) {
  return vt_testing::RunProgram(
      {"/proc/self/exe", "--gtest_filter=FlatFileBrindleChildProcess.Run"},
      {{kChildRoleVariable, role},
       {kChildSharedVariable, shared},
       {"HOME", home},
       {"XDG_CACHE_HOME", std::nullopt}});
}

// What the other process does; skipped unless run as one.
TEST(FlatFileBrindleChildProcess, Run) {
  const char* role = std::getenv(kChildRoleVariable);
  const char* shared = std::getenv(kChildSharedVariable);
  if (role == nullptr || shared == nullptr)
    GTEST_SKIP() << "run by another test";
  // Points the store's default directory at the parent's shared root.
  BRDBrindleUtil::brd_setDefaultDirectory(std::string(shared));
  if (std::string(role) == "commit") {
    // A fresh store in the child commits com.example.a for u1 from the uncommitted snapshot the
    // parent wrote.
    auto store = BRDFlatFileBrindle::initWithClock(
        std::make_shared<vt_testing::FakeClock>(), nullptr, nullptr,
        std::make_shared<vt_testing::FakeInternalBrindleFlags>(),
        [] { return nullptr; },
        platform::SerialQueue::Create("BRDFlatFileBrindle"));
    std::promise<platform::ErrorPtr> done;
    store->commitConfiguration(
        "com.example.a", "u1",
        [&done](auto configuration, platform::ErrorPtr error) {
          // A missing configuration is turned into an error, so the child fails.
          done.set_value(configuration == nullptr
                             ? platform::Error::Create("none", 1)
                             : error);
        });
    platform::ErrorPtr error = done.get_future().get();
    ASSERT_EQ(error, nullptr) << error->description();
  } else if (std::string(role) == "lock") {
    // Tries the shared root's syncer lock. Exit 3 means it got the lock, 4 that it was refused as
    // Locked, and 5 any other failure.
    platform::ErrorPtr error;
    std::optional<std::string> file = BRDURL::syncerLockFile(&error);
    ASSERT_TRUE(file.has_value());
    BRDBreakableLock lock(*file, std::make_shared<vt_testing::FakeClock>());
    if (lock.lockWithError(&error)) {
      lock.unlock();
      std::exit(3);  // the other process's lock did not hold
    }
    std::exit(
        error != nullptr && error->code() == BRDBrindleErrorCodeLocked ? 4 : 5);
  }
}

TEST_F(FlatFileBrindleTokensTest, TwoProcessesShareOneRoot) {
  ASSERT_EQ(Register("com.example.a", {10}), nullptr);
  ASSERT_EQ(Register("com.example.b", {11}), nullptr);
  ConfigurationSnapshot snapshot = Snapshot("u1", {{"f", 8}});
  (*snapshot.mutable_cross_tokens())["com.example.b"] =
      CrossWith("com.example.a", "com.example.b", {{"xb", 2}});
  BrindleStoreWriter::WriteUncommitted("com.example.a", "u1", snapshot);
  // Fills the token cache and reads the cross folder's time at kNowMs, before the other process
  // writes anything.
  ASSERT_THAT(*Tokens(11, u1_).tokens->crossTokens(), IsEmpty());

  // The child commits into its own local root and into the shared root this process reads.
  vt_testing::ProgramResult child = RunChild(
      "commit", roots_.temp().Child("shared"), roots_.temp().Child("other"));
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // Only the other process's local root holds its commit; this one reads the
  // shared copy.
  EXPECT_FALSE(Exists(roots_.Local("committed/com.example.a.pb")));
  ConfigurationResult committed =
      AwaitConfiguration([&](BRDConfigurationCallback done) {
        store_->committedConfiguration("com.example.a", done);
      });
  ASSERT_NE(committed.configuration, nullptr);
  EXPECT_EQ(IntFlag(*committed.configuration, "f"), 8);

  // The other process's cross tokens show once the folder's status is read
  // again.
  std::filesystem::last_write_time(
      roots_.Shared("cross"),
      std::filesystem::last_write_time(roots_.Shared("cross")) +
          std::chrono::seconds(1));
  // Still within 10 s of the last read, so the old time keeps the cached empty answer.
  EXPECT_THAT(*Tokens(11, u1_).tokens->crossTokens(), IsEmpty());
  clock_->SetCurrentTimeMilliseconds(kNowMs + 10000);
  // Read again at kNowMs + 10000: the child's file carries xb with provenance 2, which lands under
  // key 1.
  EXPECT_EQ(*Tokens(11, u1_).tokens->crossTokens(),
            (BRDBrindleCrossTokens{{1, {"xb"}}}));

  // While this process holds the sync lock, the other cannot take it.
  platform::ErrorPtr error;
  std::optional<std::string> file = BRDURL::syncerLockFile(&error);
  ASSERT_TRUE(file.has_value());
  // The lock has its own fake clock, separate from the store's.
  auto lockClock = std::make_shared<vt_testing::FakeClock>();
  BRDBreakableLock lock(*file, lockClock);
  ASSERT_TRUE(lock.lockWithError(&error));
  child = RunChild("lock", roots_.temp().Child("shared"),
                   roots_.temp().Child("other"));
  // While this process holds the lock, the child is refused with Locked.
  EXPECT_EQ(child.exit_code, 4) << child.out << child.err;
  lock.unlock();
  // Once released, the child takes the lock and frees it.
  child = RunChild("lock", roots_.temp().Child("shared"),
                   roots_.temp().Child("other"));
  EXPECT_EQ(child.exit_code, 3) << child.out << child.err;
}

}  // namespace

namespace {

// The device's token cache, bound in a registry of the test's own.
class FakeDeviceTokenCache final : public BRDDeviceTokenCacheService {
 public:
  // Answers only for com.example.a, with tokens svc1 and svc2 under the user "someone"; every
  // other package gets null.
  std::shared_ptr<const BRDBrindleExperimentTokens> tokenForPackage(
      absl::string_view package) override {
    if (package != "com.example.a") return nullptr;
    return std::make_shared<const BRDBrindleExperimentTokens>(
        "someone", BRDBrindleTokenList{"svc1", "svc2"}, std::nullopt,
        std::nullopt);
  }
  // Ignores the tokens handed to it.
  void setLatestToken(std::shared_ptr<const BRDBrindleExperimentTokens>,
                      absl::string_view) override {}
  absl::string_view class_name() const override {
    return "FakeDeviceTokenCache";
  }
};

// The factory the registry calls for the binding.
SRLInstance MakeFakeDeviceTokenCache(SRLScopeTagSet) {
  return std::make_shared<FakeDeviceTokenCache>();
}
const SRLImplementationRegistrationData kFakeTokenCacheImpl{
    .identifier = "FakeDeviceTokenCache",
    .factory = &MakeFakeDeviceTokenCache,
    .instanceTypeKind = SRLInstanceTypeKindNone};
// The list ends with nullptr.
const SRLImplementationRegistrationData* const kFakeTokenCacheList[] = {
    &kFakeTokenCacheImpl, nullptr};
// Binds the device token cache service interface to the fake.
const SRLBindingRegistrationData kFakeTokenCacheEntries[] = {
    {&SRLGenerated_BRDDeviceTokenCacheService_API, kFakeTokenCacheList}};
SRLConfigurationProviderMap NoConfigurationProviders() { return {}; }
// The module registered below; more than one module is allowed.
const SRLBindingsRegistrationData kFakeTokenCacheModule{
    .entriesBegin = std::begin(kFakeTokenCacheEntries),
    .entriesEnd = std::end(kFakeTokenCacheEntries),
    .configurationProviders = &NoConfigurationProviders,
    .allowsMultipleModules = 1};

TEST_F(FlatFileBrindleTokensTest,
       TokenCacheServiceStandsInForThePackagesSnapshot) {
  // A private registry, made the shared instance for this test.
  std::shared_ptr<SRLRegistry> registry = SRLRegistry::initPrivate();
  registry->internalRegisterBindings({&kFakeTokenCacheModule});
  // The process's registry comes back however the test ends.
  std::shared_ptr<SRLRegistry> previous =
      SRLRegistry::setSharedInstance(registry);
  // The deleter runs when restore leaves scope, even after a failed ASSERT returns early, and puts
  // the previous registry back.
  std::shared_ptr<void> restore(
      nullptr, [previous](void*) { SRLRegistry::setSharedInstance(previous); });
  ASSERT_NE(InjectOptionalBRDDeviceTokenCacheService(), nullptr);

  ASSERT_EQ(Register("com.example.a", {10}), nullptr);  // never committed
  ASSERT_EQ(Register("com.example.b", {10}), nullptr);
  CommitWithToken("com.example.b", "", "tb");
  // With no account the device cache is asked. com.example.a, never committed, gets svc1 and svc2
  // from it, and com.example.b gets tb from its snapshot, in mapping order.
  TokensResult result = Tokens(10, VSPNoAccountID::sharedInstance());
  ASSERT_EQ(result.error, nullptr);
  EXPECT_THAT(*result.tokens->tokens(), ElementsAre("svc1", "svc2", "tb"));
  // The cache's user "someone" is never used; com.example.b's snapshot of the empty account leaves
  // the user empty.
  EXPECT_EQ(result.tokens->user(), "");
}

}  // namespace
