// The traced paths of the wrappers, with a recording fake trace context
// manager bound through a test bindings module.

#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Logging/CHNLog.h"
#include "Shared/Logging/VSPLogMultiplexer.h"
#include "Shared/Logging/VSPLogger.h"
#include "Shared/Logging/message_recorder_test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDQueueHelpers.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNGCDWrappers.h"
#include "iPhone/Shared/Performance/Chronel/v2/Tracing/Contrib/CHNTraceContextManager.h"
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"
#include "platform/foundation/class_runtime.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Literal bytes and length for the _cstr wrappers; sizeof includes the NUL, hence the - 1.
#define LIT(text) text, sizeof(text) - 1

// What the fake saw: marks, slices and captures, in order.
struct Entry {
  // Captures keep id 0; marks and slices get numbers from the recorder.
  enum Kind { kCapture, kMark, kSlice } kind;
  std::string name;
  uint64_t id = 0;
  // The entity IDs the wrapper said this mark or slice follows; tests compare them with ids the
  // recorder handed out.
  CHNEntityIDs follows;
  std::string queue_name;
  CHNQueueType queue_type = CHNQueueTypeUnknown;
};

// Numbers each mark and slice from 100 in arrival order, under a mutex because wrappers report
// from queue threads as well as the test thread; captures are stored but excluded from Names().
class Recorder {
 public:
  uint64_t Add(Entry entry) {
    std::lock_guard<std::mutex> lock(mu_);
    if (entry.kind != Entry::kCapture) entry.id = next_id_++;
    entries_.push_back(entry);
    return entry.id;
  }
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  // The id of the only entry of that name and kind.
  uint64_t IdOf(Entry::Kind kind, const std::string& name) const {
    std::optional<uint64_t> found;
    for (const Entry& e : entries()) {
      if (e.kind != kind || e.name != name) continue;
      EXPECT_FALSE(found.has_value()) << "twice: " << name;
      found = e.id;
    }
    EXPECT_TRUE(found.has_value()) << "missing: " << name;
    return found.value_or(0);
  }
  // Returns a pointer into the stored entries, which holds only while nothing is added or cleared.
  const Entry* Find(Entry::Kind kind, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Entry& e : entries_)
      if (e.kind == kind && e.name == name) return &e;
    return nullptr;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Entry& e : entries()) {
      if (e.kind != Entry::kCapture) names.push_back(e.name);
    }
    return names;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  uint64_t next_id_ = 100;
};

// Hands the recorder's id to the wrapper as the slice's entity ID, which is how later follows
// lists come to hold ids of earlier slices.
class Slice final : public CHNSliceReference {
 public:
  explicit Slice(uint64_t id) : id_(id) {}
  uint64_t entityID() const override { return id_; }

 private:
  uint64_t id_;
};

// Captures return this type, so installTraceContext can check with dynamic_cast that it was given
// back a captured context.
class Context final : public platform::Object {};

// The public manager returned by traceContextManager(); it writes into the same recorder but runs
// the action with no slice.
class FakePublicManager final : public CHNTraceContextManager {
 public:
  explicit FakePublicManager(Recorder& recorder) : recorder_(recorder) {}
  uint64_t addMarkWithName(const CHNNameRef& name) override {
    return recorder_.Add({Entry::kMark, name->chn_unsafeRepresentation()});
  }
  void installTraceContext(const CHNObject&, const CHNNameRef& sliceName,
                           uint64_t, const CHNNameRef& queueName,
                           CHNQueueType queueType, const CHNEntityIDs& follows,
                           const std::function<void()>& action) override {
    recorder_.Add({Entry::kSlice, sliceName->chn_unsafeRepresentation(), 0,
                   follows, queueName->chn_unsafeRepresentation(), queueType});
    action();
  }

 private:
  Recorder& recorder_;
};

// Decides the hint: true gives &kHint, false gives null, which the tests use to be inside or
// outside a trace; being thread_local it is set only for the thread that assigns it.
thread_local bool tls_in_trace = false;
// Only the address is used, as the hint value that captures check they get back.
const char kHint = 0;

