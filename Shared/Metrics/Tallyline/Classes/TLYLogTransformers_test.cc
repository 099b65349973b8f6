/*
 * Tests the log transformers and the tier conversion through their public calls. Sampler cases
 * commit flag values to a flags store and check whether transform returns the event or null.
 * Boot-count tests inject a count source and reset the shared cache around each test, since a
 * nonzero cached value would settle every transformer. Store tests use a scripted store that
 * answers on its own serial queue, so the transformer's blocking wait is exercised across threads.
 */
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Shared/Logging/VSPLogLevel.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBootCountLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYBrindleLogTransformer.h"
#include "Shared/Metrics/Tallyline/Classes/TLYLogSampler.h"
#include "Shared/Metrics/Tallyline/Classes/TLYQosTier.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/foundation/file_manager.h"
#include "testing/clientlog/structured_log_recorder.h"
#include "testing/clientlog/tallyline_flags_store.h"

namespace {

using vt_testing::TallylineFlagsStore;

TEST(TLYConvertQosTierTest, LibraryTiersToWireTiers) {
  using log_collection::QosTierConfiguration;
  // Tiers 1 and 2 have wire tiers of their own; 0, 3 and the out-of-range -1 and 4 all fall to
  // DEFAULT.
  const std::vector<std::pair<int64_t, QosTierConfiguration::QosTier>> cases = {
      {0, QosTierConfiguration::DEFAULT},
      {3, QosTierConfiguration::DEFAULT},
      {-1, QosTierConfiguration::DEFAULT},
      {4, QosTierConfiguration::DEFAULT},
      {1, QosTierConfiguration::UNMETERED_OR_DAILY},
      {2, QosTierConfiguration::FAST_IF_RADIO_AWAKE},
  };
  for (const auto& [tier, wire] : cases) {
    EXPECT_EQ(TLYConvertQosTier(tier), wire) << tier;
  }
}

class TLYLogSamplerTest : public testing::Test {
 protected:
  TallylineFlagsStore store_;
};

TEST_F(TLYLogSamplerTest, OnlyTheAllSourcesFlagDrops) {
  struct Case {
    std::vector<experiments::quaver::Param> params;
    bool dropped;
  };
  // Only a set sample_all_log_sources drops. Enabling the rules alone keeps the event, because the
  // rules never drop here, and disabling them does not stop the all-sources drop.
  const std::vector<Case> cases = {
      {{}, false},
      {{TallylineFlagsStore::Bool("enable_log_sampling_rules", true)}, false},
      {{TallylineFlagsStore::Bool("sample_all_log_sources", true)}, true},
      {{TallylineFlagsStore::Bool("sample_all_log_sources", true),
        TallylineFlagsStore::Bool("enable_log_sampling_rules", false)},
       true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each case commits its own parameters before a new sampler is made, so every case reads the
    // flags just committed.
    store_.Commit(cases[i].params);
    auto sampler = TLYLogSampler::initWithFlags(store_.Flags(), std::nullopt);
    ASSERT_NE(sampler, nullptr);
    // Log source 42, not anonymous.
    auto event = std::make_shared<TLYTallylineLogEvent>(42, false, 1, 2, 0);
    TLYTallylineLogEventRef out = sampler->transform(event);
    if (cases[i].dropped) {
      EXPECT_EQ(out, nullptr) << i;
    } else {
      // A kept event is the very same object, not a copy.
      EXPECT_EQ(out, event) << i;
    }
  }
}

TEST_F(TLYLogSamplerTest, RefusesNoFlagsAndAnEmptyIdentifier) {
  // Both refusals return null: no flags, and an identifier that is present but empty.
  EXPECT_EQ(TLYLogSampler::initWithFlags(nullptr, std::nullopt), nullptr);
  EXPECT_EQ(TLYLogSampler::initWithFlags(store_.Flags(), ""), nullptr);
  auto sampler = TLYLogSampler::initWithFlags(store_.Flags(), "idfv");
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->idfv(), "idfv");
  // The identifier is stored and returned, yet the rules' form of it is always none on this
  // platform.
  EXPECT_EQ(sampler->idfvString(), std::nullopt);
}

class TLYBootCountLogTransformerTest : public testing::Test {
 protected:
  // The cache is shared by the process, so zeroing it before and after each test keeps one test's
  // settled count out of the next.
  void SetUp() override { TLYBootCountCache::sharedInstance().setBootCount(0); }
  void TearDown() override {
    TLYBootCountCache::sharedInstance().setBootCount(0);
  }
  vt_testing::StructuredLogRecorder recorder_;
};

TEST_F(TLYBootCountLogTransformerTest,
       AFailureSettlesAtMinusOneAndIsLoggedOnce) {
  int attempts = 0;
  TLYBootCountLogTransformer transformer(
      TLYBootCountCache::sharedInstance(), [&](platform::ErrorPtr* error) {
        ++attempts;
        *error = platform::Error::FromErrno(EACCES);
        return int64_t{-1};
      });
  for (int i = 0; i < 3; ++i) {
    auto event = std::make_shared<TLYTallylineLogEvent>(42, false, 1, 2, 0);
    ASSERT_EQ(transformer.transform(event), event);
    // -1 is never stamped, because transform stamps only counts above 0.
    EXPECT_EQ(event->bootCount(), 0);
  }
  // The source runs once: -1 is nonzero, so later events skip both the cache check and the source.
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(transformer.bootCount(), -1);
  EXPECT_EQ(TLYBootCountCache::sharedInstance().bootCount(), -1);
  std::vector<VSPLogMessage::Ptr> messages = recorder_.messages();
  // Three events, one fault message.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->level(), VSPLogLevelFault);
  EXPECT_THAT(recorder_.texts()[0],
              testing::StartsWith("Could not get boot count: "));

  // A second transformer of the process takes the settled value.
  TLYBootCountLogTransformer second(TLYBootCountCache::sharedInstance(),
                                    [&](platform::ErrorPtr*) {
                                      ++attempts;
                                      return int64_t{9};
                                    });
  second.transform(std::make_shared<TLYTallylineLogEvent>(42, false, 1, 2, 0));
  // The cache already holds -1, so the new transformer never calls its source and its 9 is never
  // seen.
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(second.bootCount(), -1);
}

TEST_F(TLYBootCountLogTransformerTest,
       ACountStampsEveryEventAndNoPermissionIsQuiet) {
  TLYBootCountLogTransformer counting(
      TLYBootCountCache::sharedInstance(),
      [](platform::ErrorPtr*) { return int64_t{7}; });
  auto event = std::make_shared<TLYTallylineLogEvent>(42, false, 1, 2, 0);
  counting.transform(event);
  EXPECT_EQ(event->bootCount(), 7);
  EXPECT_EQ(TLYBootCountCache::sharedInstance().bootCount(), 7);

  // Zeroed so the next transformer finds no cached 7 and asks its own source.
  TLYBootCountCache::sharedInstance().setBootCount(0);
  TLYBootCountLogTransformer refused(
      TLYBootCountCache::sharedInstance(), [](platform::ErrorPtr* error) {
        *error =
            platform::Error::Create(std::string(platform::kFileErrorDomain),
                                    platform::kFileReadNoPermissionError);
        // This is the quiet failure: the file domain with the read-no-permission code.
        return int64_t{-1};
      });
  refused.transform(std::make_shared<TLYTallylineLogEvent>(42, false, 1, 2, 0));
  EXPECT_EQ(refused.bootCount(), -1);
  // Settled at -1, yet nothing is logged.
  EXPECT_TRUE(recorder_.messages().empty());
}

// A store whose token answers come from a script, on a queue of its own as
// the real store's completion queue.
class ScriptedBrindle : public BRDBrindle {
 public:
  struct Answer {
    std::shared_ptr<const BRDBrindleExperimentTokens> tokens;
    platform::ErrorPtr error;
  };
  struct Call {
    int64_t logSource;
    VSPAccountIDRef account;
  };

