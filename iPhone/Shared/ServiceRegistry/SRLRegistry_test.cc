/*
 * Tests one SRLRegistry per test against a single static module built by hand in the generated
 * layout: sorted binding entries, null-terminated implementation lists, and factories that count
 * their calls. A FaultCollector gathers the fault reports that the tests compare word for word.
 * SetUp gives each test a fresh registered registry and a fresh shared registry, because the
 * scopes in the shared registry memoise scoped instances. The tests cover memoising per masked tag
 * set, racing threads, nil results, multi-binding, refused bindings, reports by registration
 * state, re-entrant factories, removing scopes, copies, identifier lookup, the remote hooks,
 * destruction on the main queue and the providers.
 */
#include "iPhone/Shared/ServiceRegistry/SRLRegistry.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "iPhone/Shared/ServiceRegistry/SRLTestSupport.h"
#include "iPhone/Shared/ServiceRegistry/VTRProvider.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/class_runtime.h"

namespace {

using srl_testing::FaultCollector;
using srl_testing::Tag;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// --- The test's classes, protocols and generated-style records --------------

const platform::ProtocolRegistration kGreeter("RTGreeter");
// RTGreeterImpl and RTStranger do not conform to this protocol, so the only binding it appears in
// is refused. IdentifyingAPIs also uses it to map a protocol back to kCounterAPI.
const platform::ProtocolRegistration kCounter("RTCounter");
// The class that every Instance names. It is registered as conforming to RTGreeter, so
// implementations of this class can bind to the greeter APIs.
const platform::ClassRegistration kGreeterImpl("RTGreeterImpl", "",
                                               {"RTGreeter"});
// Conforms to nothing, so binding kStrangerImpl to kCounterAPI fails the conformance check. That
// failure is the second report in RefusedBindings.
const platform::ClassRegistration kStranger("RTStranger");

// Every factory returns this type. Its class_name claims RTGreeterImpl, and made_for keeps the
// text the factory built, so a test can tell which factory made an instance and for which tags.
class Instance final : public platform::Object {
 public:
  explicit Instance(std::string made_for) : made_for_(std::move(made_for)) {}
  absl::string_view class_name() const override { return "RTGreeterImpl"; }
  std::string description() const override { return made_for_; }
  const std::string& made_for() const { return made_for_; }