// The private manager the registry hands out; it records captures, marks and queue slices and
// stubs every other entry point with null.
class FakeManager final : public CHNTraceContextManagerPrivate {
 public:
  absl::string_view class_name() const override {
    return "CHNTestTraceManager";
  }

  Recorder recorder;
  // When set, every capture returns null, which the wrappers must answer by running the work
  // untraced.
  std::atomic<bool> capture_nil{false};

  // The form without queue details runs the action with no slice and records nothing.
  void installTraceContext(const CHNObject&, const CHNNameRef&,
                           const CHNEntityIDs&,
                           const CHNActionWithSlice& action) override {
    action(nullptr);
  }
  // Records a slice with its queue details and follows, then runs the action with a Slice carrying
  // the recorder's id.
  void installTraceContext(const CHNObject& context,
                           const CHNNameRef& sliceName, uint64_t,
                           const CHNNameRef& queueName, CHNQueueType queueType,
                           const CHNEntityIDs& follows,
                           const CHNActionWithSlice& action) override {
    EXPECT_NE(dynamic_cast<const Context*>(context.get()), nullptr);
    const uint64_t id = recorder.Add(
        {Entry::kSlice, sliceName->chn_unsafeRepresentation(), 0, follows,
         queueName->chn_unsafeRepresentation(), queueType});
    const Slice slice(id);
    action(&slice);
  }
  CHNObject installTraceContext(const CHNObject&, const CHNNameRef&) override {
    return nullptr;
  }
  CHNObject installTraceContext(const CHNObject&, const CHNNameRef&, uint64_t,
                                const CHNNameRef&, CHNQueueType,
                                const CHNEntityIDs&) override {
    return nullptr;
  }
  // Records a capture under the mark name the wrapper built, such as "first-dispatch", then
  // returns a Context unless capture_nil is set.
  CHNObject captureContextWithMarkName(const CHNNameRef& markName,
                                       CHNTraceContextHint hint) override {
    EXPECT_EQ(hint, &kHint);
    recorder.Add({Entry::kCapture, markName->chn_unsafeRepresentation()});
    if (capture_nil) return nullptr;
    return std::make_shared<Context>();
  }
  // Records a mark with its follows and returns its id, which later follows lists can name.
  uint64_t addMarkWithName(const CHNNameRef& name, const CHNEntityIDs& follows,
                           CHNTraceContextHint) override {
    return recorder.Add(
        {Entry::kMark, name->chn_unsafeRepresentation(), 0, follows});
  }
  CHNObject beginTraceWithName(const CHNNameRef&, const CHNTraceConfiguration&,
                               bool) override {
    return nullptr;
  }
  CHNObject beginSliceWithName(const CHNNameRef&, CHNTraceContextHint,
                               bool) override {
    return nullptr;
  }
  CHNObject beginSliceWithName(const CHNNameRef&, CHNTraceContextHint, bool,
                               const CHNEntityIDs&) override {
    return nullptr;
  }
  void* createRawTraceContextForTraceContext(const CHNObject&,
                                             const CHNNameRef&,
                                             const CHNNameRef&) override {
    return nullptr;
  }
  void* propagateRawTraceContext(void*, const CHNNameRef&,
                                 const CHNNameRef&) override {
    return nullptr;
  }
  void freeRawTraceContext(void*) override {}
  std::shared_ptr<CHNTraceContextManager> traceContextManager() const override {
    return public_manager_;
  }
  CHNTraceContextHint traceContextHint() const override {
    return tls_in_trace ? &kHint : nullptr;
  }

 private:
  // Shares the recorder, so marks made through the public manager land in the same list.
  const std::shared_ptr<CHNTraceContextManager> public_manager_ =
      std::make_shared<FakePublicManager>(recorder);
};

// The test bindings module: the manager's API bound to the fake.
const platform::ProtocolRegistration kProtocol("CHNTraceContextManagerPrivate");
// Registered under the name class_name() returns, conforming to the private manager protocol.
const platform::ClassRegistration kFakeClass("CHNTestTraceManager", "",
                                             {"CHNTraceContextManagerPrivate"});

