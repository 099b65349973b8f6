/*
 * Tests the driver against a recording provider and a RecordingSystem observer. They check that
 * entries arrive in call order on a thread other than the test's, and that completions and
 * provider requests reach the observer. They also check that an alert's answer comes only after
 * the system gives it, and that Release stops further entries. Two tests use a provider with no
 * driver attached, to check its defaults for alerts, cancel and held settings updates.
 */
#include "platform/network_extension/system_driver.h"

#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/semaphore.h"
#include "platform/network_extension/in_memory_packet_flow.h"
#include "platform/network_extension/recording_system.h"

namespace platform {
namespace {

using testing::RecordingSystem;
using Kind = RecordingSystem::Event::Kind;

// A provider that records where and with what its entries were called, and
// asks the system for things on demand.
class EntryRecordingProvider final : public PacketTunnelProvider {
 public:
  EntryRecordingProvider()
      : PacketTunnelProvider(InMemoryPacketFlow::Create()) {}

  // Completes at once with the error code 7 that the first test checks. The thread id is kept so
  // the test can confirm the entry did not run on the test's own thread.
  void startTunnelWithOptions(std::optional<Value::Dictionary> options,
                              StartCompletion completion) override {
    // mu_ guards every field, because entries run on the driver's queue while the test reads
    // through the accessors.
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("start");
    options_ = std::move(options);
    thread_ = std::this_thread::get_id();
    completion(Error::Create("test", 7));
  }
  void stopTunnelWithReason(ProviderStopReason reason,
                            Completion completion) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The reason is recorded as its integer value, which the test expects to be 1 for
    // kUserInitiated.
    calls_.push_back("stop " + std::to_string(static_cast<int>(reason)));
    completion();
  }
  void wake() override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("wake");
  }

  // Each accessor returns a copy taken under the lock, so the test never reads while the queue
  // thread writes.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::optional<Value::Dictionary> options() const {
    std::lock_guard<std::mutex> lock(mu_);
    return options_;
  }
  std::thread::id thread() const {
    std::lock_guard<std::mutex> lock(mu_);
    return thread_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::optional<Value::Dictionary> options_;
  std::thread::id thread_;
};

TEST(SystemDriverTest,
     EntriesRunOnTheSystemsThreadInOrderAndReportTheirCompletions) {
  auto provider = std::make_shared<EntryRecordingProvider>();
  auto system = std::make_shared<RecordingSystem>();
  auto driver = PacketTunnelSystemDriver::Create(provider, system);

  driver->StartTunnel(Value::Dictionary{{"ulmetURL", "https://a.test"}});
  driver->Wake();
  driver->StopTunnel(ProviderStopReason::kUserInitiated);
  driver->Sleep();
  // Waiting for the last completion and then flushing ensures all four entries have run and their
  // events are recorded before anything is read.
  ASSERT_TRUE(system->WaitFor(Kind::kSleepCompleted));
  driver->Flush();

  EXPECT_THAT(provider->calls(),
              ::testing::ElementsAre("start", "wake", "stop 1"));
  EXPECT_NE(provider->thread(), std::this_thread::get_id());
  ASSERT_TRUE(provider->options().has_value());
  EXPECT_EQ(provider->options()->at("ulmetURL"), Value("https://a.test"));
  std::vector<RecordingSystem::Event> events = system->events();
  // Three events, not four: wake has no completion to report.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Kind::kStartCompleted);
  ASSERT_NE(events[0].error, nullptr);
  EXPECT_EQ(events[0].error->code(), 7);
  EXPECT_EQ(events[1].kind, Kind::kStopCompleted);
  // The base class's own sleep entry completes at once.
  EXPECT_EQ(events[2].kind, Kind::kSleepCompleted);
}

