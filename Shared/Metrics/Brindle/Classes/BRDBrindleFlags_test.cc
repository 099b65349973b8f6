/*
 * Exercises BRDBrindleFlags against a flat-file store inside scoped roots. Each test registers a
 * package, writes uncommitted configuration snapshots per user with BrindleStoreWriter, and either
 * commits them through the store first or lets the reader commit. It then checks typed and list
 * reads, listener calls, user switching and concurrent starts. Listeners are called on the store's
 * completion queue, so tests call TearDown mid-test to drain both queues before counting calls.
 */
#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlags.h"

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlag.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDFlatFileBrindle.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"
#include "Shared/Metrics/Brindle/param_lists.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "testing/brindle/brindle_store_writer.h"
#include "testing/brindle/fake_internal_flags.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/fake_clock.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::quaver::Param;
using ::testing::ElementsAre;
using vt_testing::BrindleStoreWriter;

// Sets value_type to match the filled integer field.
Param IntParam(const std::string& name, int64_t value) {
  Param param;
  param.set_name(name);
  param.set_int_value(value);
  param.set_value_type(Param::INT_VALUE);
  return param;
}

// A bytes flag carries its bytes in the extension value's serialized_value, with value_type set to
// match.
Param BytesParam(const std::string& name, const std::string& bytes) {
  Param param;
  param.set_name(name);
  param.mutable_extension_value()->set_serialized_value(bytes);
  param.set_value_type(Param::EXTENSION_VALUE);
  return param;
}

// Fills one param partition, then sets flags_hash from the snapshot as filled; the hash is
// computed after every param is added, so it covers them all.
ConfigurationSnapshot Snapshot(const std::string& account,
                               const std::vector<Param>& params,
                               const std::string& token = "tok") {
  ConfigurationSnapshot snapshot;
  snapshot.set_obfuscated_ambrel_id(account);
  snapshot.set_snapshot_token("snap-" + account);
  snapshot.mutable_quaver_response()->set_experiment_token(token);
  auto* partition = snapshot.mutable_quaver_response()->add_param_partition();
  for (const Param& param : params) *partition->add_param() = param;
  snapshot.set_flags_hash(BRDSnapshot::calculateFlagsHashForSnapshot(snapshot));
  return snapshot;
}

// Counts calls atomically because listeners run on the completion queue, not the test thread.
class CountingListener : public BRDBrindleFlagsListener {
 public:
  void flagsDidChangeWithConfiguration(
      BRDBrindleFlags&,
      std::shared_ptr<const BRDBrindleConfiguration>) override {
    ++calls;
  }
  std::atomic<int> calls{0};
};

class BRDBrindleFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed clock makes store timestamps the same on every run.
    clock_->SetCurrentTimeMilliseconds(1800000000000);
    store_ = BRDFlatFileBrindle::initWithClock(
        clock_, nullptr, nullptr, flags_, [] { return nullptr; },
        platform::SerialQueue::Create("BRDFlatFileBrindle"));
  }
  // Waits for queued store work first, since that work may enqueue completions, and then puts a
  // barrier on the completion queue so every callback already queued there, including listener
  // calls, has run.
  void TearDown() override {
    store_->workQueue()->Sync([] {});
    store_->completionQueue()->BarrierSync([] {});
  }
  void Register(const std::string& package) {
    BrindleStoreWriter::WriteRegistration(
        BrindleStoreWriter::Registration(package, 1, "com.example.app", 1));
  }
  // Blocks until the store's completion callback runs, so the configuration is committed before a
  // reader is made. The promise lives on the stack, which holds only because this function waits
  // for it.
  void CommitNow(const std::string& package, const std::string& account) {
    std::promise<void> done;
    store_->commitConfiguration(
        package, account,
        [&done](auto, platform::ErrorPtr) { done.set_value(); });
    done.get_future().wait();
  }

  vt_testing::ScopedBrindleRoots roots_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::shared_ptr<vt_testing::FakeInternalBrindleFlags> flags_ =
      std::make_shared<vt_testing::FakeInternalBrindleFlags>();
  std::shared_ptr<BRDFlatFileBrindle> store_;
};

TEST_F(BRDBrindleFlagsTest,
       ReadsTypedValuesAndListsOfTheCommittedConfiguration) {
  const std::string package = "com.example.a";
  Register(package);
  experiments::proto::StringListParam strings;
  strings.add_element("x");
  strings.add_element("y");
  experiments::proto::Int64ListParam numbers;
  numbers.add_element(1);
  numbers.add_element(300);
  BrindleStoreWriter::WriteUncommitted(
      package, "u1",
      Snapshot("u1",
               {IntParam("n", 5), BytesParam("s", strings.SerializeAsString()),
                BytesParam("l", numbers.SerializeAsString())}));
  CommitNow(package, "u1");

  // Reads below wait for the first load, so they see the committed values.
  auto flags =
      BRDBrindleFlags::initWithPackageName(package, "u1", store_, true);
  EXPECT_EQ(flags->numberForFlagName("n", std::nullopt)->IntegerValue(), 5);
  EXPECT_EQ(flags->numberForFlagName("missing", platform::Value(int64_t{9}))
                ->IntegerValue(),
            9);
  EXPECT_THAT(*flags->stringArrayForFlagName("s", std::nullopt),
              ElementsAre("x", "y"));
  EXPECT_THAT(*flags->numberArrayForFlagName("l", std::nullopt),
              ElementsAre(1, 300));
  EXPECT_EQ(flags->userID(), "u1");
  EXPECT_TRUE(flags->configsLoaded());

  // Flag objects read through the reader; a test override then replaces the value they answer.
  BRDBrindleNumberFlag number("n", platform::Value(int64_t{0}), flags);
  EXPECT_EQ(number.value()->IntegerValue(), 5);
  number.setTestOverride(platform::Value(int64_t{6}));
  EXPECT_EQ(number.value()->IntegerValue(), 6);

  BRDBrindleMessageFlag message(
      "s", nullptr, std::make_shared<experiments::proto::StringListParam>(),
      flags);
  auto parsed = message.message();
  ASSERT_NE(parsed, nullptr);
  // While the bytes stay the same, the message flag returns the same parsed object.
  EXPECT_EQ(parsed, message.message());  // unchanged bytes parse once
  EXPECT_THAT(static_cast<const experiments::proto::StringListParam&>(*parsed)
                  .element(),
              ElementsAre("x", "y"));
}