 private:
  const std::string made_for_;
};

// The number of calls to each factory, which proves what was memoised. SetUp resets them. They are
// atomic because SixteenThreadsGetOneScopedInstance calls factories from many threads.
std::atomic<int> g_scoped_made{0};
std::atomic<int> g_transient_made{0};
std::atomic<int> g_nil_made{0};

// Joins each tag's description followed by ";". An empty set gives "" and {alice} gives "alice;",
// which is how a test sees which tags reached the factory after masking.
std::string TagsText(const SRLScopeTagSet& tags) {
  std::string text;
  for (const auto& tag : SRLScopeTagSetMakeArray(tags))
    text += tag->description() + ";";
  return text;
}

// Counts one call per scope it fills, so a count of 1 after many lookups shows the instance was
// memoised.
SRLInstance MakeScoped(SRLScopeTagSet tags) {
  ++g_scoped_made;
  std::this_thread::yield();  // give racing resolvers a chance to queue up
  return std::make_shared<Instance>("scoped:" + TagsText(tags));
}
// Counts every call, because a transient implementation runs its factory on each lookup.
SRLInstance MakeTransient(SRLScopeTagSet tags) {
  ++g_transient_made;
  return std::make_shared<Instance>("transient:" + TagsText(tags));
}
// Returns null, so the tests can check the nil report and that the nil result is memoised
// (g_nil_made stays 1).
SRLInstance MakeNil(SRLScopeTagSet) {
  ++g_nil_made;
  return nullptr;
}

// Account-scoped API, bound to an account-scoped scoped implementation.
const SRLAPIRegistrationData kAccountAPI{
    .identifier = "RTGreeter_API",
    .instanceType = {.protocolName = "RTGreeter"},
    .scope = SRLScopeTypeAccount,
    .identifierLength = 13,
    .kind = 0};
// Account-scoped. kScopedList shares it between kAccountAPI, where it binds, and kAppAPI, where
// the registry refuses it because its scope is wider than the API's.
const SRLImplementationRegistrationData kScopedImpl{
    .identifier = "RTGreeterImpl",
    .instanceType = {.className = "RTGreeterImpl"},
    .factory = &MakeScoped,
    .scope = SRLScopeTypeAccount,
    .instanceTypeKind = 0,
    .lifetime = SRLLifetimeScoped};
// An app-scoped implementation of an account-scoped API: shared by accounts.
const SRLAPIRegistrationData kSharedAPI{
    .identifier = "RTSharedGreeter_API",
    .instanceType = {.protocolName = "RTGreeter"},
    .scope = SRLScopeTypeAccount,
    .identifierLength = 19,
    .kind = 0};
// App scope is narrower than the account API's scope, so the tags are masked to none. Alice and
// bob then reach the same instance, made for "".
const SRLImplementationRegistrationData kAppScopedImpl{
    .identifier = "RTAppGreeter",
    .instanceType = {.className = "RTGreeterImpl"},
    .factory = &MakeScoped,
    .scope = SRLScopeTypeApp,
    .instanceTypeKind = 0,
    .lifetime = SRLLifetimeScoped};
// App-scoped API whose transient implementation makes a new instance on every lookup.
const SRLAPIRegistrationData kTransientAPI{
    .identifier = "RTFreshGreeter_API",
    .instanceType = {.protocolName = "RTGreeter"},
    .scope = SRLScopeTypeApp,
    .identifierLength = 18,
    .kind = 0};
// Transient, so nothing is memoised. kMultiList lists it twice to show that a repeated
// implementation is held once.
const SRLImplementationRegistrationData kTransientImpl{
    .identifier = "RTFresh",
    .instanceType = {.className = "RTGreeterImpl"},
    .factory = &MakeTransient,
    .instanceTypeKind = 0,
    .lifetime = SRLLifetimeTransient};
// Fields left out take their zero defaults.
const SRLAPIRegistrationData kNilAPI{
    .identifier = "RTNil_API",
    .instanceType = {.protocolName = "RTGreeter"},
    .identifierLength = 9,
    .kind = 0};
// Has no class, so the nil report names the implementation "(null)".
const SRLImplementationRegistrationData kNilImpl{
    .identifier = "RTNilImpl",
    .factory = &MakeNil,
    .instanceTypeKind = SRLInstanceTypeKindNone};
// multiBound = 1 sends lookups through internalMultiBoundService. The entry's list carries a
// duplicate and a nil-returning implementation.
const SRLAPIRegistrationData kMultiAPI{
    .identifier = "RTCounters_API",
    .instanceType = {.protocolName = "RTGreeter"},
    .identifierLength = 14,
    .kind = 0,
    .multiBound = 1};
// Refused bindings.
const SRLAPIRegistrationData kDuplicateAPI{
    .identifier = "RTDuplicate_API",
    .instanceType = {.protocolName = "RTGreeter"},
    .identifierLength = 15,
    .kind = 0};
// The second implementation for kDuplicateAPI. The first, kTransientImpl, keeps the binding, and
// this one causes the "already registered" report.
const SRLImplementationRegistrationData kSecondImpl{
    .identifier = "RTSecond",
    .factory = &MakeTransient,
    .instanceTypeKind = SRLInstanceTypeKindNone,
    .lifetime = SRLLifetimeTransient};
// Names RTCounter, which kStrangerImpl's class lacks.
const SRLAPIRegistrationData kCounterAPI{
    .identifier = "RTCounter_API",
    .instanceType = {.protocolName = "RTCounter"},
    .identifierLength = 13,
    .kind = 0};
// Bound to kCounterAPI through kStrangerList and refused for not conforming.
const SRLImplementationRegistrationData kStrangerImpl{
    .identifier = "RTStranger",
    .instanceType = {.className = "RTStranger"},
    .factory = &MakeTransient,
    .instanceTypeKind = 0};
// App-scoped API that kScopedImpl (account scope) is refused for, giving the "superset of scopes"
// report.
const SRLAPIRegistrationData kAppAPI{
    .identifier = "RTAppOnly_API",
    .instanceType = {.protocolName = "RTGreeter"},
    .scope = SRLScopeTypeApp,
    .identifierLength = 13,
    .kind = 0};
// A factory that looks up its own service.
SRLInstance MakeSelfish(SRLScopeTagSet tags);
// Its factory looks up this same API while that factory is running.
const SRLAPIRegistrationData kSelfishAPI{
    .identifier = "RTSelfish_API",
    .instanceType = {.protocolName = "RTGreeter"},
    .identifierLength = 13,
    .kind = 0};
// Class-less implementation whose factory re-enters the registry.
const SRLImplementationRegistrationData kSelfishImpl{
    .identifier = "RTSelfishImpl",
    .factory = &MakeSelfish,
    .instanceTypeKind = SRLInstanceTypeKindNone};
// What the re-entrant inner lookup returned. The test expects null.
SRLInstance g_selfish_inner;
// The registry the factory calls back into. The test sets it and then resets it.
std::shared_ptr<SRLRegistry> g_selfish_registry;
// The inner optional lookup runs inside the outer factory call for the same implementation, so the
// registry must answer it without waiting on itself.
SRLInstance MakeSelfish(SRLScopeTagSet tags) {
  g_selfish_inner =
      g_selfish_registry->internalOptionalService(&kSelfishAPI, tags);
  return std::make_shared<Instance>("selfish");
}
// Not in any module.
const SRLAPIRegistrationData kUnlistedAPI{
    .identifier = "RTUnlisted_API",
    .instanceType = {.protocolName = "RTGreeter"},
    .identifierLength = 14,
    .kind = 0};

// Every implementation list ends with nullptr.
const SRLImplementationRegistrationData* const kScopedList[] = {&kScopedImpl,
                                                                nullptr};
const SRLImplementationRegistrationData* const kAppScopedList[] = {
    &kAppScopedImpl, nullptr};
const SRLImplementationRegistrationData* const kTransientList[] = {
    &kTransientImpl, nullptr};
const SRLImplementationRegistrationData* const kNilList[] = {&kNilImpl,
                                                             nullptr};
// Duplicate and nil entries: the multi-bound lookup answers one instance and one nil report.
const SRLImplementationRegistrationData* const kMultiList[] = {
    &kTransientImpl, &kNilImpl, &kTransientImpl, nullptr};
// Two implementations for one single-bound API. Registration order decides which one wins.
const SRLImplementationRegistrationData* const kDuplicateList[] = {
    &kTransientImpl, &kSecondImpl, nullptr};
const SRLImplementationRegistrationData* const kStrangerList[] = {
    &kStrangerImpl, nullptr};
const SRLImplementationRegistrationData* const kSelfishList[] = {&kSelfishImpl,
                                                                 nullptr};

// Sorted by identifier length, then bytes.
const SRLBindingRegistrationData kEntries[] = {
    {&kNilAPI, kNilList},              // 9
    {&kAppAPI, kScopedList},           // 13 "RTAppOnly_API"
    {&kCounterAPI, kStrangerList},     // 13 "RTCounter_API"
    {&kAccountAPI, kScopedList},       // 13 "RTGreeter_API"
    {&kSelfishAPI, kSelfishList},      // 13 "RTSelfish_API"
    {&kMultiAPI, kMultiList},          // 14
    {&kDuplicateAPI, kDuplicateList},  // 15
    {&kTransientAPI, kTransientList},  // 18
    {&kSharedAPI, kAppScopedList},     // 19
};

// The configuration providers of kModule. The map is empty.
SRLConfigurationProviderMap NoProviders() { return {}; }

// allowsMultipleModules = 1. The module in LookupsDuringRegistrationReport leaves this field at
// zero.
const SRLBindingsRegistrationData kModule{
    .entriesBegin = std::begin(kEntries),
    .entriesEnd = std::end(kEntries),
    .configurationProviders = &NoProviders,
    .allowsMultipleModules = 1};

// Fixture: a registered registry_, plus a shared registry that is swapped in for the test and out
// again afterwards.
class SRLRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scoped instances are memoised in the shared registry's scopes whichever
    // registry resolves them: each test gets a shared registry of its own, so
    // that no instance (or memoised nil) of an earlier test answers for it.
    SRLRegistry::sharedInstance();
    // The replaced shared registry is kept and restored in TearDown, so the next test starts with
    // the same process-wide state.
    previous_shared_ =
        SRLRegistry::setSharedInstance(SRLRegistry::initPrivate());
    // registry_ is registered once here. A second registration is fatal
    // (ASecondRegistrationStopsTheProcess).
    registry_ = SRLRegistry::initPrivate();
    registry_->internalRegisterBindings({&kModule});
    // Reset after registration so that each test counts only the factory calls it makes.
    g_scoped_made = g_transient_made = g_nil_made = 0;
  }
  void TearDown() override {
    SRLRegistry::setSharedInstance(std::move(previous_shared_));
  }

  // Gives "(null)" for a null result or any object that is not an Instance, so nil answers read
  // plainly in expectations.
  static std::string Made(const SRLInstance& instance) {
    const auto* made = dynamic_cast<const Instance*>(instance.get());
    return made != nullptr ? made->made_for() : "(null)";
  }

  // Collects the fault reports raised during the test. Tests that expect silence check that it is
  // empty.
  FaultCollector faults_;
  std::shared_ptr<SRLRegistry> previous_shared_;
  std::shared_ptr<SRLRegistry> registry_;
  // Tags with different names and numbers. Tag::Make("alice", 1) made again is treated as the same
  // tag, because the lookup at 478 hits alice's scope.
  const std::shared_ptr<const Tag> alice_ = Tag::Make("alice", 1);
  const std::shared_ptr<const Tag> bob_ = Tag::Make("bob", 2);
};

