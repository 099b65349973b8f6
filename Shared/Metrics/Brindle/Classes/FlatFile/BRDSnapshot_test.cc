// Stored snapshots: reading them from the layout, turning them into
// configurations, and the flags hash.

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDSnapshot.h"

#include <string>

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_manager.h"
#include "testing/brindle/scoped_brindle_roots.h"

namespace {

using experiments::brindle::ios::ConfigurationSnapshot;
using experiments::quaver::Param;
using testing::ElementsAre;

// Helpers that build parameters with their value and value type set, as paramToFlag reads them.
Param IntParam(std::string name, int64_t value) {
  Param param;
  param.set_name(std::move(name));
  param.set_int_value(value);
  param.set_value_type(Param::INT_VALUE);
  return param;
}

Param StringParam(std::string name, std::string value) {
  Param param;
  param.set_name(std::move(name));
  param.set_string_value(std::move(value));
  param.set_value_type(Param::STRING_VALUE);
  return param;
}

// The int value is set but the kind is UNKNOWN, so paramToFlag yields nothing for it, while the
// hash still includes its bytes.
Param UnknownParam(std::string name) {
  Param param;
  param.set_name(std::move(name));
  param.set_int_value(1);
  param.set_value_type(Param::UNKNOWN);
  return param;
}

// Sets a snapshot token so that snapshotToConfiguration does not return the empty configuration.
// Each inner list becomes one partition, and an empty inner list makes an empty partition.
ConfigurationSnapshot WithPartitions(
    std::vector<std::vector<Param>> partitions) {
  ConfigurationSnapshot snapshot;
  snapshot.set_snapshot_token("token");
  for (auto& params : partitions) {
    auto* partition = snapshot.mutable_quaver_response()->add_param_partition();
    for (auto& param : params) *partition->add_param() = std::move(param);
  }
  return snapshot;
}

// gtest builds a new fixture for each test, so each test gets its own roots_, whose Shared and
// Local give the paths the test builds files under.
class BRDSnapshotReadTest : public testing::Test {
 protected:
  // Writes an empty file named after the package into the shared registration folder;
  // uncommittedSnapshotForPackage checks only that this file exists.
  void Register(const std::string& package) {
    platform::ErrorPtr error;
    ASSERT_TRUE(BRDURL::writeDataToSharedDirectory("", "registration", package,
                                                   &error));
  }
  // The snapshot token is set as a label, so a test can tell which file a lookup read.
  static ConfigurationSnapshot Tagged(std::string token) {
    ConfigurationSnapshot snapshot;
    snapshot.set_snapshot_token(std::move(token));
    return snapshot;
  }
  // Also used to put a folder where a snapshot file is expected: the read fails but the existence
  // check passes, which is the unreadable case.
  static void MakeFolder(const std::string& path) {
    ASSERT_EQ(platform::FileManager::defaultManager().createDirectoryAtPath(
                  path, true),
              nullptr);
  }