  void Script(Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    script_.push_back(std::move(answer));
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  void experimentTokens(int64_t logSource, VSPAccountIDRef accountID,
                        BRDExperimentTokensCallback callback) override {
    // With an empty script the answer stays empty, so the callback gets no tokens and no error.
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Every call is recorded, even when no answer is scripted.
      calls_.push_back({logSource, accountID});
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
      }
    }
    // The callback runs later on this store's own queue, never on the caller's thread, as the
    // transformer expects of the real store.
    queue_->Async(
        [answer, callback] { callback(answer.tokens, answer.error); });
  }

  void syncExperimentsWithServer(std::shared_ptr<BRDBrindleAccountService>,
                                 BRDSyncCallback) override {}
  void registerPackage(const std::string&, int64_t, const std::vector<int64_t>&,
                       std::optional<std::string>, BRDErrorCallback) override {}
  void registerPackage(const std::string&, const std::vector<int64_t>&,
                       std::optional<std::string>, BRDErrorCallback) override {}
  void registerPackage(const std::string&, int64_t, const std::vector<int64_t>&,
                       std::optional<std::string>, std::optional<std::string>,
                       BRDErrorCallback) override {}
  void commitConfiguration(const std::string&, std::optional<std::string>,
                           BRDConfigurationCallback) override {}
  void experimentTokensForCurrentBundleWithCallback(
      BRDExperimentTokensCallback) override {}
  void committedConfiguration(const std::string&, std::optional<std::string>,
                              BRDConfigurationCallback) override {}
  void committedConfiguration(const std::string&,
                              BRDConfigurationCallback) override {}
  void setExternalExperimentIDs(const std::vector<int64_t>&, const std::string&,
                                int64_t, BRDErrorCallback) override {}
  void addCommitObserver(const std::shared_ptr<BRDCommitObserver>&) override {}
  void removeCommitObserver(
      const std::shared_ptr<BRDCommitObserver>&) override {}
  bool debugForceSyncs() const override { return false; }
  void setDebugForceSyncs(bool) override {}
  std::optional<std::string> overrideServerURL() const override {
    return std::nullopt;
  }
  void setOverrideServerURL(std::optional<std::string>) override {}
  void clearExperimentsSnapshotForPackageName(const std::string&) override {}