// Looks up every entry under the lock and expects exactly one match. A misplaced entry, e.g. among
// the four 13-character identifiers that are ordered by bytes, would give 0. An unlisted API gives
// an empty list.
TEST_F(SRLRegistryTest, EntriesAreSortedAsTheBisectionNeeds) {
  SRLUnfairLockGuard guard(registry_->lock());
  for (const SRLBindingRegistrationData& entry : kEntries)
    EXPECT_EQ(registry_->registrationDatasForAPI(entry.api).size(), 1u)
        << entry.api->identifier;
  EXPECT_TRUE(registry_->registrationDatasForAPI(&kUnlistedAPI).empty());
}

// Three factory calls in all: alice, bob, and one app-masked instance shared by both accounts. The
// transient API adds two more to its own counter.
TEST_F(SRLRegistryTest, ScopedInstancesLiveOncePerMaskedTagSet) {
  const SRLScopeTagSet alice = SRLScopeTagSetCreateWithOneTag(alice_);
  const SRLInstance first = registry_->internalService(&kAccountAPI, alice);
  EXPECT_EQ(Made(first), "scoped:alice;");
  EXPECT_EQ(
      registry_->internalService(
          &kAccountAPI, SRLScopeTagSetCreateWithOneTag(Tag::Make("alice", 1))),
      first);
  EXPECT_NE(registry_->internalService(&kAccountAPI,
                                       SRLScopeTagSetCreateWithOneTag(bob_)),
            first);
  // An app-scoped implementation of an account API ignores the account.
  const SRLInstance shared = registry_->internalService(&kSharedAPI, alice);
  EXPECT_EQ(Made(shared), "scoped:");
  EXPECT_EQ(registry_->internalService(&kSharedAPI,
                                       SRLScopeTagSetCreateWithOneTag(bob_)),
            shared);
  EXPECT_EQ(g_scoped_made, 3);
  // Transient: a new one every time.
  const SRLInstance fresh =
      registry_->internalService(&kTransientAPI, SRLScopeTagSet{});
  EXPECT_NE(registry_->internalService(&kTransientAPI, SRLScopeTagSet{}),
            fresh);
  EXPECT_EQ(g_transient_made, 2);
  EXPECT_TRUE(faults_.messages().empty());
}