  vt_testing::ScopedBrindleRoots roots_;
};

TEST_F(BRDSnapshotReadTest, Uncommitted) {
  platform::ErrorPtr error;
  // Not registered, even with an uncommitted file present.
  ASSERT_TRUE(BRDURL::writeDataToSharedDirectory(
      Tagged("x").SerializeAsString(), "uncommitted", "placeholder", &error));
  MakeFolder(roots_.Shared("uncommitted/acct"));
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      roots_.Shared("uncommitted/acct/p.pb"), Tagged("x").SerializeAsString()));
  // The account's file exists, but the package has no registration file yet, so the result is -2.
  EXPECT_EQ(BRDSnapshot::uncommittedSnapshotForPackage("p", "acct", &error),
            std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -2);

  Register("p");
  // The error is reset because the failed call above filled it.
  error = nullptr;
  auto snapshot =
      BRDSnapshot::uncommittedSnapshotForPackage("p", "acct", &error);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->snapshot_token(), "x");

  // No file for the account: an empty snapshot carrying the account.
  snapshot = BRDSnapshot::uncommittedSnapshotForPackage("p", "other", &error);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->obfuscated_ambrel_id(), "other");
  EXPECT_FALSE(snapshot->has_snapshot_token());
  // A missing file is not an error; the slot stays empty from the reset above.
  EXPECT_EQ(error, nullptr);

  // A 0-byte file is an empty record.
  MakeFolder(roots_.Shared("uncommitted/logged_out"));
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      roots_.Shared("uncommitted/logged_out/p.pb"), ""));
  // The test places the file for the empty account under the logged_out folder.
  snapshot = BRDSnapshot::uncommittedSnapshotForPackage("p", "", &error);
  ASSERT_TRUE(snapshot.has_value());
  // Zero bytes mean the parsed record is empty, with not even the account set, unlike the
  // missing-file case, which adds the account.
  EXPECT_EQ(snapshot->ByteSizeLong(), 0u);

  // Present but unreadable (a folder in its place): -10.
  MakeFolder(roots_.Shared("uncommitted/broken/p.pb"));
  // A folder stands at p.pb, so the file exists but cannot be read: -10.
  EXPECT_EQ(BRDSnapshot::uncommittedSnapshotForPackage("p", "broken", &error),
            std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -10);

  // Garbage: the parse error.
  ASSERT_TRUE(platform::FileManager::defaultManager().createFileAtPath(
      roots_.Shared("uncommitted/acct/p.pb"), "\xff\xff"));
  // The bytes do not parse, and the error comes from the parser with its own domain, not from
  // BRDBrindleError.
  EXPECT_EQ(BRDSnapshot::uncommittedSnapshotForPackage("p", "acct", &error),
            std::nullopt);
  EXPECT_EQ(error->domain(), "protobuf.parse");
}

TEST_F(BRDSnapshotReadTest, CommittedLocalFirstThenShared) {
  platform::ErrorPtr error;
  // Nothing has been written yet, so neither copy exists: -3.
  EXPECT_EQ(BRDSnapshot::committedSnapshotForPackage("p", "", &error),
            std::nullopt);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -3);

  ASSERT_TRUE(BRDURL::writeDataToSharedDirectory(
      Tagged("shared").SerializeAsString(), "committed", "p", &error));
  error = nullptr;
  EXPECT_EQ(BRDSnapshot::committedSnapshotForPackage("p", "", &error)
                ->snapshot_token(),
            "shared");
  ASSERT_TRUE(BRDURL::writeDataToLocalDirectory(
      Tagged("local").SerializeAsString(), "committed", "p", &error));
  // Once a local copy exists it is returned ahead of the shared one written before it.
  EXPECT_EQ(BRDSnapshot::committedSnapshotForPackage("p", "", &error)
                ->snapshot_token(),
            "local");

  // A multi-commit package's files are per account.
  ASSERT_TRUE(BRDURL::writeDataToSharedDirectory(
      Tagged("multi").SerializeAsString(), "committed", "m#@app-acct", &error));
  // The test relies on "m#@app" being a multi-commit package, so its committed file is named
  // "m#@app-acct".
  EXPECT_EQ(BRDSnapshot::committedSnapshotForPackage("m#@app", "acct", &error)
                ->snapshot_token(),
            "multi");
  // Only acct's file exists, so the file for another account is missing in both places: -3.
  EXPECT_EQ(BRDSnapshot::committedSnapshotForPackage("m#@app", "other", &error),
            std::nullopt);
  EXPECT_EQ(error->code(), -3);

  // Unreadable local copy: -10, the shared copy is not consulted.
  MakeFolder(roots_.Local("committed/q.pb"));
  ASSERT_TRUE(BRDURL::writeDataToSharedDirectory(
      Tagged("shared").SerializeAsString(), "committed", "q", &error));
  // The local q.pb is a folder, so the local lookup settles on -10 and the readable shared copy is
  // never reached.
  EXPECT_EQ(BRDSnapshot::committedSnapshotForPackage("q", "", &error),
            std::nullopt);
  EXPECT_EQ(error->code(), -10);
}

