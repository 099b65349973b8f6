// Configurations, flags and experiment tokens: value equality and hashes, and
// the experiment ids that a list of tokens gives a log event.

#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfiguration.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/Classes/BRDBrindleConfigurationFlag.h"
#include "Shared/Metrics/Brindle/Classes/Values/BRDBrindleExperimentTokens.h"
#include "Shared/Metrics/Brindle/quaver_sync.pb.h"
#include "absl/strings/escaping.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using experiments::quaver::ExperimentIds;
using Tokens = std::shared_ptr<const BRDBrindleExperimentTokens>;

// Builds shared, immutable tokens; cross tokens and external ids default to absent so most cases
// name only the user and token list.
Tokens MakeTokens(std::optional<std::string> user,
                  std::optional<BRDBrindleTokenList> tokens,
                  std::optional<BRDBrindleCrossTokens> cross = std::nullopt,
                  std::optional<ExperimentIds> external = std::nullopt) {
  return std::make_shared<const BRDBrindleExperimentTokens>(
      std::move(user), std::move(tokens), std::move(cross),
      std::move(external));
}

// External ids that carry only a clear blob, which is how the tests vary that field.
ExperimentIds WithClearBlob(std::string blob) {
  ExperimentIds ids;
  ids.set_clear_blob(std::move(blob));
  return ids;
}

// Shortcut for a flag whose name and value are both present.
BRDBrindleConfigurationFlag Flag(std::string name, platform::Value value,
                                 BRDBrindleFlagValueType type) {
  return BRDBrindleConfigurationFlag(std::move(name), std::move(value), type);
}

TEST(BRDBrindleConfigurationFlagTest, EqualityAndHash) {
  struct Case {
    const char* what;
    BRDBrindleConfigurationFlag a;
    BRDBrindleConfigurationFlag b;
    bool equal;
  };
  // Each row changes one thing against an equal baseline, so a failure points at the field that
  // decides.
  const Case cases[] = {
      {"same contents", Flag("f", 5, 0), Flag("f", 5, 0), true},
      {"number kinds do not matter, values do", Flag("f", 5, 0),
       Flag("f", 5.0, 0), true},
      {"other name", Flag("f", 5, 0), Flag("g", 5, 0), false},
      {"other kind", Flag("f", 1, 0), Flag("f", 1, 1), false},
      {"other value", Flag("f", 5, 0), Flag("f", 6, 0), false},
      {"string against bytes", Flag("f", "x", 3),
       Flag("f", platform::Value::FromData("x"), 3), false},
      {"both names absent",
       BRDBrindleConfigurationFlag(std::nullopt, platform::Value(1), 0),
       BRDBrindleConfigurationFlag(std::nullopt, platform::Value(1), 0), true},
      {"one name absent",
       BRDBrindleConfigurationFlag(std::nullopt, platform::Value(1), 0),
       Flag("f", 1, 0), false},
      {"one value absent", BRDBrindleConfigurationFlag("f", std::nullopt, 3),
       Flag("f", "", 3), false},
  };
  // Each pair is checked in both directions to confirm isEqual is symmetric. Hashes are compared
  // only for equal pairs, since unequal flags may still collide.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.isEqual(&c.b), c.equal);
    EXPECT_EQ(c.b.isEqual(&c.a), c.equal);
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
  const BRDBrindleConfigurationFlag flag = Flag("f", 5, 0);
  // A null object must answer false rather than crash.
  EXPECT_FALSE(flag.isEqual(nullptr));
  // The kind is printed as a plain integer after the value.
  EXPECT_EQ(flag.description(), "Flag: name:\"f\" value:5 valueType:0");
}

