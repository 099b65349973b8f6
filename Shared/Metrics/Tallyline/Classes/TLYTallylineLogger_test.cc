/*
 * Tests how the logger builds its transformer chain and applies anonymity, how it reports null
 * arguments, and how it is built from a configuration. It also checks that the global enable
 * switch gates events and that counters turn into events. The fixture points the class-wide
 * default directory into a temporary directory. Loggers built through WritingLogger write into its
 * "logs" child, which Written flushes and reads back. TearDown restores every global the tests
 * change: the enable switch, the default directory and the boot count cache. It also drains the
 * shared writer.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineLogger.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"
#include "Shared/Metrics/Tallyline/Classes/Core/TLYTallylineFileUtility.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBootCountLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBrindleLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYLogSampler.h"
#include "Shared/Metrics/Tallyline/counters.pb.h"
#include "Shared/Metrics/Tallyline/metalog.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/brindle/log_events_reader.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/clientlog/tallyline_flags_store.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;

// Passes every event unchanged; only its position in the chain matters.
class MarkerTransformer : public TLYTallylineLogTransformer {
 public:
  // Kinds reads this name, so it is what identifies the marker in the expected chains.
  absl::string_view class_name() const override { return "MarkerTransformer"; }
  TLYTallylineLogEventRef transform(TLYTallylineLogEventRef event) override {
    return event;
  }
};

// Its class_name still reads "TLYLogSampler", as the fourth chain case expects. When such an
// instance is given, the logger does not prepend a sampler of its own.
class SamplerSubclass : public TLYLogSampler {
 public:
  SamplerSubclass()
      : TLYLogSampler(TLYTallylineFlags::sharedInstance(), std::nullopt) {}
};

// Turns the logger's chain into class names in chain order, so whole chains can be compared with
// EXPECT_EQ.
std::vector<std::string> Kinds(const TLYTallylineLogger& logger) {
  std::vector<std::string> kinds;
  for (const TLYTransformerRef& transformer : logger.logTransformers()) {
    kinds.emplace_back(transformer->class_name());
  }
  return kinds;
}

class TLYTallylineLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the default directory a test-local path for the length of each test. TearDown resets
    // it to none.
    TLYTallylineLogger::setDefaultDirectory(dir_.Child("default"));
  }
  void TearDown() override {
    // disableLogging and setEnabled are class-wide, so a test that turns logging off would
    // otherwise silence every later test.
    TLYTallylineLogger::setEnabled(true);
    TLYTallylineLogger::setDefaultDirectory(std::nullopt);
    TLYBootCountCache::sharedInstance().setBootCount(0);
    // Drains writes still queued on the shared writer before the temporary directory is removed
    // with the fixture.
    TLYLogWriter::sharedInstance()->flush();
  }

  // A logger of `source` writing into the test's directory, whose chain reads
  // only the test's flag store, with boot count 5.
  TLYTallylineLogger::Ref WritingLogger(int64_t source,
                                        bool anonymous = false) {
    // Passing all three transformers keeps the logger from adding its own. It makes the sampler
    // and Brindle transformer read only the test's flag store, and the boot count transformer
    // always sees 5, which EventsReachTheWriterWhileLoggingIsOn checks.
    std::vector<TLYTransformerRef> chain = {
        TLYLogSampler::initWithFlags(flags_store_.Flags(), std::nullopt),
        std::make_shared<TLYBrindleLogTransformer>(flags_store_.store()),
        std::make_shared<TLYBootCountLogTransformer>(
            TLYBootCountCache::sharedInstance(),
            [](platform::ErrorPtr*) { return int64_t{5}; })};
    TLYTallylineLogger::Ref logger = TLYTallylineLogger::initWithLogSource(
        source, "", anonymous, false, chain, dir_.Child("logs"), clock_,
        std::make_shared<VSPPseudonymousIDStore>());
    logger->setFlags(flags_store_.Flags());
    return logger;
  }
  std::vector<CADPLogEvent> Written(int64_t source) {
    // Events reach the directory only after the shared writer has flushed, so reading without this
    // step could miss the latest ones.
    TLYLogWriter::sharedInstance()->flush();
    return vt_testing::LogEventsOf(dir_.Child("logs"), source);
  }

  vt_testing::ScopedTempDir dir_;
  vt_testing::TallylineFlagsStore flags_store_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
};

// The first three cases show that the logger puts a sampler first and appends the Brindle and boot
// count transformers. A host transformer ends up between the sampler and the others. The fourth
// case shows that when a sampler and a boot count transformer are given, their order is kept and
// only the missing Brindle transformer is appended. An anonymous logger gets no Brindle
// transformer at all.
TEST_F(TLYTallylineLoggerTest, ChainBuilding) {
  auto store = std::make_shared<VSPPseudonymousIDStore>();
  auto marker = std::make_shared<MarkerTransformer>();
  auto sampler = std::make_shared<SamplerSubclass>();
  auto boot = std::make_shared<TLYBootCountLogTransformer>();
  struct Case {
    const char* name;
    bool anonymous;
    std::optional<std::vector<TLYTransformerRef>> given;
    std::vector<std::string> chain;
  };
  const std::vector<Case> cases = {
      {"none given",
       false,
       std::nullopt,
       {"TLYLogSampler", "TLYBrindleLogTransformer",
        "TLYBootCountLogTransformer"}},
      {"anonymous",
       true,
       std::nullopt,
       {"TLYLogSampler", "TLYBootCountLogTransformer"}},
      {"one of the host's",
       false,
       std::vector<TLYTransformerRef>{marker},
       {"TLYLogSampler", "MarkerTransformer", "TLYBrindleLogTransformer",
        "TLYBootCountLogTransformer"}},
      {"sampler subclass and boot count given",
       false,
       std::vector<TLYTransformerRef>{boot, marker, sampler},
       {"TLYBootCountLogTransformer", "MarkerTransformer", "TLYLogSampler",
        "TLYBrindleLogTransformer"}},
  };
  for (const Case& c : cases) {
    auto logger = TLYTallylineLogger::initWithLogSource(
        42, "abc", c.anonymous, true, c.given, dir_.Child("d"), clock_, store);
    ASSERT_NE(logger, nullptr) << c.name;
    EXPECT_EQ(Kinds(*logger), c.chain) << c.name;
    // An anonymous logger reports the no-account id even though "abc" was passed.
    EXPECT_EQ(logger->obfuscatedAmbrelID(), c.anonymous ? "" : "abc") << c.name;
    // No tier was given, so the logger keeps tier 0.
    EXPECT_EQ(logger->qosTier(), 0) << c.name;
  }
  // The given order and objects stay.
  auto logger = TLYTallylineLogger::initWithLogSource(
      42, "", false, true,
      std::vector<TLYTransformerRef>{boot, marker, sampler}, dir_.Child("d"),
      clock_, store);
  // Identity comparison of the shared pointers shows that the logger stores the given objects
  // themselves, at their given positions.
  EXPECT_EQ(logger->logTransformers()[0], boot);
  EXPECT_EQ(logger->logTransformers()[2], sampler);
}

TEST_F(TLYTallylineLoggerTest, PreconditionsAreReportedInOrder) {
  vt_testing::RecordingAssertionHandler assertions;
  // All three null arguments are reported, one assertion each in this order, rather than stopping
  // at the first. The factory then returns null.
  EXPECT_EQ(TLYTallylineLogger::initWithLogSource(42, std::nullopt, false, true,
                                                  std::nullopt, dir_.Child("d"),
                                                  nullptr, nullptr),
            nullptr);
  EXPECT_THAT(assertions.descriptions(),
              ElementsAre("obfuscatedAmbrelID must not be nil. Pass "
                          "kTLYTallylineNoAccount for no account.",
                          "clock must not be nil.",
                          "pseudonymousIDStore must not be nil."));
}

TEST_F(TLYTallylineLoggerTest, ConfigurationForms) {
  auto capture = std::make_shared<platform::logger::CapturingLogger>();
  {
    platform::logger::ScopedSharedLogger scoped(capture);
    // The null configuration is reported through the shared logger, so capturing it requires the
    // scoped logger to be installed for this call only.
    EXPECT_EQ(TLYTallylineLogger::initWithConfiguration(std::nullopt), nullptr);
  }
  ASSERT_EQ(capture->calls().size(), 1u);
  EXPECT_EQ(capture->calls()[0].text, "configuration must not be nil.");
  EXPECT_EQ(capture->calls()[0].level, platform::logger::Level::kAssert);

  auto plain = TLYTallylineLogger::initWithLogSource(42);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->isAnonymous());
  EXPECT_EQ(plain->obfuscatedAmbrelID(), "");
  EXPECT_EQ(plain->qosTier(), 0);
  EXPECT_TRUE(plain->includeAccessibilityInfo());
  EXPECT_EQ(plain->logDirectory(),
            TLYTallylineFileUtility::defaultLogDirectory());

  // Built while the default is still true, so it keeps true after the default changes below.
  TLYTallylineLoggerConfiguration configuration(42);
  configuration.setQosTier(2);
  TLYTallylineLoggerConfiguration::setIncludeAccessibilityInfoDefault(false);
  // Built while the default is false. It stays false after the default is restored, because the
  // constructor copied the value.
  TLYTallylineLoggerConfiguration later(43);
  // Restores the class default so that later tests construct with accessibility info on again.
  TLYTallylineLoggerConfiguration::setIncludeAccessibilityInfoDefault(true);
  EXPECT_TRUE(configuration.includeAccessibilityInfo());
  EXPECT_FALSE(later.includeAccessibilityInfo());
  EXPECT_EQ(TLYTallylineLogger::initWithConfiguration(configuration)->qosTier(),
            2);
  EXPECT_FALSE(TLYTallylineLogger::initWithConfiguration(later)
                   ->includeAccessibilityInfo());
}

TEST_F(TLYTallylineLoggerTest, EventsReachTheWriterWhileLoggingIsOn) {
  TLYTallylineLogger::Ref logger = WritingLogger(42);
  clock_->SetCurrentTimeMilliseconds(1000);
  // Written at time 1000. The event created at 2000 while logging is off is dropped, so only two
  // events are read back.
  logger->log(logger->newEvent());
  TLYTallylineLogger::disableLogging();
  EXPECT_FALSE(TLYTallylineLogger::isEnabled());
  clock_->SetCurrentTimeMilliseconds(2000);
  logger->log(logger->newEvent());
  TLYTallylineLogger::setEnabled(true);
  clock_->SetCurrentTimeMilliseconds(3000);
  // The block edits the event before it is logged, which is how event code 7 reaches the file.
  logger->logWithBlock(
      [](const TLYTallylineLogEventRef& event) { event->setEventCode(7); });

  std::vector<CADPLogEvent> events = Written(42);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event_time_ms(), 1000);
  EXPECT_EQ(events[1].event_time_ms(), 3000);
  EXPECT_EQ(events[1].event_code(), 7);
  EXPECT_EQ(events[1].boot_count(), 5);
}

TEST_F(TLYTallylineLoggerTest, CountersBecomeOneEventPerDimension) {
  // The first logCounters runs on an empty counter set and writes nothing. The two increments then
  // carry different dimensions, one with is_charging set and one with none. They become two events
  // with one counter each, and the modifying block runs once per event.
  TLYTallylineLogger::Ref logger = WritingLogger(42);
  auto counters = std::make_shared<TLYTallylineCounters>(clock_);
  logger->logCounters(counters);
  EXPECT_TRUE(Written(42).empty());

  log_collection::MetalogCounterDimensions one;
  one.set_is_charging(true);
  counters->incrementCounterWithName("a", &one, 3, 1);
  counters->incrementCounterWithName("b", nullptr, 4, 2);
  int modified = 0;
  logger->logCounters(counters,
                      [&](const TLYTallylineLogEventRef&) { ++modified; });
  EXPECT_EQ(modified, 2);
  std::vector<CADPLogEvent> events = Written(42);
  ASSERT_EQ(events.size(), 2u);
  for (const CADPLogEvent& event : events) {
    tallyline::counters::Counters record;
    ASSERT_TRUE(record.ParseFromString(event.source_extension()));
    EXPECT_EQ(record.counter_size(), 1);
  }
  // Logging the counters also emptied the set, so nothing is left to take.
  EXPECT_FALSE(counters->countersProtosAndReset(false).has_value());
}

}  // namespace