TEST(SystemDriverTest,
     CancelAndAlertsReachTheSystemAndTheUsersAnswerComesBackLater) {
  auto provider = std::make_shared<EntryRecordingProvider>();
  auto system = std::make_shared<RecordingSystem>();
  auto driver = PacketTunnelSystemDriver::Create(provider, system);

  // Travels from the provider through the driver's ProviderCancelledTunnel to the observer.
  provider->cancelTunnelWithError(Error::Create("test", 3));
  std::mutex mu;
  std::vector<bool> answers;
  Semaphore answered;
  provider->displayMessage("hello", [&, answered](bool acknowledged) {
    std::lock_guard<std::mutex> lock(mu);
    answers.push_back(acknowledged);
    answered.Signal();
  });
  // The message has reached the observer, but no answer has been given, so the list of answers
  // must still be empty.
  ASSERT_TRUE(system->WaitFor(Kind::kMessageDisplayed));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_TRUE(answers.empty()) << "answered before the user did";
  }
  // The answer travels from the observer through the driver's queue to the callback on another
  // thread. The test therefore waits with a timeout rather than checking at once.
  ASSERT_TRUE(system->AnswerAlert(true));
  ASSERT_TRUE(answered.Wait(absl::Seconds(30)));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_THAT(answers, ::testing::ElementsAre(true));
  }
  std::vector<RecordingSystem::Event> cancels =
      system->events(Kind::kTunnelCancelled);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].error->code(), 3);
  EXPECT_EQ(system->events(Kind::kMessageDisplayed)[0].message, "hello");
}

// With no system attached, the provider must answer the alert itself with false. acknowledged
// starts as true, so only a delivered false makes the check pass.
TEST(SystemDriverTest, WithoutASystemAlertsAreNotAcknowledgedAndCancelIsInert) {
  PacketTunnelProvider provider(InMemoryPacketFlow::Create());
  // A null error with no system attached; the test needs only that this call returns.
  provider.cancelTunnelWithError(nullptr);
  Semaphore answered;
  bool acknowledged = true;
  provider.displayMessage("hello", [&, answered](bool answer) {
    acknowledged = answer;
    answered.Signal();
  });
  ASSERT_TRUE(answered.Wait(absl::Seconds(30)));
  EXPECT_FALSE(acknowledged);
}

TEST(SystemDriverTest, AReleasedProviderGetsNoMoreEntries) {
  auto provider = std::make_shared<EntryRecordingProvider>();
  auto system = std::make_shared<RecordingSystem>();
  auto driver = PacketTunnelSystemDriver::Create(provider, system);
  // Released before any request is made. StartTunnel still queues a task, but that task finds no
  // provider. Flush ensures it has run before calls() is read.
  driver->Release();
  driver->StartTunnel(std::nullopt);
  driver->Flush();
  EXPECT_TRUE(provider->calls().empty());
  EXPECT_EQ(driver->provider(), nullptr);
}

TEST(SystemDriverTest, HeldSettingsUpdatesCanCompleteLate) {
  PacketTunnelProvider provider(InMemoryPacketFlow::Create());
  // With kNeverComplete, the settings completion stays pending until
  // CompletePendingSettingsUpdates passes it an error.
  provider.SetSettingsUpdateBehavior(
      PacketTunnelProvider::SettingsUpdateBehavior::kNeverComplete);
  Semaphore done;
  // Starts as a non-null "unset" error so that a missing delivery is told apart from the "late"
  // one.
  ErrorPtr received = Error::Create("unset", 0);
  provider.SetTunnelNetworkSettings(nullptr, [&, done](ErrorPtr error) {
    received = std::move(error);
    done.Signal();
  });
  EXPECT_EQ(provider.pending_settings_updates(), 1u);
  // A zero-duration wait only polls: the completion must not have run yet.
  EXPECT_FALSE(done.Wait(absl::ZeroDuration()));
  provider.CompletePendingSettingsUpdates(Error::Create("late", 5));
  ASSERT_TRUE(done.Wait(absl::Seconds(30)));
  EXPECT_EQ(received->domain(), "late");
  EXPECT_EQ(provider.pending_settings_updates(), 0u);
}

}  // namespace
}  // namespace platform