// The spin on `ready` releases all sixteen threads together so their lookups race. g_scoped_made
// == 1 shows that only one factory ran, and every thread got that one instance.
TEST_F(SRLRegistryTest, SixteenThreadsGetOneScopedInstance) {
  // A tag with this name is unused by other tests, so the scope starts empty.
  const auto tag = Tag::Make("race-" + std::to_string(getpid()), 9);
  std::vector<SRLInstance> got(16);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < 16) std::this_thread::yield();
      got[t] = registry_->internalService(&kAccountAPI,
                                          SRLScopeTagSetCreateWithOneTag(tag));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_scoped_made, 1);
  for (const SRLInstance& instance : got) EXPECT_EQ(instance, got[0]);
  EXPECT_NE(got[0], nullptr);
}

// The required lookup runs the factory, gets nil and reports it. The optional lookup then reuses
// the memoised nil: no second factory call and no second report.
TEST_F(SRLRegistryTest, NilResultsAreMemoisedAndReported) {
  EXPECT_EQ(registry_->internalService(&kNilAPI, SRLScopeTagSet{}), nullptr);
  EXPECT_EQ(registry_->internalOptionalService(&kNilAPI, SRLScopeTagSet{}),
            nullptr);
  EXPECT_EQ(g_nil_made, 1);
  ASSERT_EQ(faults_.messages().size(), 1u);
  EXPECT_THAT(faults_.messages()[0],
              HasSubstr("Implementation of (null), bound to required service "
                        "RTNil_API, returned nil.\nImplementation metadata: "
                        "SRLImplementation<"));
  EXPECT_THAT(faults_.messages()[0],
              HasSubstr("\nSee iPhone/Shared/ServiceRegistry/SRLRegistry.h "
                        "(internalService) for more information."));
}

