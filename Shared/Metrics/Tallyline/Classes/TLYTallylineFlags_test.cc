/*
 * Tests the library's flag reader against a real flat-file store, plus two helpers it relies on:
 * the string fingerprint and the package name. The fixture builds the store over a fake clock and
 * fake internal flags on its own serial queue. Commit writes a registration and an uncommitted
 * snapshot, then commits it and blocks until the commit completes. Flags() returns a reader over
 * that store with automatic updating turned off. Together these check every default against an
 * empty configuration, values read from a committed one, and that racing first calls share one
 * reader.
 */
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineFlags.h"

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Tallyline/Classes/TLYFarmHash.h"
#include "Shared/Metrics/Tallyline/Classes/TLYTallylineBrindleConfiguration.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/bundle.h"
#include "testing/brindle/brindle_store_writer.h"
#include "testing/brindle/fake_internal_flags.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/fake_clock.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::quaver::Param;
using vt_testing::BrindleStoreWriter;

// Only the bytes before the first NUL count: "abc\0def" of length 7 must give the same fingerprint
// as "abc".
TEST(TLYFarmHashTest, FingerprintOfTheBytesBeforeTheFirstNul) {
  EXPECT_EQ(TLYFarmHash::fingerprint64ForString(""), 0x9ae16a3b2f90404fULL);
  EXPECT_EQ(TLYFarmHash::fingerprint64ForString("abc"), 0x24a5b3a074e7f369ULL);
  EXPECT_EQ(
      TLYFarmHash::fingerprint64ForString(absl::string_view("abc\0def", 7)),
      0x24a5b3a074e7f369ULL);
}

// The package name is a fixed prefix followed by the main bundle's identifier.
TEST(TLYTallylineBrindleConfigurationTest, PackageOfTheMainBundle) {
  EXPECT_EQ(
      TLYTallylineBrindleConfiguration::brindlePackageName(),
      "com.vantor.ios.tallyline#" + platform::Bundle::Main()->identifier());
}

class TLYTallylineFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store uses the fixture's fake clock and fake internal flags. The two nulls and the
    // factory returning null are passed exactly as shown.
    store_ = BRDFlatFileBrindle::initWithClock(
        clock_, nullptr, nullptr, internal_, [] { return nullptr; },
        platform::SerialQueue::Create("BRDFlatFileBrindle"));
  }
  void TearDown() override {
    // Waits for queued work and then for a barrier on the completion queue, so that no store
    // callback is still pending when the fixture's fields are destroyed.
    store_->workQueue()->Sync([] {});
    store_->completionQueue()->BarrierSync([] {});
  }
  // The package committed with these parameters for no account.
  void Commit(const std::vector<Param>& params) {
    const std::string package =
        TLYTallylineBrindleConfiguration::brindlePackageName();
    // The package must be registered for the main bundle before its snapshot can be committed.
    BrindleStoreWriter::WriteRegistration(BrindleStoreWriter::Registration(
        package, 1, platform::Bundle::Main()->identifier(), 1));
    ConfigurationSnapshot snapshot;
    snapshot.set_snapshot_token("snap");
    auto* partition = snapshot.mutable_quaver_response()->add_param_partition();
    for (const Param& param : params) *partition->add_param() = param;
    // The hash is computed after the params are added, so that it covers them.
    snapshot.set_flags_hash(
        BRDSnapshot::calculateFlagsHashForSnapshot(snapshot));
    BrindleStoreWriter::WriteUncommitted(package, "", snapshot);
    std::promise<void> done;
    // The commit completes asynchronously, so the promise blocks the test until the callback fires
    // and the values are readable.
    store_->commitConfiguration(package, "",
                                [&done](auto, auto) { done.set_value(); });
    done.get_future().wait();
  }
  std::shared_ptr<TLYTallylineFlags> Flags() {
    // The reader uses the test store with the empty account and automatic updating off, rather
    // than the shared store that the no-argument constructor would use.
    return std::make_shared<TLYTallylineFlags>(
        BRDBrindleFlags::initWithPackageName(
            TLYTallylineBrindleConfiguration::brindlePackageName(), "", store_,
            false));
  }

  // Declared first, so the temporary roots are set up before, and torn down after, every other
  // member, including the store.
  vt_testing::ScopedBrindleRoots roots_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::shared_ptr<vt_testing::FakeInternalBrindleFlags> internal_ =
      std::make_shared<vt_testing::FakeInternalBrindleFlags>();
  std::shared_ptr<BRDFlatFileBrindle> store_;
};