// Allocated once and never freed, so each call returns the same instance the registry's factory
// hands out.
std::shared_ptr<FakeManager>& Fake() {
  static auto* fake =
      new std::shared_ptr<FakeManager>(std::make_shared<FakeManager>());
  return *fake;
}

// Every scope gets the one shared fake.
SRLInstance MakeFake(SRLScopeTagSet) { return Fake(); }

// Binds the identifier to the factory in app scope with a scoped lifetime.
const SRLImplementationRegistrationData kFakeImplementation{
    .identifier = "CHNTestTraceManager",
    .instanceType = {.className = "CHNTestTraceManager"},
    .factory = &MakeFake,
    .scope = SRLScopeTypeApp,
    .instanceTypeKind = 0,
    .lifetime = SRLLifetimeScoped};
// The implementation list ends at the null entry.
const SRLImplementationRegistrationData* const kFakeList[] = {
    &kFakeImplementation, nullptr};
const SRLBindingRegistrationData kEntries[] = {
    {&SRLGenerated_CHNTraceContextManagerPrivate_API, kFakeList}};
SRLConfigurationProviderMap NoProviders() { return {}; }
// The module binding the private manager API to the fake, allowed beside other modules.
const SRLBindingsRegistrationData kTestModule{
    .entriesBegin = std::begin(kEntries),
    .entriesEnd = std::end(kEntries),
    .configurationProviders = &NoProviders,
    .allowsMultipleModules = 1};

class TracedTest : public ::testing::Test {
 protected:
  // Runs once before the suite's tests, so every test sees the registry holding the fake.
  static void SetUpTestSuite() {
    // Lookups made so far cached nothing bound; from now on each asks afresh.
    CHNDisableCaching();
    auto registry = SRLRegistry::initPrivate();
    registry->internalRegisterBindings({&kTestModule});
    SRLRegistry::setSharedInstance(registry);
  }
  void SetUp() override {
    // Checks that the lookup now yields the fake, then resets its record and capture mode so each
    // test starts empty.
    ASSERT_EQ(CHNGetTraceContextManagerPrivate(), Fake());
    fake().recorder.Clear();
    fake().capture_nil = false;
    // Only the test thread is put in a trace; TearDown clears it again.
    tls_in_trace = true;
  }
  void TearDown() override { tls_in_trace = false; }
  FakeManager& fake() { return *Fake(); }
  Recorder& recorder() { return fake().recorder; }
};

// Ids run in order: first 100, second 101, third 102 and the continuation mark 103, since captures
// take no id.
TEST_F(TracedTest, SerialSlicesFollowTheOneBefore) {
  auto queue = chn_dispatch_queue_create("test.serial",
                                         platform::QueueAttributes::kSerial);
  _chn_dispatch_async_named_cstr(LIT("first"), queue, [] {});
  _chn_dispatch_async_named_cstr(LIT("second"), queue, [] {});
  // The sync form waits for its block, so a "third-continue" mark is added after its slice.
  _chn_dispatch_sync_named_cstr(LIT("third"), *queue, [] {});
  const uint64_t first = recorder().IdOf(Entry::kSlice, "first");
  const uint64_t second = recorder().IdOf(Entry::kSlice, "second");
  const uint64_t third = recorder().IdOf(Entry::kSlice, "third");
  EXPECT_THAT(recorder().Find(Entry::kSlice, "first")->follows, IsEmpty());
  EXPECT_THAT(recorder().Find(Entry::kSlice, "second")->follows,
              ElementsAre(first));
  EXPECT_THAT(recorder().Find(Entry::kSlice, "third")->follows,
              ElementsAre(second));
  EXPECT_EQ(recorder().Find(Entry::kSlice, "first")->queue_name, "test.serial");
  EXPECT_EQ(recorder().Find(Entry::kSlice, "first")->queue_type,
            CHNQueueTypeSerial);
  // A blocking form: the caller's continuation follows the slice it waited for.
  const Entry* resume = recorder().Find(Entry::kMark, "third-continue");
  ASSERT_NE(resume, nullptr);
  EXPECT_THAT(resume->follows, ElementsAre(third));
  EXPECT_THAT(recorder().Names(),
              ElementsAre("first", "second", "third", "third-continue"));
  // Each submission first captures under its name plus "-dispatch".
  EXPECT_NE(recorder().Find(Entry::kCapture, "first-dispatch"), nullptr);
}