// Three listed implementations give one instance: the repeated kTransientImpl counts once and
// kNilImpl's nil is dropped with a report. The has-implementation check still answers false for
// this multi-bound API.
TEST_F(SRLRegistryTest, MultiBoundServicesAnswerEveryImplementation) {
  const std::optional<std::vector<SRLInstance>> instances =
      registry_->internalMultiBoundService(&kMultiAPI, SRLScopeTagSet{});
  ASSERT_TRUE(instances.has_value());
  // The same implementation twice is held once; the nil one is left out.
  EXPECT_EQ(instances->size(), 1u);
  ASSERT_EQ(faults_.messages().size(), 1u);
  EXPECT_THAT(faults_.messages()[0],
              HasSubstr("bound to multi-bound service RTCounters_API, returned "
                        "nil."));
  EXPECT_FALSE(registry_->internalHasImplementationForService(&kMultiAPI));
}

// Each refusal gives one report, in this order: duplicate, non-conforming class, scope superset.
// Lookups then fall back to the first binding, to null, or to no binding.
TEST_F(SRLRegistryTest, RefusedBindings) {
  // The first of two implementations wins.
  EXPECT_EQ(Made(registry_->internalService(&kDuplicateAPI, SRLScopeTagSet{})),
            "transient:");
  // A class that does not conform is not bound.
  EXPECT_EQ(registry_->internalOptionalService(&kCounterAPI, SRLScopeTagSet{}),
            nullptr);
  // An account-scoped implementation cannot serve an app-scoped API.
  EXPECT_FALSE(registry_->internalHasImplementationForService(&kAppAPI));
  ASSERT_EQ(faults_.messages().size(), 3u);
  EXPECT_THAT(faults_.messages()[0],
              MatchesRegex("Service API is already registered\nService API: "
                           "RTDuplicate_API\nExisting binding implementation: "
                           "SRLImplementation<.*identifier: RTFresh.*>\nNew "
                           "binding implementation: SRLImplementation<.*"
                           "identifier: RTSecond.*>"));
  EXPECT_EQ(faults_.messages()[1],
            "Implementation RTStranger should conform to id<RTCounter>");
  EXPECT_THAT(faults_.messages()[2],
              MatchesRegex("Cannot bind a implementation to APIs that require "
                           "a superset of scopes:\nImplementation: "
                           "SRLImplementation<.*identifier: RTGreeterImpl.*>,"
                           "\nService API: RTAppOnly_API"));
}