TEST(BRDSnapshotConversionTest, ParamsToFlags) {
  struct Case {
    Param param;
    std::optional<BRDBrindleConfigurationFlag> flag;
  };
  Param boolean;
  boolean.set_name("b");
  boolean.set_bool_value(true);
  boolean.set_value_type(Param::BOOL_VALUE);
  Param real;
  real.set_name("d");
  real.set_float64_value(0.5);
  real.set_value_type(Param::FLOAT64_VALUE);
  Param extension;
  extension.set_name("e");
  extension.mutable_extension_value()->set_serialized_value("\x01\x02");
  extension.set_value_type(Param::EXTENSION_VALUE);
  // The expectations give the value type as 0 to 4, matching the integer, boolean, double, string
  // and bytes cases of paramToFlag in that order.
  const Case cases[] = {
      {IntParam("i", 5), BRDBrindleConfigurationFlag("i", 5, 0)},
      {boolean, BRDBrindleConfigurationFlag("b", true, 1)},
      {real, BRDBrindleConfigurationFlag("d", 0.5, 2)},
      {StringParam("s", "x"), BRDBrindleConfigurationFlag("s", "x", 3)},
      {extension, BRDBrindleConfigurationFlag(
                      "e", platform::Value::FromData("\x01\x02"), 4)},
      {UnknownParam("u"), std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels any failure with the parameter that caused it.
    SCOPED_TRACE(c.param.ShortDebugString());
    EXPECT_EQ(BRDSnapshot::paramToFlag(c.param), c.flag);
  }
}

TEST(BRDSnapshotConversionTest, SnapshotToConfiguration) {
  // Trace: f is 1, then 2 from the second partition. g is removed by the later unknown kind, and h
  // is kept. o is replaced by the string override, and r is removed by the unknown override. new
  // is added under its key, which leaves four flags: f, h, o and new.
  ConfigurationSnapshot snapshot = WithPartitions({
      {IntParam("f", 1), IntParam("g", 1), IntParam("h", 1), IntParam("o", 1),
       IntParam("r", 1)},
      {IntParam("f", 2), UnknownParam("g")},
  });
  (*snapshot.mutable_flag_overrides())["o"] = StringParam("o", "override");
  (*snapshot.mutable_flag_overrides())["r"] = UnknownParam("r");
  (*snapshot.mutable_flag_overrides())["new"] = IntParam("ignored name", 9);
  snapshot.set_obfuscated_ambrel_id("acct");
  snapshot.set_server_configuration_version(12);
  snapshot.mutable_quaver_response()->set_experiment_token("tok");
  snapshot.mutable_quaver_response()->set_server_trigger_token("trigger");

  auto configuration = BRDSnapshot::snapshotToConfiguration(snapshot);
  ASSERT_TRUE(configuration->flags().has_value());
  const BRDBrindleFlagsDictionary& flags = *configuration->flags();
  EXPECT_EQ(flags.size(), 4u);
  EXPECT_EQ(flags.at("f"), BRDBrindleConfigurationFlag("f", 2, 0));
  EXPECT_FALSE(flags.contains("g"));  // removed by a later unknown kind
  EXPECT_EQ(flags.at("h"), BRDBrindleConfigurationFlag("h", 1, 0));
  EXPECT_EQ(flags.at("o"), BRDBrindleConfigurationFlag("o", "override", 3));
  EXPECT_FALSE(flags.contains("r"));  // removed by an unknown override
  EXPECT_EQ(flags.at("new"), BRDBrindleConfigurationFlag("ignored name", 9, 0));
  EXPECT_EQ(configuration->serverToken(), "trigger");
  EXPECT_EQ(configuration->userID(), "acct");
  EXPECT_EQ(configuration->configurationVersion(), 12);
  const BRDBrindleExperimentTokens expected_tokens(
      "acct", BRDBrindleTokenList{"tok"}, BRDBrindleCrossTokens{});
  EXPECT_TRUE(configuration->tokens()->isEqual(&expected_tokens));

  // Without a snapshot token: the empty configuration of the account, with
  // no token at all (an empty experiment token still makes a one-token list).
  snapshot.clear_snapshot_token();
  auto empty = BRDSnapshot::snapshotToConfiguration(snapshot);
  // The flags dictionary passed to the configuration's constructor is empty, yet the test expects
  // flags() to report no value.
  EXPECT_TRUE(empty->isEqual(BRDSnapshot::emptyConfiguration("acct").get()));
  EXPECT_FALSE(empty->flags().has_value());
  EXPECT_EQ(empty->serverToken(), std::nullopt);
  EXPECT_EQ(empty->configurationVersion(), 0);
  EXPECT_THAT(*empty->tokens()->tokens(), testing::IsEmpty());
  // This snapshot has a snapshot token but no experiment token, so its token list is the single
  // empty string, unlike the empty configuration's empty list.
  ConfigurationSnapshot tokenless = WithPartitions({});
  EXPECT_THAT(
      *BRDSnapshot::snapshotToConfiguration(tokenless)->tokens()->tokens(),
      ElementsAre(""));
}

TEST(BRDSnapshotHashTest, KnownAnswersAndOrder) {
  // Neither a default snapshot nor one with only empty partitions has any parameter, so both
  // return 0 before any digest is taken.
  EXPECT_EQ(BRDSnapshot::calculateFlagsHashForSnapshot(ConfigurationSnapshot()),
            0);
  EXPECT_EQ(
      BRDSnapshot::calculateFlagsHashForSnapshot(WithPartitions({{}, {}})), 0);
  // A fixed expected value, so any change to the serialiser, the sort or the byte order breaks
  // this line.
  EXPECT_EQ(BRDSnapshot::calculateFlagsHashForSnapshot(
                WithPartitions({{IntParam("a", 5)}})),
            -7110158359482245725);
  const int64_t ab = 4296924983820084467;
  EXPECT_EQ(BRDSnapshot::calculateFlagsHashForSnapshot(
                WithPartitions({{IntParam("a", 5), StringParam("b", "x")}})),
            ab);
  // The same two parameters, split across partitions in the other order, give the same hash ab
  // because of the sort by name.
  EXPECT_EQ(BRDSnapshot::calculateFlagsHashForSnapshot(
                WithPartitions({{StringParam("b", "x")}, {IntParam("a", 5)}})),
            ab);
  // Overrides do not count; parameters of unknown kind do.
  ConfigurationSnapshot with_override =
      WithPartitions({{IntParam("a", 5), StringParam("b", "x")}});
  (*with_override.mutable_flag_overrides())["a"] = IntParam("a", 6);
  // An override of a with a different value leaves the hash at ab, because overrides are not
  // hashed.
  EXPECT_EQ(BRDSnapshot::calculateFlagsHashForSnapshot(with_override), ab);
  // Unlike in snapshotToConfiguration, an unknown-kind parameter is not dropped here, so adding
  // one changes the hash.
  EXPECT_NE(
      BRDSnapshot::calculateFlagsHashForSnapshot(WithPartitions(
          {{IntParam("a", 5), StringParam("b", "x"), UnknownParam("c")}})),
      ab);
  // Same names: ordered by their bytes, so partition order does not matter.
  EXPECT_EQ(BRDSnapshot::calculateFlagsHashForSnapshot(
                WithPartitions({{IntParam("a", 1)}, {IntParam("a", 2)}})),
            BRDSnapshot::calculateFlagsHashForSnapshot(
                WithPartitions({{IntParam("a", 2)}, {IntParam("a", 1)}})));

  // The copy still has partitions worth ab, and the override does not affect the check.
  ConfigurationSnapshot stamped = with_override;
  EXPECT_TRUE(BRDSnapshot::isValidFlagsHashInSnapshot(stamped));  // no hash
  stamped.set_flags_hash(ab);
  EXPECT_TRUE(BRDSnapshot::isValidFlagsHashInSnapshot(stamped));
  // A stored hash that is off by one fails the check.
  stamped.set_flags_hash(ab + 1);
  EXPECT_FALSE(BRDSnapshot::isValidFlagsHashInSnapshot(stamped));
}

}  // namespace