// With barrier tracing, barrier1 follows a and b, c follows the last barrier, and barrier2 follows
// the ordinary work since barrier1 (c) and barrier1 itself, in that order.
TEST_F(TracedTest, BarrierSlicesFollowTheOrdinaryWorkSinceTheLastBarrier) {
  auto queue = chn_dispatch_queue_create(
      "test.barriers", platform::QueueAttributes::kConcurrent);
  chn_enable_barrier_tracing_on_queue(*queue);
  _chn_dispatch_async_named_cstr(LIT("a"), queue, [] {});
  _chn_dispatch_async_named_cstr(LIT("b"), queue, [] {});
  _chn_dispatch_barrier_sync_named_cstr(LIT("barrier1"), *queue, [] {});
  _chn_dispatch_async_and_wait_named_cstr(LIT("c"), *queue, [] {});
  _chn_dispatch_barrier_async_and_wait_named_cstr(LIT("barrier2"), *queue,
                                                  [] {});
  const uint64_t a = recorder().IdOf(Entry::kSlice, "a");
  const uint64_t b = recorder().IdOf(Entry::kSlice, "b");
  const uint64_t barrier1 = recorder().IdOf(Entry::kSlice, "barrier1");
  const uint64_t c = recorder().IdOf(Entry::kSlice, "c");
  EXPECT_THAT(recorder().Find(Entry::kSlice, "barrier1")->follows,
              UnorderedElementsAre(a, b));
  EXPECT_THAT(recorder().Find(Entry::kSlice, "c")->follows,
              ElementsAre(barrier1));
  EXPECT_THAT(recorder().Find(Entry::kSlice, "barrier2")->follows,
              ElementsAre(c, barrier1));
}

using logging_testing::MessageRecorder;

// Barrier tracing was never enabled here, so the barrier runs with no tracker and logs one info
// message.
TEST_F(TracedTest, ABarrierWithoutTrackingRunsAndSaysSoAtInfoLevel) {
  CHNLogInitialize();
  // The message is at info level, so the filter is lowered for the test and put back to error
  // afterwards.
  CHNLogSetGlobalFilterLevel(VSPLogLevelInfo);
  auto logger = std::make_shared<MessageRecorder>();
  VSPLogMultiplexer::sharedInstance()->addSyncLogger(logger);
  auto queue = chn_dispatch_queue_create(
      "test.untracked", platform::QueueAttributes::kConcurrent);
  bool ran = false;
  _chn_dispatch_barrier_sync_named_cstr(LIT("lonely"), *queue,
                                        [&] { ran = true; });
  VSPLogMultiplexer::sharedInstance()->removeSyncLogger(logger);
  CHNLogSetGlobalFilterLevel(VSPLogLevelError);
  EXPECT_TRUE(ran);
  EXPECT_THAT(logger->texts(),
              ElementsAre("Missing barrier tracing on queue test.untracked"));
  // With no tracker the barrier slice follows nothing.
  EXPECT_THAT(recorder().Find(Entry::kSlice, "lonely")->follows, IsEmpty());
}