TEST(BRDBrindleExperimentTokensTest, EqualityTable) {
  const std::string t1 = "t1", t2 = "t2";
  struct Case {
    const char* what;
    Tokens a;
    Tokens b;
    bool equal;
  };
  // Token lists compare as sets, so order and repeats do not count. An absent list counts as the
  // empty one.
  const Case cases[] = {
      {"same tokens in another order, one repeated",
       MakeTokens("u", BRDBrindleTokenList{t1, t2}),
       MakeTokens("u", BRDBrindleTokenList{t2, t1, t2}), true},
      {"absent list equals the empty list", MakeTokens("u", std::nullopt),
       MakeTokens("u", BRDBrindleTokenList{}), true},
      {"other token", MakeTokens("u", BRDBrindleTokenList{t1}),
       MakeTokens("u", BRDBrindleTokenList{t2}), false},
      {"other user", MakeTokens("u", BRDBrindleTokenList{t1}),
       MakeTokens("v", BRDBrindleTokenList{t1}), false},
      {"absent user against a user", MakeTokens(std::nullopt, {}),
       MakeTokens("", {}), false},
      {"cross tokens compare kind by kind as sets",
       MakeTokens("u", {}, BRDBrindleCrossTokens{{0, {t1, t2}}, {2, {t1}}}),
       MakeTokens("u", {}, BRDBrindleCrossTokens{{2, {t1, t1}}, {0, {t2, t1}}}),
       true},
      {"cross tokens of another kind",
       MakeTokens("u", {}, BRDBrindleCrossTokens{{0, {t1}}}),
       MakeTokens("u", {}, BRDBrindleCrossTokens{{1, {t1}}}), false},
      {"an empty list of a kind against a missing kind, same count",
       MakeTokens("u", {}, BRDBrindleCrossTokens{{0, {}}}),
       MakeTokens("u", {}, BRDBrindleCrossTokens{{1, {}}}), true},
      {"another number of kinds",
       MakeTokens("u", {}, BRDBrindleCrossTokens{{0, {}}}),
       MakeTokens("u", {}, std::nullopt), false},
      {"an empty clear blob counts as absent",
       MakeTokens("u", {}, std::nullopt, WithClearBlob("")),
       MakeTokens("u", {}, std::nullopt, std::nullopt), true},
      {"a clear blob against none",
       MakeTokens("u", {}, std::nullopt, WithClearBlob("\x18\x01")),
       MakeTokens("u", {}, std::nullopt, std::nullopt), false},
      {"equal clear blobs",
       MakeTokens("u", {}, std::nullopt, WithClearBlob("\x18\x01")),
       MakeTokens("u", {}, std::nullopt, WithClearBlob("\x18\x01")), true},
  };
  // Symmetry and hash agreement again. Equal tokens with lists in other orders must still hash
  // alike.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a->isEqual(c.b.get()), c.equal);
    EXPECT_EQ(c.b->isEqual(c.a.get()), c.equal);
    if (c.equal) {
      EXPECT_EQ(c.a->hash(), c.b->hash());
    }
  }
}

TEST(BRDBrindleExperimentTokensTest, FreeEqualityHelpers) {
  const Tokens a = MakeTokens("u", BRDBrindleTokenList{"t"});
  const Tokens b = MakeTokens("u", BRDBrindleTokenList{"t"});
  // Two absent tokens count as equal, while one absent side never equals a present one.
  EXPECT_TRUE(BRDBrindleAreEqualOrBothNil(nullptr, nullptr));
  EXPECT_FALSE(BRDBrindleAreEqualOrBothNil(a.get(), nullptr));
  EXPECT_FALSE(BRDBrindleAreEqualOrBothNil(nullptr, a.get()));
  EXPECT_TRUE(BRDBrindleAreEqualOrBothNil(a.get(), b.get()));

  // Absent external ids on both sides are equal. An empty clear blob is treated as absent on its
  // own side.
  EXPECT_TRUE(BRDBrindleExternalExperimentIDsEqual(std::nullopt, std::nullopt));
  EXPECT_TRUE(
      BRDBrindleExternalExperimentIDsEqual(WithClearBlob(""), std::nullopt));
  ExperimentIds no_blob;  // no clear blob at all: present, so not absent
  EXPECT_FALSE(BRDBrindleExternalExperimentIDsEqual(no_blob, std::nullopt));
  // Two present ids with no blob compare equal.
  EXPECT_TRUE(BRDBrindleExternalExperimentIDsEqual(no_blob, ExperimentIds()));
}

TEST(BRDBrindleExperimentTokensTest, ExperimentIdsKnownAnswers) {
  const std::string clear_blob("\x18\x01\x18\x02", 4);  // always: [1, 2]
  // The expected strings pin the exact encoded output for one matching user. Any change in field
  // order or encoding of the record breaks these.
  EXPECT_EQ(BRDBrindleExperimentTokens::experimentIDsStringWithTokensArray(
                {MakeTokens("u", BRDBrindleTokenList{"t1"})}, "u"),
            "EgJ0MRgB");
  // Adding a clear blob changes the encoding, so the blob is carried into the output ahead of the
  // tokens.
  EXPECT_EQ(BRDBrindleExperimentTokens::experimentIDsStringWithTokensArray(
                {MakeTokens("u", BRDBrindleTokenList{"t1"}, std::nullopt,
                            WithClearBlob(clear_blob))},
                "u"),
            "CgQYARgCEgJ0MRgB");
}

TEST(BRDBrindleExperimentTokensTest, NothingGatheredGivesNothing) {
  // An empty list yields no ids rather than an empty record.
  EXPECT_EQ(BRDBrindleExperimentTokens::experimentIDsWithTokensArray({}, "u"),
            std::nullopt);
  // Kind-0 tokens of another user and an empty clear blob add nothing.
  const std::vector<Tokens> list = {
      MakeTokens("v", BRDBrindleTokenList{}, BRDBrindleCrossTokens{{0, {"c0"}}},
                 WithClearBlob(""))};
  EXPECT_EQ(BRDBrindleExperimentTokens::experimentIDsWithTokensArray(list, "u"),
            std::nullopt);
  // The string form follows the record form: no record, no string.
  EXPECT_EQ(
      BRDBrindleExperimentTokens::experimentIDsStringWithTokensArray(list, "u"),
      std::nullopt);
}