// In state 2 an unlisted API is silent for the optional, has-implementation and multi-bound
// lookups. Only the required lookup reports.
TEST_F(SRLRegistryTest, LazyBindingAndTheReportMatrixByState) {
  // Unlisted in state 2: optional and has-implementation are silent.
  EXPECT_EQ(registry_->internalOptionalService(&kUnlistedAPI, SRLScopeTagSet{}),
            nullptr);
  EXPECT_FALSE(registry_->internalHasImplementationForService(&kUnlistedAPI));
  EXPECT_THAT(
      registry_->internalMultiBoundService(&kUnlistedAPI, SRLScopeTagSet{}),
      ::testing::Optional(IsEmpty()));
  EXPECT_TRUE(faults_.messages().empty());
  EXPECT_EQ(registry_->internalService(&kUnlistedAPI, SRLScopeTagSet{}),
            nullptr);
  EXPECT_THAT(faults_.messages(),
              ElementsAre("No binding was found for required, single-bound "
                          "service: RTUnlisted_API"));
  faults_.Clear();

  // State 0: only the required lookup reports.
  auto fresh = SRLRegistry::initPrivate();
  EXPECT_EQ(fresh->registrationState(), SRLRegistrationStateNone);
  EXPECT_EQ(fresh->internalOptionalService(&kAccountAPI, SRLScopeTagSet{}),
            nullptr);
  EXPECT_THAT(fresh->internalMultiBoundService(&kMultiAPI, SRLScopeTagSet{}),
              ::testing::Optional(IsEmpty()));
  EXPECT_EQ(fresh->internalService(&kAccountAPI, SRLScopeTagSet{}), nullptr);
  EXPECT_THAT(faults_.messages(),
              ElementsAre("A service injector was called prior to service "
                          "bindings being registered.\n\nService: "
                          "RTGreeter_API"));
  faults_.Clear();

  // Null records.
  EXPECT_EQ(registry_->internalService(nullptr, SRLScopeTagSet{}), nullptr);
  EXPECT_FALSE(registry_->internalHasImplementationForService(nullptr));
  EXPECT_EQ(registry_->internalMultiBoundService(nullptr, SRLScopeTagSet{}),
            std::nullopt);
  EXPECT_EQ(faults_.messages().size(), 3u);
  EXPECT_EQ(faults_.messages()[0], "|apiIdentifier| cannot be nil!");
}

// A module whose configuration providers look services up: they run while the
// registry is registering (state 1).
std::shared_ptr<SRLRegistry> g_registering;
// What the multi-bound lookup answered in state 1. The test expects nullopt.
std::optional<std::vector<SRLInstance>> g_multi_while_registering;
// Runs as the module's configuration-provider callback, i.e. while registration is still in state
// 1. It makes one optional lookup and one multi-bound lookup.
SRLConfigurationProviderMap LookUpWhileRegistering() {
  g_registering->internalOptionalService(&kAccountAPI, SRLScopeTagSet{});
  g_multi_while_registering =
      g_registering->internalMultiBoundService(&kMultiAPI, SRLScopeTagSet{});
  return {};
}

// Unlike state 0, both lookups report in state 1 (two messages), and the multi-bound one answers
// nullopt. Registration still finishes in state 2.
TEST_F(SRLRegistryTest, LookupsDuringRegistrationReport) {
  const SRLBindingsRegistrationData module{
      .entriesBegin = std::begin(kEntries),
      .entriesEnd = std::end(kEntries),
      .configurationProviders = &LookUpWhileRegistering};
  g_registering = SRLRegistry::initPrivate();
  g_registering->internalRegisterBindings({&module});
  EXPECT_EQ(g_multi_while_registering, std::nullopt);
  EXPECT_EQ(faults_.messages().size(), 2u);
  EXPECT_THAT(faults_.messages()[0],
              HasSubstr("prior to service bindings being registered"));
  EXPECT_EQ(g_registering->registrationState(), SRLRegistrationStateRegistered);
  // Releases the registry so it does not outlive the test through the global.
  g_registering.reset();
}

TEST_F(SRLRegistryTest, ASecondRegistrationStopsTheProcess) {
  // The nested FaultCollector collects any reports raised inside the death test, which ends on the
  // fatal second registration.
  EXPECT_DEATH(
      {
        FaultCollector faults;
        registry_->internalRegisterBindings({&kModule});
      },
      "");
}

// The outer required lookup succeeds. The inner lookup of the same implementation gets null and
// reports, instead of blocking on the creation in progress.
TEST_F(SRLRegistryTest, AFactoryThatAsksForItselfGetsNilInsteadOfADeadlock) {
  g_selfish_registry = registry_;
  const SRLInstance selfish =
      registry_->internalService(&kSelfishAPI, SRLScopeTagSet{});
  EXPECT_EQ(Made(selfish), "selfish");
  EXPECT_EQ(g_selfish_inner, nullptr);
  ASSERT_EQ(faults_.messages().size(), 1u);
  EXPECT_THAT(faults_.messages()[0],
              HasSubstr("A factory asked for the instance it is creating: "
                        "RTSelfishImpl"));
  // Clears the globals so that neither the instance nor the registry outlives the test.
  g_selfish_inner.reset();
  g_selfish_registry.reset();
}