TEST_F(TracedTest, TheNotifySliceFollowsEverySignalOfTheGroup) {
  auto queue = chn_dispatch_queue_create(
      "test.group", platform::QueueAttributes::kConcurrent);
  const platform::Group group = chn_dispatch_group_create();
  _chn_dispatch_group_async_named_cstr(LIT("member"), group, queue, [] {});
  chn_dispatch_group_enter(group);
  // The leave adds a mark "left" that counts as one of the group's signals.
  chn_dispatch_group_leave_named(_CHNCompileTimeCstrName(LIT("left")), group);
  EXPECT_EQ(_chn_dispatch_group_wait_named_cstr(LIT("join"), group,
                                                absl::InfiniteDuration()),
            0);
  platform::Semaphore done(0);
  _chn_dispatch_group_notify_named_cstr(LIT("all"), group, queue,
                                        [&] { done.Signal(); });
  ASSERT_TRUE(done.Wait(absl::Seconds(30)));
  const uint64_t member = recorder().IdOf(Entry::kSlice, "member");
  const uint64_t left = recorder().IdOf(Entry::kMark, "left");
  // Traced, the tracker holds the member slice and the leave mark as the group's signals.
  EXPECT_THAT(CHNGetSignalTracker(group)->signaledEntityIDs(),
              UnorderedElementsAre(member, left));
  const Entry* worker = recorder().Find(Entry::kSlice, "all-worker");
  ASSERT_NE(worker, nullptr);
  EXPECT_THAT(worker->follows, UnorderedElementsAre(member, left));
  // The notify captures under its name plus "-wait"; its worker slice is recorded when it runs.
  EXPECT_NE(recorder().Find(Entry::kCapture, "all-wait"), nullptr);
  // The wait: "-wait" follows nothing, "-continue" every signal.
  EXPECT_THAT(recorder().Find(Entry::kMark, "join-wait")->follows, IsEmpty());
  EXPECT_THAT(recorder().Find(Entry::kMark, "join-continue")->follows,
              UnorderedElementsAre(member, left));
}

TEST_F(TracedTest, WaitsMarkTimeoutsAndContinuations) {
  const platform::Group group = chn_dispatch_group_create();
  chn_dispatch_group_enter(group);
  EXPECT_NE(_chn_dispatch_group_wait_named_cstr(LIT("stuck"), group,
                                                absl::ZeroDuration()),
            0);
  // A timed-out wait records a "-wait" mark then a "-timeout" mark, and no continuation.
  EXPECT_THAT(recorder().Names(), ElementsAre("stuck-wait", "stuck-timeout"));
  EXPECT_THAT(recorder().Find(Entry::kMark, "stuck-timeout")->follows,
              IsEmpty());
  // The plain leave balances the enter, and clearing keeps the semaphore part's record separate.
  group.Leave();
  recorder().Clear();

  const platform::Semaphore semaphore = chn_dispatch_semaphore_create_named(
      _CHNCompileTimeCstrName(LIT("gate")), 0);
  // The signal comes from another thread; the infinite wait returns 0 once it is taken.
  std::thread signaller([&] { chn_dispatch_semaphore_signal(semaphore); });
  EXPECT_EQ(chn_dispatch_semaphore_wait(semaphore, absl::InfiniteDuration()),
            0);
  signaller.join();
  const uint64_t signal = recorder().IdOf(Entry::kMark, "gate-signal");
  // The continuation follows the signal's mark, while "gate-wait" follows nothing.
  EXPECT_THAT(recorder().Find(Entry::kMark, "gate-continue")->follows,
              ElementsAre(signal));
  EXPECT_THAT(recorder().Find(Entry::kMark, "gate-wait")->follows, IsEmpty());
}

// A null capture makes both the async and the sync form run their work untraced.
TEST_F(TracedTest, ANilCaptureRunsTheWorkUntraced) {
  fake().capture_nil = true;
  auto queue =
      chn_dispatch_queue_create("test.nil", platform::QueueAttributes::kSerial);
  int ran = 0;
  _chn_dispatch_async_named_cstr(LIT("quiet"), queue, [&] { ++ran; });
  _chn_dispatch_sync_named_cstr(LIT("quiet-sync"), *queue, [&] { ++ran; });
  EXPECT_EQ(ran, 2);
  // The captures are still recorded, so Names() being empty shows no mark or slice followed them.
  EXPECT_THAT(recorder().Names(), IsEmpty());  // no slice, no "-continue"
  EXPECT_NE(recorder().Find(Entry::kCapture, "quiet-sync-dispatch"), nullptr);
}

TEST_F(TracedTest, OutsideATraceNothingIsRecorded) {
  // With the flag cleared the hint is null, so not even a capture is recorded.
  tls_in_trace = false;
  auto queue = chn_dispatch_queue_create("test.outside",
                                         platform::QueueAttributes::kSerial);
  int ran = 0;
  _chn_dispatch_async_named_cstr(LIT("plain"), queue, [&] { ++ran; });
  _chn_dispatch_sync_named_cstr(LIT("plain"), *queue, [&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(recorder().entries().empty());
}

}  // namespace