TEST(BRDBrindleExperimentTokensTest, GatheringFollowsUserAndKinds) {
  // Kinds are given out of order on purpose; the output below lists them by ascending kind.
  const BRDBrindleCrossTokens cross = {
      {3, {"c3"}}, {0, {"c0"}}, {2, {"c2"}}, {1, {"c1"}}};
  const std::string blob_a("\x18\x01\x18\x02", 4), blob_b("\x18\x03", 2);
  const std::vector<Tokens> list = {
      MakeTokens("u", BRDBrindleTokenList{"a1", "a2"}, cross,
                 WithClearBlob(blob_a)),
      MakeTokens("other", BRDBrindleTokenList{"b1"}, cross,
                 WithClearBlob(blob_b)),
  };
  std::optional<ExperimentIds> ids =
      BRDBrindleExperimentTokens::experimentIDsWithTokensArray(list, "u");
  ASSERT_TRUE(ids.has_value());
  // Entries keep list order. The matching user contributes its tokens and every kind 0–3. The
  // other user contributes its tokens and kinds 1–3 only, because kind 0 is skipped for another
  // user.
  EXPECT_THAT(ids->encrypted_blob(),
              testing::ElementsAre("a1", "a2", "c0", "c1", "c2", "c3", "b1",
                                   "c1", "c2", "c3"));
  // One entry of another user is enough to make users_match false.
  EXPECT_FALSE(ids->users_match());
  // The concatenated clear blobs read back as one record with every id.
  experiments::quaver::DeviceExperimentIds device;
  // Concatenated serialized records parse as one merged record, so the repeated `always` fields
  // join as 1, 2, 3.
  ASSERT_TRUE(device.ParseFromString(ids->clear_blob()));
  EXPECT_THAT(device.always(), testing::ElementsAre(1, 2, 3));

  // An absent user never matches, not even an absent one.
  ids = BRDBrindleExperimentTokens::experimentIDsWithTokensArray(
      {MakeTokens(std::nullopt, BRDBrindleTokenList{"t"}, cross)},
      std::nullopt);
  ASSERT_TRUE(ids.has_value());
  EXPECT_FALSE(ids->users_match());
  // With the user unmatched, kind 0 ("c0") is dropped, as for any other user.
  EXPECT_THAT(ids->encrypted_blob(),
              testing::ElementsAre("t", "c1", "c2", "c3"));
}

TEST(BRDBrindleConfigurationTest,
     EmptyFlagsAreNoFlagsAndEqualityFollowsFields) {
  const Tokens tokens = MakeTokens("u", BRDBrindleTokenList{"t"});
  // An empty dictionary is stored as absent, so it equals and hashes like a configuration built
  // with none.
  const BRDBrindleConfiguration empty(BRDBrindleFlagsDictionary{}, "s", "u",
                                      tokens, 3);
  const BRDBrindleConfiguration none(std::nullopt, "s", "u", tokens, 3);
  EXPECT_FALSE(empty.flags().has_value());
  EXPECT_TRUE(empty.isEqual(&none));
  EXPECT_EQ(empty.hash(), none.hash());

  BRDBrindleFlagsDictionary flags;
  flags.emplace("f", Flag("f", "x", 3));
  const BRDBrindleConfiguration base(flags, "s", "u", tokens, 3);
  // A token list with a repeat equals the single-token list, so the configurations stay equal.
  const BRDBrindleConfiguration same(
      flags, "s", "u", MakeTokens("u", BRDBrindleTokenList{"t", "t"}), 3);
  EXPECT_TRUE(base.isEqual(&same));
  EXPECT_EQ(base.hash(), same.hash());

  // Each entry differs from `base` in exactly one field. These are no flags, no server token, an
  // empty user, no tokens and another version.
  const BRDBrindleConfiguration differing[] = {
      BRDBrindleConfiguration(std::nullopt, "s", "u", tokens, 3),
      BRDBrindleConfiguration(flags, std::nullopt, "u", tokens, 3),
      BRDBrindleConfiguration(flags, "s", "", tokens, 3),
      BRDBrindleConfiguration(flags, "s", "u", nullptr, 3),
      BRDBrindleConfiguration(flags, "s", "u", tokens, 4),
  };
  for (const BRDBrindleConfiguration& other : differing) {
    // The description names the failing case in the test output.
    SCOPED_TRACE(other.description());
    EXPECT_FALSE(base.isEqual(&other));
    EXPECT_FALSE(other.isEqual(&base));
  }
  // The user is printed bare while the server token is quoted, and the tokens' description follows
  // in quotes.
  EXPECT_THAT(base.description(),
              testing::StartsWith("Configuration: userID:u serverToken:\"s\" "
                                  "tokens:\"ExperimentToken: user:\"u\""));
  // The flag's own quotes appear escaped inside the dictionary text, and the configuration version
  // closes the description.
  EXPECT_THAT(
      base.description(),
      testing::EndsWith("flags:{\n    f = \"Flag: name:\\\"f\\\" value:x "
                        "valueType:3\";\n} configurationVersion:3"));
}

}  // namespace