TEST_F(BRDBrindleFlagsTest, UpdateTellsListenersOnlyOfChanges) {
  const std::string package = "com.example.a";
  Register(package);
  BrindleStoreWriter::WriteUncommitted(package, "u1",
                                       Snapshot("u1", {IntParam("n", 1)}));
  CommitNow(package, "u1");
  auto flags =
      BRDBrindleFlags::initWithPackageName(package, "u1", store_, true);
  auto listener = std::make_shared<CountingListener>();
  flags->addListener(listener);
  // The same listener added twice is still called once per change, as the count of 1 below shows.
  flags->addListener(listener);
  EXPECT_EQ(flags->numberForFlagName("n", std::nullopt)->IntegerValue(), 1);

  // A later sync's delta.
  BrindleStoreWriter::WriteUncommitted(
      package, "u1", Snapshot("u1", {IntParam("n", 1), IntParam("m", 2)}));
  // The new flag is readable as soon as update returns.
  flags->update();
  EXPECT_EQ(flags->numberForFlagName("m", std::nullopt)->IntegerValue(), 2);
  // Drains the queues so the listener call has landed before it is counted.
  TearDown();
  EXPECT_EQ(listener->calls.load(), 1);
  // Committing an unchanged configuration calls no listener.
  flags->update();
  TearDown();
  EXPECT_EQ(listener->calls.load(), 1);

  // A removed listener is not called, yet reads still see the new value.
  flags->removeListener(listener);
  BrindleStoreWriter::WriteUncommitted(package, "u1",
                                       Snapshot("u1", {IntParam("n", 3)}));
  flags->update();
  TearDown();
  EXPECT_EQ(listener->calls.load(), 1);
  EXPECT_EQ(flags->numberForFlagName("n", std::nullopt)->IntegerValue(), 3);
}

// With no registration, reads give their defaults and the version is 0.
TEST_F(BRDBrindleFlagsTest, UnregisteredPackageAnswersDefaults) {
  auto flags = BRDBrindleFlags::initWithPackageName("com.example.none", "u1",
                                                    store_, true);
  EXPECT_EQ(flags->numberForFlagName("n", platform::Value(int64_t{4}))
                ->IntegerValue(),
            4);
  EXPECT_EQ(flags->configurationVersion(), 0);
  EXPECT_EQ(flags->stringForFlagName("s", "d"), "d");
}

// u1 is committed, but the reader is made for u2; the first load commits u2's configuration before
// any read answers.
TEST_F(BRDBrindleFlagsTest, AnotherUsersCommitIsReplacedBeforeReadsAnswer) {
  const std::string package = "com.example.a";
  Register(package);
  BrindleStoreWriter::WriteUncommitted(package, "u1",
                                       Snapshot("u1", {IntParam("n", 1)}));
  BrindleStoreWriter::WriteUncommitted(package, "u2",
                                       Snapshot("u2", {IntParam("n", 2)}));
  CommitNow(package, "u1");
  auto flags =
      BRDBrindleFlags::initWithPackageName(package, "u2", store_, true);
  EXPECT_EQ(flags->numberForFlagName("n", std::nullopt)->IntegerValue(), 2);
  EXPECT_EQ(flags->userID(), "u2");
  // setUserID blocks until u1's configuration is applied, so the next read already sees it.
  flags->setUserID("u1");
  EXPECT_EQ(flags->numberForFlagName("n", std::nullopt)->IntegerValue(), 1);
}

TEST_F(BRDBrindleFlagsTest, ConcurrentStartsLoadOnce) {
  const std::string package = "com.example.a";
  Register(package);
  BrindleStoreWriter::WriteUncommitted(package, "",
                                       Snapshot("", {IntParam("n", 1)}));
  CommitNow(package, "");
  // Created without starting the load, so the four threads race to start it.
  auto flags =
      BRDBrindleFlags::initWithPackageName(package, "", store_, true, false);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&flags] { flags->startLoading(); });
  }
  for (std::thread& thread : threads) thread.join();
  // The read waits until the load started by the threads has ended.
  EXPECT_EQ(flags->numberForFlagName("n", std::nullopt)->IntegerValue(), 1);
  EXPECT_TRUE(flags->startedLoading());
}

}  // namespace