// Records each call: the tag's description, whether each weak instance was still alive, and the
// total number of instances.
class Delegate final : public SRLScopeLifecycleDelegate {
 public:
  void didRemoveScopesWithTag(
      const SRLScopeTagRef& tag,
      const std::vector<std::weak_ptr<platform::Object>>& instances) override {
    tags.push_back(tag->description());
    for (const auto& instance : instances) alive.push_back(!instance.expired());
    count += instances.size();
  }
  std::vector<std::string> tags;
  std::vector<bool> alive;
  size_t count = 0;
};

// Two carol lookups fill one scope, so removing carol hands the delegate exactly one instance. It
// is still alive because `kept` holds it.
TEST_F(SRLRegistryTest, RemovingTheScopesOfATag) {
  const auto carol = Tag::Make("carol-" + std::to_string(getpid()), 3);
  const auto dave = Tag::Make("dave-" + std::to_string(getpid()), 4);
  const SRLInstance kept = registry_->internalService(
      &kAccountAPI, SRLScopeTagSetCreateWithOneTag(carol));
  registry_->internalService(&kAccountAPI,
                             SRLScopeTagSetCreateWithOneTag(carol));
  const SRLInstance other = registry_->internalService(
      &kAccountAPI, SRLScopeTagSetCreateWithOneTag(dave));
  // Scopes live in the shared registry's map.
  auto shared = SRLRegistry::sharedInstance();
  auto delegate = std::make_shared<Delegate>();
  shared->setScopeLifecycleDelegate(delegate);
  shared->removeScopesWithTag(carol);
  // Cleared so that later removals on the restored shared registry are not reported to this
  // delegate.
  shared->setScopeLifecycleDelegate({});
  EXPECT_THAT(delegate->tags, ElementsAre(carol->description()));
  EXPECT_EQ(delegate->count, 1u);
  EXPECT_THAT(delegate->alive, ElementsAre(true));  // `kept` holds it

  // Carol's scope is gone, so a new instance is made. Dave's scope was not removed and still
  // answers the same instance.
  const SRLInstance renewed = registry_->internalService(
      &kAccountAPI, SRLScopeTagSetCreateWithOneTag(carol));
  EXPECT_NE(renewed, kept);
  EXPECT_EQ(registry_->internalService(&kAccountAPI,
                                       SRLScopeTagSetCreateWithOneTag(dave)),
            other);
  // A null tag is reported and nothing is removed.
  shared->removeScopesWithTag(nullptr);
  EXPECT_THAT(faults_.messages(), ElementsAre("tag cannot be nil!"));
}

// The copy is in state 2, lists the same modules, and answers alice's memoised instance, since the
// scopes live in the shared registry. Only RTGreeter_API is bound so far, because binding is lazy.
TEST_F(SRLRegistryTest, CopiesResolveTheSameBindingsAndScopedInstances) {
  const SRLScopeTagSet alice = SRLScopeTagSetCreateWithOneTag(alice_);
  const SRLInstance original = registry_->internalService(&kAccountAPI, alice);
  auto copy = registry_->mutableCopy();
  EXPECT_EQ(copy->registrationState(), SRLRegistrationStateRegistered);
  EXPECT_EQ(copy->internalService(&kAccountAPI, alice), original);
  EXPECT_EQ(copy->modules(), registry_->modules());
  EXPECT_THAT(copy->description(),
              MatchesRegex("<SRLRegistry: 0x[0-9a-f]+>\nSingle bindings:\n"
                           "\\{\n    RTGreeter_API = SRLImplementation<.*>;\n"
                           "\\}\nMulti bindings:\n\\{\n\\}"));
}

