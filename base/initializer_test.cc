/*
 * Tests the initializer registry through initializers registered under types made for these tests,
 * so each test runs only its own type with RunInitializers or Require. Ran() records the order in
 * which the functions execute, and each test clears it first. Later tests build initializer
 * objects inside the test body, including death tests that end a child process. Others install
 * fake allow-lists and a fake clock through the testing hooks, then restore the clock and flag
 * afterwards.
 */
#include "base/initializer.h"

#include <atomic>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/log/globals.h"
#include "absl/log/initialize.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "base/init_vantor_flags.h"
#include "compat/absl_adapters/blocking_hooks.h"
#include "compat/absl_log/log_internals_adapter.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"

namespace {

// Allocated on the heap at first call and never destroyed, so it is ready whenever a registered
// function runs and outlives static teardown.
std::vector<std::string>& Ran() {
  static std::vector<std::string>* ran = new std::vector<std::string>;
  return *ran;
}

}  // namespace

// Registered in the opposite of name order; "c" waits for "z".
REGISTER_INITIALIZER(test_order, b, Ran().push_back("b"));
REGISTER_INITIALIZER(test_order, a, Ran().push_back("a"));
REGISTER_INITIALIZER(test_order, c, Ran().push_back("c"));
REGISTER_INITIALIZER(test_order, z, Ran().push_back("z"));
// Name order alone would run z after c; this declaration is the only reason z runs first.
REGISTER_INITIALIZER_SEQUENCE(test_order, c, z);

// An initializer that requires itself while it runs.
DECLARE_INITIALIZER(test_cycle, self);
REGISTER_INITIALIZER(test_cycle, self, REQUIRE_INITIALIZED(test_cycle, self));

// One that requires a finished one.
REGISTER_INITIALIZER(test_require, done, Ran().push_back("done"));
DECLARE_INITIALIZER(test_require, done);
// Name order puts "done" before "later", so the Require inside later finds it finished and returns
// without running it again.
REGISTER_INITIALIZER(test_require, later, {
  REQUIRE_INITIALIZED(test_require, done);
  Ran().push_back("later");
});

// The first one holds its run until released.
std::atomic<int> gate_entered{0};
std::atomic<int> gate_release{0};
// Spins so the test decides when the function returns, while the test_gate run stays open on the
// runner thread.
REGISTER_INITIALIZER(test_gate, first, {
  gate_entered = 1;
  while (gate_release.load() == 0) std::this_thread::yield();
  Ran().push_back("first");
});
REGISTER_INITIALIZER(test_gate, second, Ran().push_back("second"));

std::set<std::string> running_seen;
// Copies the running names from inside its own function, when they include its own name.
REGISTER_INITIALIZER(module, test_running_module,
                     VantorInitializerGetModuleRunning(&running_seen));
DECLARE_INITIALIZER(module, test_running_module);

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(InitializerTest, RunsInNameOrderWithDependenciesFirstAndOnce) {
  Ran().clear();
  VantorInitializer::RunInitializers("test_order");
  // a and b run in name order; c first runs its dependency z and then itself; z's own turn finds
  // it done. The second call appends nothing because every initializer is done.
  EXPECT_THAT(Ran(), ElementsAre("a", "b", "z", "c"));
  VantorInitializer::RunInitializers("test_order");
  EXPECT_THAT(Ran(), ElementsAre("a", "b", "z", "c"));
  // An unknown type returns without effect.
  VantorInitializer::RunInitializers("no_such_type");
}

