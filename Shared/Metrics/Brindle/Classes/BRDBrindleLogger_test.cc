/*
 * Tests BRDBrindleLogger against real internal flags and a temporary log directory, reading events
 * back per log source after flushing the shared writer. The fixture builds flags from an empty
 * snapshot and a logger over them. Tests then push configurations through updateWithConfiguration
 * to switch "log_events" and "log_counters" and to set "api_counters_max_count". Further tests
 * cover a committed snapshot read from disk, the default log directory being fixed at the first
 * event, and the logged-out account and sync-after configuration value types.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleLogger.h"

#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleAccountService.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleSyncAfterConfiguration.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDInternalBrindleFlags.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "Shared/Metrics/Brindle/brindle_log_event.pb.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "Shared/Metrics/Tallyline/counters.pb.h"
#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "testing/brindle/log_events_reader.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/temp_dir.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::quaver::Param;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using vt_testing::LogEventsOf;

// Builds a configuration from name/value pairs. Bool values become boolean flags and every other
// kind becomes an integer flag, which is what the logger's BoolValue and IntegerValue reads
// expect.
std::shared_ptr<const BRDBrindleConfiguration> Flags(
    std::vector<std::pair<std::string, platform::Value>> values,
    std::shared_ptr<const BRDBrindleExperimentTokens> tokens = nullptr) {
  BRDBrindleFlagsDictionary flags;
  for (auto& [name, value] : values) {
    flags.emplace(name, BRDBrindleConfigurationFlag(
                            name, value,
                            value.kind() == platform::Value::Kind::kBool
                                ? BRDBrindleFlagValueTypeBoolean
                                : BRDBrindleFlagValueTypeInteger));
  }
  return std::make_shared<const BRDBrindleConfiguration>(
      std::move(flags), std::nullopt, "", std::move(tokens), 1);
}

class BRDBrindleLoggerTest : public ::testing::Test {
 protected:
  // Each test starts with flags loaded from an empty snapshot, so every flag is at its default
  // until a test pushes a configuration.
  void SetUp() override {
    flags_ = BRDInternalBrindleFlags::initWithEmptySnapshot();
    logger_ =
        BRDBrindleLogger::initWithClock(clock_, dir_.path(), nullptr, flags_);
  }
  std::vector<CADPLogEvent> Events(int64_t logSource) {
    // The shared writer is flushed first so that pending writes are on disk before the directory
    // is read.
    TLYLogWriter::sharedInstance()->flush();
    return LogEventsOf(dir_.path(), logSource);
  }
  // Waits for the increments queued so far.
  void DrainCounters() {
    // Increments go through the counters' queue. Syncing an empty block waits until everything
    // queued before it has run, including any flush the increments triggered.
    logger_->autoCounters()->queue()->Sync([] {});
  }
  std::shared_ptr<const experiments::brindle::logging::BrindleLogEvent>
  Operation() {
    // An empty extension is enough here, since the tests compare only its serialized bytes.
    auto extension =
        std::make_shared<experiments::brindle::logging::BrindleLogEvent>();
    return extension;
  }

  // These members are constructed before SetUp runs, so the logger can be given dir_'s path and
  // the fake clock.
  vt_testing::ScopedBrindleRoots roots_;
  vt_testing::ScopedTempDir dir_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::shared_ptr<BRDInternalBrindleFlags> flags_;
  std::shared_ptr<BRDBrindleLogger> logger_;
};

TEST_F(BRDBrindleLoggerTest, OperationEventsOnlyWhileLogEventsIsOn) {
  EXPECT_FALSE(logger_->logEvents());
  logger_->logOperationEventWithExtension(Operation(), 28);
  // A counter is flushed while "log_events" is off, which shows that counter events of source 70
  // do not depend on that flag.
  logger_->increaseCounterWithName("Sync");
  logger_->flushCountersToLogger();
  EXPECT_THAT(Events(69), IsEmpty());
  std::vector<CADPLogEvent> counters = Events(70);
  ASSERT_THAT(counters, SizeIs(1));
  tallyline::counters::Counters record;
  // The counter event's extension must parse as a counters record.
  ASSERT_TRUE(record.ParseFromString(counters[0].source_extension()));
  EXPECT_FALSE(counters[0].has_event_code());

  flags_->updateWithConfiguration(
      Flags({{"log_events", platform::Value(true)}}), nullptr);
  EXPECT_TRUE(logger_->logEvents());
  auto extension = Operation();
  logger_->logOperationEventWithExtension(extension, 28);
  // The same extension is sent once with code 28 and once without, so the two events differ only
  // in their event code.
  logger_->logOperationEventWithExtension(extension, std::nullopt);
  std::vector<CADPLogEvent> operations = Events(69);
  ASSERT_THAT(operations, SizeIs(2));
  EXPECT_EQ(operations[0].event_code(), 28);
  EXPECT_FALSE(operations[1].has_event_code());
  EXPECT_EQ(operations[0].source_extension(), extension->SerializeAsString());
  // The fake clock has not moved, so the event time must equal its current time exactly.
  EXPECT_EQ(operations[0].event_time_ms(), clock_->currentTimeMilliseconds());
  // No experiment tokens in the internal flags: none on the events.
  EXPECT_FALSE(operations[0].has_experiment_ids());
}

TEST_F(BRDBrindleLoggerTest, CommittedLogEventsFlagTurnsOperationEventsOn) {
  // Builds a committed snapshot that turns "log_events" on and carries the experiment token
  // "experiments". It is written to the shared directory under the library's package name.
  ConfigurationSnapshot snapshot;
  snapshot.set_snapshot_token("token");
  snapshot.set_obfuscated_ambrel_id("");
  snapshot.mutable_quaver_response()->set_experiment_token("experiments");
  Param* param =
      snapshot.mutable_quaver_response()->add_param_partition()->add_param();
  param->set_name("log_events");
  param->set_bool_value(true);
  param->set_value_type(Param::BOOL_VALUE);
  platform::ErrorPtr error;
  ASSERT_TRUE(BRDURL::writeDataToSharedDirectory(
      snapshot.SerializeAsString(), "committed",
      BRDBrindleUtil::brd_brindlePackageName(), &error));
  // Flags created with init, unlike the fixture's, load the committed snapshot. The new logger
  // therefore logs operation events without any update.
  auto flags = BRDInternalBrindleFlags::init();
  auto logger =
      BRDBrindleLogger::initWithClock(clock_, dir_.path(), nullptr, flags);
  logger->logOperationEventWithExtension(Operation(), 5);
  std::vector<CADPLogEvent> operations = Events(69);
  ASSERT_THAT(operations, SizeIs(1));
  EXPECT_EQ(operations[0].event_code(), 5);
  // The internal flags' experiment tokens travel with the event.
  ASSERT_TRUE(operations[0].has_experiment_ids());
  // The snapshot's experiment token must come through as the event's single experiment ID blob.
  EXPECT_THAT(operations[0].experiment_ids().encrypted_blob(),
              ElementsAre("experiments"));
}

TEST_F(BRDBrindleLoggerTest, CountersOffDropsIncrements) {
  // With "log_counters" off, increments are dropped, so even an explicit flush writes nothing.
  flags_->updateWithConfiguration(
      Flags({{"log_counters", platform::Value(false)}}), nullptr);
  EXPECT_FALSE(logger_->shouldLogCounters());
  logger_->increaseCounterWithName("Sync", 2, 5);
  logger_->flushCountersToLogger();
  EXPECT_THAT(Events(70), IsEmpty());
}

TEST_F(BRDBrindleLoggerTest, MaxCountSetsTheFlushThreshold) {
  EXPECT_EQ(logger_->maxCounterCount(), 200);
  // A threshold of 3 means flushing on the third increment in total, counted across all names.
  flags_->updateWithConfiguration(
      Flags({{"api_counters_max_count", platform::Value(3)}}), nullptr);
  EXPECT_EQ(logger_->maxCounterCount(), 3);
  logger_->increaseCounterWithName("Sync");
  logger_->increaseCounterWithName("Commit");
  DrainCounters();
  // Two increments stay below the threshold, so nothing is written yet.
  EXPECT_THAT(Events(70), IsEmpty());
  logger_->increaseCounterWithName("Sync");
  DrainCounters();
  EXPECT_THAT(Events(70), SizeIs(1));
  // The flush that the threshold triggered also resets the running total to 0.
  EXPECT_EQ(logger_->autoCounters()->totalCount(), 0);
}

TEST_F(BRDBrindleLoggerTest, DefaultLogDirectoryIsFixedAtTheFirstEvent) {
  vt_testing::ScopedTempDir base;
  // The process-wide default is pointed at a fresh folder, and the logger is given no directory of
  // its own.
  TLYTallylineFileUtility::setDefaultDirectory(base.path());
  auto logger =
      BRDBrindleLogger::initWithClock(clock_, std::nullopt, nullptr, flags_);
  // The directory stays unset until the first event resolves it.
  EXPECT_EQ(logger->tallylineLogDirectory(), std::nullopt);
  logger->increaseCounterWithName("Sync");
  logger->flushCountersToLogger();
  const std::string directory = base.Child("TLYTallylineLogger");
  EXPECT_EQ(logger->tallylineLogDirectory(), directory);
  // The event went to the default directory, not to dir_, so dir_ has none.
  EXPECT_THAT(Events(70), IsEmpty());
  vt_testing::ScopedTempDir other;
  // The default is changed after the first event. The second event must still land in the first
  // directory, giving two events there.
  TLYTallylineFileUtility::setDefaultDirectory(other.path());
  logger->increaseCounterWithName("Sync");
  logger->flushCountersToLogger();
  TLYLogWriter::sharedInstance()->flush();
  EXPECT_THAT(LogEventsOf(directory, 70), SizeIs(2));
  // The default is cleared so that later tests see the normal default again.
  TLYTallylineFileUtility::setDefaultDirectory(std::nullopt);
}

TEST(BRDBrindleLoggedOutAccountTest, AnswersNothing) {
  BRDBrindleLoggedOutAccount account;
  EXPECT_EQ(account.obfuscatedAmbrelID(), "");
  EXPECT_EQ(account.obfuscatedAmbrelID(), BRDBrindleLoggedOutUserID);
  EXPECT_EQ(account.domain(), "");
  platform::ErrorPtr error = platform::Error::Create("kept", 1);
  EXPECT_EQ(account.authorization(&error), nullptr);
  // authorization returns null without writing to the error, so the caller's error survives.
  EXPECT_EQ(error->domain(), "kept");
  int calls = 0;
  account.requestAuthTokenWithQueue(
      nullptr, [&](std::optional<std::string> token,
                   std::optional<absl::Time> expiry, platform::ErrorPtr error) {
        ++calls;
        EXPECT_FALSE(token.has_value());
        EXPECT_FALSE(expiry.has_value());
        EXPECT_EQ(error, nullptr);
      });
  // The completion runs before requestAuthTokenWithQueue returns, exactly once, even with a null
  // queue.
  EXPECT_EQ(calls, 1);

  // The sync-after configuration simply stores what it was given; a version of 0 is kept as 0.
  BRDBrindleSyncAfterConfiguration after("package", 0);
  EXPECT_EQ(after.packageName(), "package");
  EXPECT_EQ(after.servingVersion(), 0);
}

}  // namespace