// What the owner check is there for: a caller that forgot the lock.
const SRLAPIRegistrationData* LookUpWithoutTheLock(SRLRegistry& registry)
    ABSL_NO_THREAD_SAFETY_ANALYSIS {
  // ABSL_NO_THREAD_SAFETY_ANALYSIS lets this compile without the lock, so the registry's runtime
  // owner check is what catches the call.
  return registry.apiIdentifierForProtocol(kCounter.registered);
}

// Only the full identifier matches. A missing string reports once, and an unknown string answers
// null without reporting.
TEST_F(SRLRegistryTest, IdentifyingAPIs) {
  EXPECT_EQ(registry_->apiIdentifierFromString("RTCounters_API"), &kMultiAPI);
  EXPECT_EQ(registry_->apiIdentifierFromString("RTCounters"), nullptr);
  EXPECT_EQ(registry_->apiIdentifierFromString(std::nullopt), nullptr);
  EXPECT_THAT(faults_.messages(),
              ElementsAre("apiIdentifierString must not be nil"));
  {
    SRLUnfairLockGuard guard(registry_->lock());
    EXPECT_EQ(registry_->apiIdentifierForProtocol(kCounter.registered),
              &kCounterAPI);
  }
  // The runtime check stops the process when the lock is not held by the calling thread.
  EXPECT_DEATH(LookUpWithoutTheLock(*registry_),
               "not held by the calling thread");
}

// The remote hooks go through a string identifier and a wrapped tag set. An unknown API reports
// only from the required and has-implementation hooks, and a null wrapper reports a missing tag
// set.
TEST_F(SRLRegistryTest, RemoteTestHooks) {
  const auto wrapper = SRLScopeTagSetCodableWrapper::initWithTagSet(
      SRLScopeTagSetCreateWithOneTag(alice_));
  EXPECT_EQ(Made(registry_->remoteInternalService("RTGreeter_API", wrapper)),
            "scoped:alice;");
  EXPECT_TRUE(
      registry_->remoteInternalHasImplementationForService("RTGreeter_API"));
  EXPECT_EQ(registry_->remoteInternalOptionalService("RTNope_API", wrapper),
            nullptr);
  EXPECT_THAT(registry_->remoteInternalMultiBoundService("RTNope_API", wrapper),
              ::testing::Optional(IsEmpty()));
  EXPECT_TRUE(faults_.messages().empty());
  EXPECT_EQ(registry_->remoteInternalService("RTNope_API", wrapper), nullptr);
  EXPECT_FALSE(
      registry_->remoteInternalHasImplementationForService("RTNope_API"));
  EXPECT_EQ(registry_->remoteInternalService("RTGreeter_API", nullptr),
            nullptr);
  EXPECT_THAT(faults_.messages(),
              ElementsAre("Unknown API RTNope_API", "Unknown API RTNope_API",
                          "Missing tag set for service:\nRTGreeter_API."));
}

// The copy's last reference goes on another thread, so destroying what it owns is queued on the
// main queue. Draining that queue runs at least one task.
TEST_F(SRLRegistryTest, RegistriesDroppedOffTheMainThreadGoOnTheMainQueue) {
  auto copy = registry_->mutableCopy();
  std::thread([copy = std::move(copy)]() mutable { copy.reset(); }).join();
  EXPECT_GE(platform::Queue::Main()->Drain(), 1u);
}

// A null block gives a null provider and a report. Object providers answer their object. The
// account-scoped provider passes its account to the block and answers what the block returns.
TEST(VTRProviderTest, Providers) {
  FaultCollector faults;
  EXPECT_EQ(VTRProvider::providerWithBlock(nullptr), nullptr);
  EXPECT_THAT(faults.messages(), ElementsAre("VTRProvider expects a block."));
  auto object = std::make_shared<Instance>("o");
  EXPECT_EQ(VTRProvider::providerWithObject(object)->get(), object);
  static SRLInstance seen_account;
  auto account_provider = SRLAccountScopedProvider(
      [](SRLInstance account) -> SRLInstance {
        seen_account = account;
        return account;
      },
      object);
  EXPECT_EQ(account_provider->get(), object);
  EXPECT_EQ(seen_account, object);
  EXPECT_EQ(
      SRLAppScopedProvider([]() -> SRLInstance { return nullptr; })->get(),
      nullptr);
  // Drops the static's hold on `object` so it does not outlive the test.
  seen_account.reset();
}

}  // namespace
