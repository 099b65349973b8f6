/*
 * Tests the meta logger by reading back what its counter set holds. Counted waits on the counter
 * queue, drains the set and flattens each record into one Increment per bucket, translating hashed
 * counter names back through the header's name list. Make builds a logger of source 103 whose
 * chain reads the test's flag store, then wraps it in a meta logger on the fake clock. File writes
 * real files of a chosen size, so that size and creation time come from disk. Each test builds its
 * own meta logger, so counter sets are not shared between tests.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineMetaLogger.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Tallyline/Classes/Core/TLYLogWriter.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBootCountLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBrindleLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYLogSampler.h"
#include "Shared/Metrics/Tallyline/counters.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_data.h"
#include "platform/http/session_fetcher.h"
#include "platform/logger/capturing_logger.h"
#include "platform/logger/shared_logger.h"
#include "testing/brindle/log_events_reader.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/tallyline_flags_store.h"
#include "testing/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using vt_testing::TallylineFlagsStore;

// One counted bucket: the counter's name, the dimension record (none for
// counts without one), the bucket and its count.
struct Increment {
  std::string name;
  // Empty for counts posted without dimensions, such as totals and timings.
  std::optional<CADPMetalogCounterDimensions> dimension;
  // The measured value that the meta logger used as the histogram bucket.
  int64_t bucket;
  int64_t count;
};

// Every counter name the header declares, which lets NameOfHash resolve any counter the meta
// logger can post.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = {
      kTLYStoragePerLogSource,
      kTLYFileUploadCountPerLogSource,
      kTLYFileCountInSameFolder,
      kTLYTotalStorage,
      kTLYTotalFileUploadCount,
      kTLYRequestString,
      kTLYRequestHeaderSize,
      kTLYRequestLatency,
      kTLYResponseStatus,
      kTLYRequestUploadDelay,
      kTLYNumFilesDeletedOversize,
      kTLYSizeofFilesDeletedOversize,
      kTLYNumFilesDeletedTTLExpired,
      kTLYAgeOfFilesDeletedTTLExpired,
      kTLYUploadSuccessDuration,
      kTLYUploadNoInternetDuration,
      kTLYUploadFailedDuration};
  return names;
}

std::string NameOfHash(uint64_t hash) {
  for (const std::string& name : Names()) {
    // A linear scan over the known names. A hash with no match comes back as "?", so an unknown
    // counter fails the name comparisons instead of crashing.
    if (TLYTallylineCountersWFKMetricHashForString(name) == hash) return name;
  }
  return "?";
}

std::vector<Increment> IncrementsOf(
    const std::vector<TLCCCountersRef>& records) {
  std::vector<Increment> out;
  for (const TLCCCountersRef& record : records) {
    std::optional<CADPMetalogCounterDimensions> dimension;
    // A record without a dimension instance holds increments posted with a null dimension. All
    // counters in a record share its dimension.
    if (record->has_dimensions_instance()) {
      dimension.emplace();
      dimension->ParseFromString(record->dimensions_instance());
    }
    for (const auto& counter : record->counter()) {
      for (const auto& bucket : counter.bucket()) {
        // One Increment per bucket, so a counter hit with two values yields two entries under the
        // same name.
        out.push_back({NameOfHash(counter.hashed_name()), dimension,
                       bucket.key(), bucket.count()});
      }
    }
  }
  return out;
}

// The buckets of counter `name`, in no particular order.
std::vector<int64_t> Buckets(const std::vector<Increment>& increments,
                             const std::string& name) {
  std::vector<int64_t> buckets;
  for (const Increment& increment : increments) {
    if (increment.name == name) buckets.push_back(increment.bucket);
  }
  return buckets;
}

TLYLogContext Context(int64_t source, int32_t tier) {
  TLYLogContext context;
  context.set_log_source(static_cast<log_sources::LogSource>(source));
  context.set_qos_tier(tier);
  return context;
}

class TLYTallylineMetaLoggerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TLYBootCountCache::sharedInstance().setBootCount(0);
    TLYLogWriter::sharedInstance()->flush();
  }

  std::shared_ptr<TLYTallylineMetaLogger> Make(
      const std::vector<experiments::quaver::Param>& params = {}) {
    // Committed before Flags() is read, so the logger's sampler and the meta logger's delegate
    // methods both see these parameters.
    flags_store_.Commit(params);
    std::shared_ptr<TLYTallylineFlags> flags = flags_store_.Flags();
    std::vector<TLYTransformerRef> chain = {
        TLYLogSampler::initWithFlags(flags, std::nullopt),
        std::make_shared<TLYBrindleLogTransformer>(flags_store_.store()),
        std::make_shared<TLYBootCountLogTransformer>(
            TLYBootCountCache::sharedInstance(),
            [](platform::ErrorPtr*) { return int64_t{5}; })};
    auto logger = TLYTallylineLogger::initWithLogSource(
        103, "", false, false, chain, dir_.Child("logs"), clock_,
        std::make_shared<VSPPseudonymousIDStore>());
    // The logger reads the same flags object that the meta logger gets, so counting decisions and
    // sampling follow one set of parameters.
    logger->setFlags(flags);
    return TLYTallylineMetaLogger::initWithLogger(logger, flags, clock_);
  }

  // What the counter set holds, once its queue has counted everything posted.
  std::vector<Increment> Counted(const TLYTallylineMetaLogger& meta) {
    // Reports post their increments to the counter queue. An empty synchronous block returns only
    // once everything posted before it has run.
    meta.autoCounters()->queue()->Sync([] {});
    return IncrementsOf(
        meta.autoCounters()->counters()->countersProtosAndReset(false).value_or(
            std::vector<TLCCCountersRef>{}));
  }

  std::shared_ptr<const TLYLogFile> File(const std::string& relative,
                                         const TLYLogContext& context,
                                         size_t size) {
    const std::string path = dir_.Child(relative);
    // The file holds exactly `size` bytes, so fileSize() matches the size passed in.
    platform::WriteDataToFileAtomically(path, std::string(size, 'x'), 0600);
    return TLYLogFile::initWithContext(context, path);
  }

  vt_testing::ScopedTempDir dir_;
  TallylineFlagsStore flags_store_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
};

TEST_F(TLYTallylineMetaLoggerTest, FilesToUploadPerContextFolderAndInTotal) {
  auto meta = Make();
  const TLYLogContext a = Context(42, 1), b = Context(43, 0);
  meta->logFilesWillBeUploaded(
      {File("f1", a, 10), File("f2", a, 20), File("f3", b, 5)});
  std::vector<Increment> counted = Counted(*meta);
  EXPECT_THAT(Buckets(counted, kTLYStoragePerLogSource),
              UnorderedElementsAre(30, 5));
  EXPECT_THAT(Buckets(counted, kTLYFileUploadCountPerLogSource),
              UnorderedElementsAre(2, 1));
  EXPECT_THAT(Buckets(counted, kTLYFileCountInSameFolder), ElementsAre(3));
  EXPECT_THAT(Buckets(counted, kTLYTotalStorage), ElementsAre(35));
  EXPECT_THAT(Buckets(counted, kTLYTotalFileUploadCount), ElementsAre(3));
  for (const Increment& increment : counted) {
    if (increment.name != kTLYStoragePerLogSource) continue;
    ASSERT_TRUE(increment.dimension.has_value());
    const CADPMetalogCounterDimensions& d = *increment.dimension;
    // Only the source, the charging state and the wire tier are set.
    EXPECT_TRUE(d.is_charging());
    EXPECT_FALSE(d.has_log_source_name() || d.has_is_connection_unmetered() ||
                 d.has_log_drop_reason() || d.has_uid_hash());
    if (d.log_source() == 42) {
      EXPECT_EQ(d.qos_tier(),
                log_collection::QosTierConfiguration::UNMETERED_OR_DAILY);
    } else {
      EXPECT_EQ(d.qos_tier(), log_collection::QosTierConfiguration::DEFAULT);
    }
  }
}

TEST_F(TLYTallylineMetaLoggerTest, AnEmptyUploadStillCountsBothTotals) {
  auto meta = Make();
  meta->logFilesWillBeUploaded({});
  std::vector<Increment> counted = Counted(*meta);
  // Only the two totals survive an empty batch, each with bucket 0.
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_THAT(Buckets(counted, kTLYTotalStorage), ElementsAre(0));
  EXPECT_THAT(Buckets(counted, kTLYTotalFileUploadCount), ElementsAre(0));
}

TEST_F(TLYTallylineMetaLoggerTest, RequestResponseAndDelay) {
  auto meta = Make();
  platform::MutableUrlRequest request("http://host/log");
  request.setValue("gzip", "Content-Encoding");
  request.setHTTPBody(std::string(17, 'b'));
  // A 17-byte body gives RequestSize 17. The single header counts 16 + 4 + 3 = 23.
  meta->logRequestContentLength(Context(42, 0), request);
  meta->logResponse(platform::HttpUrlResponse("http://host/log", 207, {}),
                    Context(42, 0), 100, 350);
  auto file = File("f", Context(42, 0), 1);
  meta->logRequestUploadDelayWithCurrentTime(
      file->creationTimeMilliseconds() + 900, *file);
  std::vector<Increment> counted = Counted(*meta);
  EXPECT_THAT(Buckets(counted, kTLYRequestString), ElementsAre(17));
  EXPECT_THAT(Buckets(counted, kTLYRequestHeaderSize), ElementsAre(23));
  EXPECT_THAT(Buckets(counted, kTLYRequestLatency), ElementsAre(250));
  EXPECT_THAT(Buckets(counted, kTLYResponseStatus), ElementsAre(207));
  EXPECT_THAT(Buckets(counted, kTLYRequestUploadDelay), ElementsAre(900));
}

TEST_F(TLYTallylineMetaLoggerTest, UploadTimeByOutcome) {
  struct Case {
    platform::ErrorPtr error;
    const char* counter;
  };
  // Only the first error combines the URL-loading domain with the code that selects the
  // no-internet counter. The same code under another domain, and another code under that domain,
  // both count as failures.
  const std::vector<Case> cases = {
      {nullptr, kTLYUploadSuccessDuration},
      {platform::Error::Create(std::string(platform::kUrlLoadingErrorDomain),
                               -1009),
       kTLYUploadNoInternetDuration},
      {platform::Error::Create("other", -1009), kTLYUploadFailedDuration},
      {platform::Error::Create(std::string(platform::kUrlLoadingErrorDomain),
                               -1001),
       kTLYUploadFailedDuration},
  };
  for (const Case& c : cases) {
    // A fresh meta logger per case, so each case reads exactly its own single increment. 1600 -
    // 1000 gives bucket 600.
    auto meta = Make();
    meta->logUploadTime(1000, 1600, c.error);
    std::vector<Increment> counted = Counted(*meta);
    ASSERT_EQ(counted.size(), 1u) << c.counter;
    EXPECT_EQ(counted[0].name, c.counter);
    EXPECT_EQ(counted[0].bucket, 600);
  }
}

TEST_F(TLYTallylineMetaLoggerTest, DeletedFiles) {
  auto meta = Make();
  auto capture = std::make_shared<platform::logger::CapturingLogger>();
  {
    platform::logger::ScopedSharedLogger scoped(capture);
    // Empty lists only log at error level, once per call, and post nothing. This is why the
    // counter set is empty afterwards.
    meta->logDeletingOverSizeLogFiles({});
    meta->logDeletingOverTTLLogFiles({});
  }
  EXPECT_EQ(capture->calls().size(), 2u);
  for (const auto& call : capture->calls()) {
    EXPECT_EQ(call.text, "Could not log 0 deleted files.");
    EXPECT_EQ(call.level, platform::logger::Level::kError);
  }
  EXPECT_TRUE(Counted(*meta).empty());

  auto small = File("s", Context(42, 0), 3);
  auto large = File("l", Context(43, 0), 8);
  // Moves the fake clock 5000 ms past the small file's creation, which makes its TTL age bucket
  // 5000.
  clock_->SetCurrentTimeMilliseconds(small->creationTimeMilliseconds() + 5000);
  // The oversize report posts one count of 2, then the sizes 3 and 8. The TTL report posts a count
  // of 1 and the age 5000.
  meta->logDeletingOverSizeLogFiles({small, large});
  meta->logDeletingOverTTLLogFiles({small});
  std::vector<Increment> counted = Counted(*meta);
  EXPECT_THAT(Buckets(counted, kTLYNumFilesDeletedOversize), ElementsAre(2));
  EXPECT_THAT(Buckets(counted, kTLYSizeofFilesDeletedOversize),
              UnorderedElementsAre(3, 8));
  EXPECT_THAT(Buckets(counted, kTLYNumFilesDeletedTTLExpired), ElementsAre(1));
  EXPECT_THAT(Buckets(counted, kTLYAgeOfFilesDeletedTTLExpired),
              ElementsAre(5000));
}

TEST_F(TLYTallylineMetaLoggerTest, SwitchedOffCountsNothing) {
  // With the meta counters switched off, the report still runs but the counter set records
  // nothing.
  auto meta = Make({TallylineFlagsStore::Bool("log_meta_counters", false)});
  meta->logUploadTime(0, 1, nullptr);
  EXPECT_TRUE(Counted(*meta).empty());
}

TEST_F(TLYTallylineMetaLoggerTest, FlushesLogCounterRecordsAsSource103Events) {
  {
    // A threshold of 1 makes the first increment flush the set into the logger without an explicit
    // flush. Leaving the scope drops that meta logger.
    auto meta = Make({TallylineFlagsStore::Int("max_meta_counters_count", 1)});
    meta->logUploadTime(0, 7, nullptr);
    // Waits for the posted increment, and the flush it triggers, to run on the counter queue.
    meta->autoCounters()->queue()->Sync([] {});
  }
  TLYLogWriter::sharedInstance()->flush();
  std::vector<CADPLogEvent> events =
      vt_testing::LogEventsOf(dir_.Child("logs"), 103);
  ASSERT_EQ(events.size(), 1u);
  tallyline::counters::Counters record;
  ASSERT_TRUE(record.ParseFromString(events[0].source_extension()));
  std::vector<Increment> increments =
      IncrementsOf({std::make_shared<TLCCCounters>(record)});
  ASSERT_EQ(increments.size(), 1u);
  EXPECT_EQ(increments[0].name, kTLYUploadSuccessDuration);
  EXPECT_EQ(increments[0].bucket, 7);

  // Below the threshold only an explicit flush logs.
  auto meta = Make({});
  // This posts one timing, and the empty batch posts two totals. None of them carries a dimension,
  // so the explicit flush logs a single further event, two with the earlier one.
  meta->logUploadTime(0, 9, nullptr);
  meta->logFilesWillBeUploaded({});
  meta->flushCountersToLogger();
  TLYLogWriter::sharedInstance()->flush();
  EXPECT_EQ(vt_testing::LogEventsOf(dir_.Child("logs"), 103).size(), 2u);
  // The explicit flush also emptied the counter set.
  EXPECT_TRUE(Counted(*meta).empty());
}

}  // namespace