 private:
  // One serial completion queue, so answers arrive in call order.
  std::shared_ptr<platform::SerialQueue> queue_ =
      platform::SerialQueue::Create("ScriptedBrindleCompletion");
  mutable std::mutex mu_;
  std::deque<Answer> script_;
  std::vector<Call> calls_;
};

TEST(TLYBrindleLogTransformerTest, StoreAnswersDecideTokensAndTheMarkerId) {
  auto tokens = std::make_shared<BRDBrindleExperimentTokens>(
      std::nullopt, std::nullopt, std::nullopt);
  // Makes an error in the store's domain with the given code.
  auto brindle_error = [](int64_t code) {
    return platform::Error::Create(std::string(BRDBrindleErrorDomain), code);
  };
  struct Case {
    const char* name;
    ScriptedBrindle::Answer answer;
    bool has_tokens;
    bool has_marker;
  };
  // The quiet codes -2 and -3 add nothing; any other store error, and a quiet code in another
  // domain, adds the marker id.
  const std::vector<Case> cases = {
      {"tokens", {tokens, nullptr}, true, false},
      {"not registered", {nullptr, brindle_error(-2)}, false, false},
      {"no commit", {nullptr, brindle_error(-3)}, false, false},
      {"invalid argument", {nullptr, brindle_error(-1)}, false, true},
      {"other domain, quiet code",
       {nullptr, platform::Error::Create("other", -3)},
       false,
       true},
  };
  for (const Case& c : cases) {
    // A fresh store and transformer per case, so each script holds one answer and no marker
    // carries over.
    auto brindle = std::make_shared<ScriptedBrindle>();
    brindle->Script(c.answer);
    TLYBrindleLogTransformer transformer(brindle);
    auto event = std::make_shared<TLYTallylineLogEvent>(42, false, 1, 2, 0);
    ASSERT_EQ(transformer.transform(event), event) << c.name;
    EXPECT_EQ(event->experimentTokens().has_value(), c.has_tokens) << c.name;
    std::vector<int32_t> ids =
        event->experimentIDs().value_or(std::vector<int32_t>{});
    // The marker, when present, is the only id.
    EXPECT_EQ(ids == std::vector<int32_t>{14900290}, c.has_marker) << c.name;
    if (!c.has_marker) {
      EXPECT_TRUE(ids.empty()) << c.name;
    }
  }
}

TEST(TLYBrindleLogTransformerTest,
     AccountOfTheEventAndAnonymousEventsSkipTheStore) {
  auto brindle = std::make_shared<ScriptedBrindle>();
  TLYBrindleLogTransformer transformer(brindle);

  // The second constructor argument true makes the event anonymous.
  auto anonymous = std::make_shared<TLYTallylineLogEvent>(42, true, 1, 2, 0);
  EXPECT_EQ(transformer.transform(anonymous), anonymous);
  // Anonymous events return before any store call.
  EXPECT_TRUE(brindle->calls().empty());

  auto with_account =
      std::make_shared<TLYTallylineLogEvent>(42, false, 1, 2, 0);
  with_account->setObfuscatedAmbrelID("obfuscated");
  // No answers are scripted, so each call gets the empty answer, and transform still returns once
  // the callback signals.
  transformer.transform(with_account);
  auto without = std::make_shared<TLYTallylineLogEvent>(77, false, 1, 2, 0);
  transformer.transform(without);

  std::vector<ScriptedBrindle::Call> calls = brindle->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].logSource, 42);
  EXPECT_EQ(calls[0].account->identifier(), "obfuscated");
  EXPECT_EQ(calls[1].logSource, 77);
  // Without one, the shared no-account instance is passed, compared here by pointer.
  EXPECT_EQ(calls[1].account, VSPNoAccountID::sharedInstance());
}

}  // namespace
