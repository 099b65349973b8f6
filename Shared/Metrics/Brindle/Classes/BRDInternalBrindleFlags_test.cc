/*
 * Tests the internal flag reader. Stored snapshots are written into per-test shared directories,
 * and instances are built through each factory. Reads go through numberForFlagName, where the
 * default 200 means the flag is absent. A structured log recorder checks that only rejected loads
 * log the invalid-state error.
 */
#include "Shared/Metrics/Brindle/Classes/BRDInternalBrindleFlags.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleError.h"
#include "Shared/Metrics/Brindle/Classes/BRDBrindleUtil.h"
#include "Shared/Metrics/Brindle/Classes/BRDStandardVSPLogMetadata.h"
#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "absl/strings/match.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/structured_log_recorder.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::quaver::Param;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kInvalidState[] =
    "Invalid State. Internal Brindle must be committed to logged out user.";

// A stored snapshot for `account` with one integer parameter. Its server trigger token, experiment
// token and version 7 should appear in the loaded snapshot.
ConfigurationSnapshot Committed(const std::string& account, int64_t value) {
  ConfigurationSnapshot snapshot;
  snapshot.set_snapshot_token("token");
  snapshot.set_obfuscated_ambrel_id(account);
  snapshot.set_server_configuration_version(7);
  auto* response = snapshot.mutable_quaver_response();
  response->set_server_trigger_token("server");
  response->set_experiment_token("experiments");
  Param* param = response->add_param_partition()->add_param();
  param->set_name("api_counters_max_count");
  param->set_int_value(value);
  param->set_value_type(Param::INT_VALUE);
  return snapshot;
}

// The dictionary key differs from the flag's name, to show that reads use the name. The user id
// "someone" shows that the configuration's user is ignored.
std::shared_ptr<const BRDBrindleConfiguration> Configuration(int64_t value) {
  BRDBrindleFlagsDictionary flags;
  flags.emplace(
      "key-differs-from-name",
      BRDBrindleConfigurationFlag("log_events", platform::Value(value),
                                  BRDBrindleFlagValueTypeInteger));
  return std::make_shared<const BRDBrindleConfiguration>(
      std::move(flags), "server", "someone", nullptr, 9);
}

class BRDInternalBrindleFlagsTest : public ::testing::Test {
 public:
  // Writes the serialized snapshot as the "committed" file of the library's package in the current
  // shared root.
  void Commit(const ConfigurationSnapshot& snapshot) {
    platform::ErrorPtr error;
    ASSERT_TRUE(BRDURL::writeDataToSharedDirectory(
        snapshot.SerializeAsString(), "committed",
        BRDBrindleUtil::brd_brindlePackageName(), &error));
  }

 protected:
  int64_t MaxCount(BRDInternalBrindleFlags& flags) {
    return flags
        .numberForFlagName("api_counters_max_count", platform::Value(200))
        ->IntegerValue();
  }

  vt_testing::ScopedBrindleRoots roots_;
  vt_testing::StructuredLogRecorder logs_;
};

// A commit for the logged-out user loads whole, with no log.
TEST_F(BRDInternalBrindleFlagsTest, LoadsTheLoggedOutUsersCommit) {
  // The stored server trigger token becomes serverToken, the experiment token becomes tokens, and
  // server_configuration_version becomes configurationVersion.
  Commit(Committed("", 500));
  auto flags = BRDInternalBrindleFlags::init();
  EXPECT_EQ(MaxCount(*flags), 500);
  EXPECT_EQ(flags->serverToken(), "server");
  EXPECT_EQ(flags->configurationVersion(), 7);
  ASSERT_NE(flags->tokens(), nullptr);
  EXPECT_THAT(*flags->tokens()->tokens(), ElementsAre("experiments"));
  EXPECT_EQ(flags->snapshot()->userID(), "");
  EXPECT_EQ(flags->snapshot()->packageName(),
            BRDBrindleUtil::brd_brindlePackageName());
  EXPECT_TRUE(
      absl::StartsWith(flags->packageName(), "com.vantor.ios.client.brindle#"));
  EXPECT_THAT(logs_.texts(), IsEmpty());
}