TEST_F(TLYTallylineFlagsTest, DefaultsHoldWithAnEmptyConfiguration) {
  std::shared_ptr<TLYTallylineFlags> flags = Flags();
  struct Integer {
    int64_t (TLYTallylineFlags::*read)();
    int64_t expected;
  };
  // Each row pairs a getter's member pointer with its expected built-in default.
  for (const Integer& c : std::vector<Integer>{
           {&TLYTallylineFlags::autoUploadPeriodSeconds, 900},
           {&TLYTallylineFlags::autoUploadLeewaySeconds, 300},
           {&TLYTallylineFlags::autoUploadOnForegroundDelaySeconds, 45},
           {&TLYTallylineFlags::defaultUploadPeriodMilliseconds, 900000},
           {&TLYTallylineFlags::onForegroundUploadPeriodMilliseconds, 14400000},
           {&TLYTallylineFlags::unmeteredOrDailyPeriodMilliseconds, 86400000},
           {&TLYTallylineFlags::brindleUpdatePeriodMilliseconds, 7200000},
           {&TLYTallylineFlags::directoryConsideredOldPeriodMilliseconds,
            1209600000},
           {&TLYTallylineFlags::logFileAgeCutoffMilliseconds, 604800000},
           {&TLYTallylineFlags::maxMetaCountersCount, 200},
           {&TLYTallylineFlags::maxStorageSizeBytes, 10485760},
       }) {
    EXPECT_EQ(((*flags).*c.read)(), c.expected);
  }
  struct Boolean {
    bool (TLYTallylineFlags::*read)();
    bool expected;
  };
  for (const Boolean& c : std::vector<Boolean>{
           {&TLYTallylineFlags::shouldLogMetaCounters, true},
           {&TLYTallylineFlags::shouldFlushMetaCounters, true},
           {&TLYTallylineFlags::shouldLogMetaEvents, true},
           {&TLYTallylineFlags::batchUpload, true},
           {&TLYTallylineFlags::shouldSampleAllLogSources, false},
           {&TLYTallylineFlags::shouldEnableCachingOfIDFV, false},
           {&TLYTallylineFlags::logSamplingRulesEnabled, true},
           {&TLYTallylineFlags::collectUserAccessibilityState, true},
           {&TLYTallylineFlags::enablePerLogSourceStorageLimit, false},
       }) {
    EXPECT_EQ(((*flags).*c.read)(), c.expected);
  }
  EXPECT_EQ(flags->collectForDebugUploadIntervalSeconds(), 5u);
  EXPECT_EQ(flags->collectForDebugCheckOnForegroundDelaySeconds(), 10u);
  // With no flag for the source there are no rules, and with nothing committed there is no server
  // token.
  EXPECT_EQ(flags->logSamplingRulesForLogSource(5), nullptr);
  EXPECT_EQ(flags->serverToken(), std::nullopt);
}

TEST_F(TLYTallylineFlagsTest, ValuesComeFromTheCommittedConfiguration) {
  // Builds an integer param of the given name, the way the store expects it to be typed.
  auto integer = [](const std::string& name, int64_t value) {
    Param param;
    param.set_name(name);
    param.set_int_value(value);
    param.set_value_type(Param::INT_VALUE);
    return param;
  };
  Param boolean;
  boolean.set_name("sample_all_log_sources");
  boolean.set_bool_value(true);
  boolean.set_value_type(Param::BOOL_VALUE);
  Param typo;
  // The key matches the exact string the getter reads.
  typo.set_name("enable_caching_of_ifdv");
  typo.set_bool_value(true);
  typo.set_value_type(Param::BOOL_VALUE);
  // An integer setting deliberately stored with a string type.
  Param string;
  string.set_name("max_storage_size_bytes");
  string.set_string_value("7");
  string.set_value_type(Param::STRING_VALUE);
  CADPLogSamplingRules rules;
  rules.add_rules()->set_event_code(4);
  Param sampling;
  sampling.set_name("sampling_rules_for_log_source_12");
  // The rules travel as a serialized extension value under the per-source key for source 12.
  sampling.mutable_extension_value()->set_serialized_value(
      rules.SerializeAsString());
  sampling.set_value_type(Param::EXTENSION_VALUE);
  // A negative period and a small debug delay show that values pass through unchanged.
  Commit({integer("auto_upload_period_seconds", -5),
          integer("collect_for_debug_check_on_forground_delay_seconds", 3),
          boolean, typo, string, sampling});

  std::shared_ptr<TLYTallylineFlags> flags = Flags();
  EXPECT_EQ(flags->autoUploadPeriodSeconds(), -5);  // no range check
  EXPECT_EQ(flags->collectForDebugCheckOnForegroundDelaySeconds(), 3u);
  EXPECT_TRUE(flags->shouldSampleAllLogSources());
  EXPECT_TRUE(flags->shouldEnableCachingOfIDFV());
  // Stored as a string: the default.
  EXPECT_EQ(flags->maxStorageSizeBytes(), 10485760);
  std::shared_ptr<const CADPLogSamplingRules> read =
      flags->logSamplingRulesForLogSource(12);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->rules_size(), 1);
  EXPECT_EQ(read->rules(0).event_code(), 4);
  // The same pointer comes back on a second call because the per-source flag is cached.
  EXPECT_EQ(flags->logSamplingRulesForLogSource(12), read);
  // Source 2 has no param, so it reads as null even though source 12 has one.
  EXPECT_EQ(flags->logSamplingRulesForLogSource(2), nullptr);
}

TEST_F(TLYTallylineFlagsTest, ConcurrentFirstCallsMakeOneReader) {
  // No reader is injected, so both threads race to build one over the shared store.
  auto flags = std::make_shared<TLYTallylineFlags>();
  std::vector<std::shared_ptr<BRDBrindleFlags>> seen(2);
  std::thread a([&] { seen[0] = flags->allFlags(); });
  std::thread b([&] { seen[1] = flags->allFlags(); });
  a.join();
  b.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  // Let the shared store's load finish while the temporary roots exist.
  EXPECT_EQ(flags->autoUploadPeriodSeconds(), 900);
}

}  // namespace