// Yields until `condition` holds; false when it still does not after 30 s, a
// safety net that turns a wait that never ends into a failure, not a hang.
bool YieldUntil(const std::function<bool()>& condition) {
  const absl::Time deadline = absl::Now() + absl::Seconds(30);
  while (!condition()) {
    if (absl::Now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(InitializerTest, AnotherThreadWaitsForTheRunOfAType) {
  Ran().clear();
  // The runner opens the type's run and then stays inside "first" with table_lock released.
  std::thread runner([] { VantorInitializer::RunInitializers("test_gate"); });
  EXPECT_TRUE(YieldUntil([] { return gate_entered.load() != 0; }))
      << "the first initializer never ran";
  std::atomic<int> blocked{0};
  std::thread waiter([&] {
    absl_adapters::SetThreadBlockedCounter(&blocked);
    // Without the gate this would find "first" running: a false cycle.
    VantorInitializer::RunInitializers("test_gate");
  });
  // A nonzero count is taken to mean the waiter blocked at the run gate instead of returning or
  // dying.
  EXPECT_TRUE(YieldUntil([&] { return blocked.load() != 0; }))
      << "the second run of the type never waited";
  // Released whatever the waits found, so that both threads end.
  gate_release = 1;
  runner.join();
  waiter.join();
  // The waiter resumes after the runner's run ends and finds both done, so each name appears once.
  EXPECT_THAT(Ran(), ElementsAre("first", "second"));
}

TEST(InitializerTest, RequireOfAFinishedInitializerReturnsAtOnce) {
  Ran().clear();
  VantorInitializer::RunInitializers("test_require");
  EXPECT_THAT(Ran(), ElementsAre("done", "later"));
}

TEST(InitializerTest, ModuleRunningNamesTheRunningModule) {
  // Runs this one directly; RunInitializers("module") would run every module initializer linked
  // in.
  REQUIRE_INITIALIZED(module, test_running_module);
  EXPECT_THAT(running_seen, ElementsAre("test_running_module"));
  std::set<std::string> now = {"stale"};
  VantorInitializerGetModuleRunning(&now);
  // After the run its name is erased, and the stale entry is replaced by the empty copy.
  EXPECT_TRUE(now.empty());
}

TEST(InitializerDeathTest, CycleEndsTheProcess) {
  // self's function requires self, so Require re-enters the run gate on the same thread and
  // RunIfNecessary finds self still active.
  EXPECT_DEATH(VantorInitializer::RunInitializers("test_cycle"),
               "Check failed: !init->is_active_ : Cycle involving initializer "
               "'self'of type test_cycle");
}

TEST(InitializerDeathTest, SecondObjectOfOneNameEndsTheProcess) {
  // A second object under the existing name "a" fails the object comparison in GetInitializerData.
  EXPECT_DEATH(
      {
        static VantorInitializer again(VantorInitializer::LiteralTag(),
                                       "test_order", "a", [] {});
      },
      "Check failed: idata->initializer_obj == init \\(0x[0-9a-f]+ vs. "
      "0x[0-9a-f]+\\) There is more than one initializer with name 'a'");
  // The same object registered twice (an image whose static objects are
  // constructed a second time).
  EXPECT_DEATH(
      {
        alignas(VantorInitializer) static unsigned char
            storage[sizeof(VantorInitializer)];
        new (storage) VantorInitializer(VantorInitializer::LiteralTag(),
                                        "test_twice", "twice", [] {});
        new (storage) VantorInitializer(VantorInitializer::LiteralTag(),
                                        "test_twice", "twice", [] {});
      },
      "Check failed: !idata->initializer_obj_constructed : Multiple "
      "occurrences of initializer 'twice'");
}

TEST(InitializerDeathTest, DependencyNeverRegisteredEndsTheProcessWhenRun) {
  // phantom registers itself under test_missing_other, so in test_missing's table its entry comes
  // only from the dependency and is never marked constructed. The run of first reaches that entry
  // through its dependency loop.
  EXPECT_DEATH(
      {
        static VantorInitializer first(VantorInitializer::LiteralTag(),
                                       "test_missing", "first", [] {});
        static VantorInitializer phantom(VantorInitializer::LiteralTag(),
                                         "test_missing_other", "phantom",
                                         [] {});
        static VantorInitializer::DependencyRegisterer dep(
            "test_missing", "first", &first,
            VantorInitializer::Dependency("phantom", &phantom));
        VantorInitializer::RunInitializers("test_missing");
      },
      "Wow! We've managed to attempt to run initializer 'phantom' of type "
      "test_missing_other before it has been registered via its global "
      "VantorInitializer object constructor execution.");
}

TEST(InitializerTest, LateRegistrationAndRepeatedDependencyAreLogged) {
  static VantorInitializer early(VantorInitializer::LiteralTag(), "test_late",
                                 "early", [] {});
  // Marks the type as executed, so the next registration counts as late.
  VantorInitializer::RunInitializers("test_late");
  vt_testing::ScopedLogCapture logs;
  static VantorInitializer late(VantorInitializer::LiteralTag(), "test_late",
                                "late", [] { Ran().push_back("late"); });
  EXPECT_TRUE(
      logs.Contains("Registering initializer 'late' too late: some "
                    "initializers of type 'test_late' have executed"));
  static VantorInitializer::DependencyRegisterer first(
      "test_late", "late", &late,
      VantorInitializer::Dependency("early", &early));
  // Repeats the first registerer's pair, which the dependency set already holds.
  static VantorInitializer::DependencyRegisterer second(
      "test_late", "late", &late,
      VantorInitializer::Dependency("early", &early));
  EXPECT_TRUE(logs.Contains(
      "Repeated dependency declaration to run 'early' before 'late'"));
  Ran().clear();
  // early is done and skipped, both as an entry and as late's dependency, so only late's function
  // appends.
  VantorInitializer::RunInitializers("test_late");
  EXPECT_THAT(Ran(), ElementsAre("late"));
}

// The fake clock moves only when an initializer function moves it, so each elapsed time is exact.
absl::Time fake_now = absl::UnixEpoch();
absl::Time FakeNow() { return fake_now; }

TEST(InitializerTest, SlowInitializerIsReportedAtVerbosityZero) {
  ASSERT_TRUE(absl_adapters::LoggingIsInitialized());
  absl::SetFlag(&FLAGS_silent_init, false);
  base::internal::SetInitializerClockForTesting(FakeNow);
  // Moves the clock 150 ms between the start and end readings, which is above the 100 ms
  // threshold.
  static VantorInitializer slow(VantorInitializer::LiteralTag(), "test_timing",
                                "slow",
                                [] { fake_now += absl::Milliseconds(150); });
  static VantorInitializer quick(VantorInitializer::LiteralTag(), "test_timing",
                                 "quick",
                                 [] { fake_now += absl::Milliseconds(50); });
  vt_testing::ScopedLogCapture logs;
  // Level 4 lets the verbosity-4 lines reach the capture, so both outcomes can be seen.
  const int saved_v = absl::SetGlobalVLogLevel(4);
  VantorInitializer::RunInitializers("test_timing");
  absl::SetGlobalVLogLevel(saved_v);
  // Later tests run with the real clock and with silent_init true.
  base::internal::SetInitializerClockForTesting(nullptr);
  absl::SetFlag(&FLAGS_silent_init, true);
  int slow_verbosity = -1, quick_verbosity = -1;
  for (const vt_testing::CapturedLog& entry : logs.entries()) {
    if (entry.text == "Finished      test_timing:slow in 150 ms")
      slow_verbosity = entry.verbosity;
    if (entry.text == "Finished      test_timing:quick in 50 ms")
      quick_verbosity = entry.verbosity;
  }
  EXPECT_EQ(slow_verbosity, 0);
  // quick's 50 ms is under the threshold, so it keeps verbosity 4.
  EXPECT_EQ(quick_verbosity, 4);
  // The start line is logged at verbosity 4 before the dependencies and the function run.
  EXPECT_TRUE(logs.Contains("Initializing  test_timing:quick"));
}

TEST(InitializerTest, AllowListSearch) {
  static AllowlistedItem modules[] = {{"zeta_module", 2, false},
                                      {"alpha_module", 0, false},
                                      {"alpha", 1, false},
                                      {"mid_module", 3, false}};
  static AllowlistedItem rpc[] = {{"alpha_module", 2, false},
                                  {"rpc_module", 1, false}};
  static AllowlistedItem functions[] = {{"NoSuchFunctionAnywhere", 3, false},
                                        {"testing::Test::Run", 1, false}};
  base::internal::InitializerAllowlists lists;
  lists.modules = modules;
  lists.module_count = 4;
  lists.rpc = rpc;
  lists.rpc_count = 2;
  lists.functions = functions;
  lists.function_count = 2;
  // Replaces the empty lists; this module array is unsorted and gets sorted in place at the first
  // search below.
  base::internal::SetInitializerAllowlistsForTesting(lists);

  // The module list is searched after it is sorted; a prefix orders first.
  EXPECT_EQ(InitVantorFindAllowlistEntryForTest("Thing", "alpha_module"), 0);
  EXPECT_EQ(InitVantorFindAllowlistEntryForTest("Thing", "alpha"), 1);
  EXPECT_EQ(InitVantorFindAllowlistEntryForTest("Thing", "zeta_module"), 2);
  // RPC kinds search their own list and never the stack.
  EXPECT_EQ(InitVantorFindAllowlistEntryForTest("RPC", "rpc_module"), 1);
  // zeta_module is only in the module list, which RPC kinds never consult.
  EXPECT_EQ(InitVantorFindAllowlistEntryForTest("Remote", "zeta_module"), -1);
  // An empty running set matches nothing in the rpc list.
  EXPECT_EQ(FindAllowListedItem("RPC", {}), nullptr);
  // The entry of the last running name in order wins.
  EXPECT_EQ(FindAllowListedItem("Thing", {"alpha", "mid_module"})->action, 3);
  // No module listed: the first fragment found in the caller's stack.
  EXPECT_EQ(InitVantorFindAllowlistEntryForTest("Thing", "unlisted"), 1);
  // Only "NoSuchFunctionAnywhere" is searched now and it is absent from the stack. The module
  // array keeps the order that the first search sorted it into.
  lists.function_count = 1;
  base::internal::SetInitializerAllowlistsForTesting(lists);
  EXPECT_EQ(InitVantorFindAllowlistEntryForTest("Thing", "unlisted"), -1);
}

}  // namespace