TEST_F(BRDInternalBrindleFlagsTest, LoadRules) {
  struct Case {
    const char* name;
    std::function<void(BRDInternalBrindleFlagsTest&,
                       const vt_testing::ScopedBrindleRoots&)>
        prepare;
    bool logged;
  };
  // No commit is the expected no-commit error and is silent. A commit for an account is logged. A
  // folder where the commit file would be makes the read fail with some other error, which is
  // logged too.
  const std::vector<Case> cases = {
      {"nothing committed", [](auto&, auto&) {}, false},
      {"committed for an account",
       [](auto& t, auto&) { t.Commit(Committed("acct", 500)); }, true},
      {"unreadable commit",
       [](auto&, auto& roots) {
         ASSERT_EQ(
             platform::FileManager::defaultManager().createDirectoryAtPath(
                 roots.Shared("committed/" +
                              BRDBrindleUtil::brd_brindlePackageName() + ".pb"),
                 true),
             nullptr);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh roots per case, so the fixture's files and earlier cases do not leak in.
    vt_testing::ScopedBrindleRoots roots;
    logs_.Clear();
    c.prepare(*this, roots);
    auto flags = BRDInternalBrindleFlags::init();
    // Every case ends with the empty snapshot: defaults, version 0, no server token and no tokens.
    EXPECT_EQ(MaxCount(*flags), 200);
    EXPECT_EQ(flags->configurationVersion(), 0);
    EXPECT_FALSE(flags->serverToken().has_value());
    EXPECT_EQ(flags->tokens(), nullptr);
    if (c.logged) {
      // Exactly one log message, with the invalid-state text and the library's standard metadata.
      ASSERT_THAT(logs_.messages(), ElementsAre(::testing::_));
      EXPECT_EQ(logs_.texts()[0], kInvalidState);
      EXPECT_EQ(logs_.messages()[0]->logMetadata(),
                BRDStandardVSPLogMetadata());
    } else {
      EXPECT_THAT(logs_.texts(), IsEmpty());
    }
  }
}

TEST_F(BRDInternalBrindleFlagsTest, EmptySnapshotReadsNothing) {
  Commit(Committed("", 500));
  // The empty-snapshot factory ignores the commit on disk and is loaded at once.
  auto flags = BRDInternalBrindleFlags::initWithEmptySnapshot();
  EXPECT_TRUE(flags->configsLoaded());
  EXPECT_EQ(MaxCount(*flags), 200);
  EXPECT_EQ(flags->configurationVersion(), 0);
  EXPECT_EQ(flags->snapshot()->userID(), "");
}

TEST_F(BRDInternalBrindleFlagsTest, TheFirstReadStartsTheLoad) {
  Commit(Committed("", 300));
  // Without a started load, the first read starts it, blocks until it ends, and sees the committed
  // value 300.
  auto flags = BRDInternalBrindleFlags::initWithStartLoading(false);
  EXPECT_FALSE(flags->startedLoading());
  EXPECT_EQ(MaxCount(*flags), 300);
  EXPECT_TRUE(flags->startedLoading());
  EXPECT_TRUE(flags->configsLoaded());
}

TEST_F(BRDInternalBrindleFlagsTest, Updates) {
  // Starts loaded and empty, so each update below decides the snapshot by itself.
  auto flags = BRDInternalBrindleFlags::initWithEmptySnapshot();
  auto log_events = [&] {
    return flags->numberForFlagName("log_events", platform::Value(0))
        ->IntegerValue();
  };
  flags->updateWithConfiguration(Configuration(1), nullptr);
  EXPECT_EQ(log_events(), 1);
  EXPECT_EQ(flags->serverToken(), "server");
  EXPECT_EQ(flags->configurationVersion(), 9);
  // Always the logged-out user, whatever the configuration says.
  EXPECT_EQ(flags->snapshot()->userID(), "");

  struct Case {
    platform::ErrorPtr error;
    int64_t expected;
  };
  // Only -2 in the library's domain clears the snapshot. -2 in another domain, the library's -10,
  // and no error at all keep the value 1.
  const std::vector<Case> cases = {
      {platform::Error::Create("other.domain", -2), 1},
      {platform::Error::Create(std::string(BRDBrindleErrorDomain), -10), 1},
      {nullptr, 1},
      {platform::Error::Create(std::string(BRDBrindleErrorDomain), -2), 0},
  };
  for (const Case& c : cases) {
    flags->updateWithConfiguration(nullptr, c.error);
    EXPECT_EQ(log_events(), c.expected);
  }
  flags->updateWithConfiguration(Configuration(1), nullptr);
  // A configuration passed with the library's -3 is discarded, and the empty snapshot is
  // installed.
  flags->updateWithConfiguration(
      Configuration(2),
      platform::Error::Create(std::string(BRDBrindleErrorDomain), -3));
  EXPECT_EQ(log_events(), 0);
  EXPECT_EQ(flags->configurationVersion(), 0);
}

TEST_F(BRDInternalBrindleFlagsTest, SharedInstanceAndReset) {
  auto first = BRDInternalBrindleFlags::sharedInstance();
  EXPECT_EQ(BRDInternalBrindleFlags::sharedInstance(), first);
  auto second = BRDInternalBrindleFlags::resetSharedInstance();
  EXPECT_NE(second, first);
  EXPECT_EQ(BRDInternalBrindleFlags::sharedInstance(), second);
  // The replaced instance still finishes its own load, so waiting on it returns, as does
  // prepareForCommit on the new one.
  first->waitForConfigsToLoad();
  second->prepareForCommit();
}

}  // namespace
