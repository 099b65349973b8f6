// Snapshots: typed reads with their log lines, list values, absent against
// empty, equality and text.

#include "Shared/Metrics/Brindle/Classes/BRDBrindleFlagsSnapshot.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Metrics/Brindle/param_lists.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/structured_log_recorder.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Serializes a list the same way a list-valued bytes flag stores it, so the snapshot's parse is
// tested against real wire bytes.
std::string Int64List(std::vector<int64_t> elements) {
  experiments::proto::Int64ListParam list;
  for (int64_t e : elements) list.add_element(e);
  return list.SerializeAsString();
}

std::string StringList(std::vector<std::string> elements) {
  experiments::proto::StringListParam list;
  for (auto& e : elements) list.add_element(e);
  return list.SerializeAsString();
}

// Holds one flag of each kind plus four bytes flags for list reads: two serialized lists, one of
// zero bytes, and one the tests expect not to parse.
BRDBrindleFlagsDictionary SampleFlags() {
  BRDBrindleFlagsDictionary flags;
  auto add = [&flags](std::string name, platform::Value value,
                      BRDBrindleFlagValueType type) {
    // The map key and the flag's own name are the same string; lookups go by the key.
    flags.emplace(name,
                  BRDBrindleConfigurationFlag(name, std::move(value), type));
  };
  add("int", 42, BRDBrindleFlagValueTypeInteger);
  add("bool", true, BRDBrindleFlagValueTypeBoolean);
  add("double", 2.5, BRDBrindleFlagValueTypeDouble);
  add("string", "hello", BRDBrindleFlagValueTypeString);
  add("bytes", platform::Value::FromData("\x01\x02"),
      BRDBrindleFlagValueTypeBytes);
  add("numbers", platform::Value::FromData(Int64List({1, 300, -1})),
      BRDBrindleFlagValueTypeBytes);
  add("strings", platform::Value::FromData(StringList({"a", "b"})),
      BRDBrindleFlagValueTypeBytes);
  add("empty_list", platform::Value::FromData(""),
      BRDBrindleFlagValueTypeBytes);
  add("garbage", platform::Value::FromData("\xff\xff\xff"),
      BRDBrindleFlagValueTypeBytes);
  return flags;
}

class BRDBrindleFlagsSnapshotTest : public testing::Test {
 protected:
  // Collects every log line written during a test, so tests can assert which reads logged and in
  // what order.
  vt_testing::StructuredLogRecorder logs_;
  // Shared by the tests; the version 7 and the tokens here are what EqualityHashAndText rebuilds
  // to compare against.
  const BRDBrindleFlagsSnapshot snapshot_{
      "pkg",
      "server",
      "user",
      std::make_shared<const BRDBrindleExperimentTokens>(
          "user", BRDBrindleTokenList{"t"}, std::nullopt),
      7,
      SampleFlags()};
};

TEST_F(BRDBrindleFlagsSnapshotTest, TypedReadsAcceptTheirKinds) {
  EXPECT_EQ(snapshot_.stringForFlagName("string", "d"), "hello");
  EXPECT_EQ(snapshot_.numberForFlagName("int", 0)->IntegerValue(), 42);
  // A boolean flag read as a number comes back as the stored Value, whose IntegerValue is 1.
  EXPECT_EQ(snapshot_.numberForFlagName("bool", 0)->IntegerValue(), 1);
  EXPECT_EQ(snapshot_.numberForFlagName("double", 0)->DoubleValue(), 2.5);
  EXPECT_EQ(snapshot_.dataForFlagName("bytes", std::nullopt),
            std::string("\x01\x02"));
  // The untyped read checks nothing.
  EXPECT_EQ(*snapshot_.valueForFlagName("bytes", std::nullopt)->data_value(),
            "\x01\x02");
  // A missing flag gives the default silently.
  EXPECT_EQ(snapshot_.stringForFlagName("missing", "d"), "d");
  // A missing flag gives the default through every typed read.
  EXPECT_EQ(snapshot_.numberForFlagName("missing", 9)->IntegerValue(), 9);
  EXPECT_EQ(snapshot_.dataForFlagName("missing", std::nullopt), std::nullopt);
  EXPECT_EQ(snapshot_.valueForFlagName("missing", platform::Value("x")),
            platform::Value("x"));
  // Matching kinds and missing flags write no log line.
  EXPECT_THAT(logs_.texts(), IsEmpty());
}

// Each read of the wrong kind writes one line in call order, with the flag name put in place of
// `%@`.
TEST_F(BRDBrindleFlagsSnapshotTest, ReadsOfAnotherKindLogAndGiveTheDefault) {
  EXPECT_EQ(snapshot_.stringForFlagName("bool", "d"), "d");
  EXPECT_EQ(snapshot_.numberForFlagName("string", 9)->IntegerValue(), 9);
  EXPECT_EQ(snapshot_.dataForFlagName("int", "d"), "d");
  EXPECT_THAT(logs_.texts(), ElementsAre("Flag bool is not of type string!",
                                         "Flag string is not a number!",
                                         "Flag int is not of type bytes!"));
}

TEST_F(BRDBrindleFlagsSnapshotTest, ListReads) {
  const std::vector<std::string> default_strings = {"default"};
  const std::vector<int64_t> default_numbers = {-7};
  // The list is returned in stored order, and the negative element survives the round trip.
  EXPECT_THAT(*snapshot_.numberArrayForFlagName("numbers", default_numbers),
              ElementsAre(1, 300, -1));
  EXPECT_THAT(*snapshot_.stringArrayForFlagName("strings", default_strings),
              ElementsAre("a", "b"));
  // Empty bytes are an empty list, not the default.
  EXPECT_THAT(*snapshot_.numberArrayForFlagName("empty_list", default_numbers),
              IsEmpty());
  // An empty value is a valid empty list for string lists as well.
  EXPECT_THAT(*snapshot_.stringArrayForFlagName("empty_list", default_strings),
              IsEmpty());
  // Unparsable bytes and missing flags give the default without a line.
  EXPECT_EQ(snapshot_.numberArrayForFlagName("garbage", default_numbers),
            default_numbers);
  EXPECT_EQ(snapshot_.stringArrayForFlagName("missing", default_strings),
            default_strings);
  // So far neither the parse failure nor the missing flag has logged anything.
  EXPECT_THAT(logs_.texts(), IsEmpty());
  // A flag of another kind is logged once, by the bytes read.
  EXPECT_EQ(snapshot_.stringArrayForFlagName("string", default_strings),
            default_strings);
  // Reading a string flag as a list logs exactly one line, the bytes read's line; the list read
  // adds none.
  EXPECT_THAT(logs_.texts(), ElementsAre("Flag string is not of type bytes!"));
}

TEST_F(BRDBrindleFlagsSnapshotTest, EqualityHashAndText) {
  const auto tokens = std::make_shared<const BRDBrindleExperimentTokens>(
      "user", BRDBrindleTokenList{"t"}, std::nullopt);
  // Built with a separate tokens object holding equal contents, and still expected equal and
  // hashed alike.
  const BRDBrindleFlagsSnapshot same("pkg", "server", "user", tokens, 7,
                                     SampleFlags());
  EXPECT_TRUE(snapshot_.isEqual(&same));
  EXPECT_EQ(snapshot_.hash(), same.hash());

  const BRDBrindleFlagsSnapshot other_version("pkg", "server", "user", tokens,
                                              8, SampleFlags());
  // A different configuration version alone makes the snapshots unequal.
  EXPECT_FALSE(snapshot_.isEqual(&other_version));

  const BRDBrindleFlagsSnapshot absent("pkg", std::nullopt, "", nullptr, 0,
                                       std::nullopt);
  const BRDBrindleFlagsSnapshot empty("pkg", std::nullopt, "", nullptr, 0,
                                      BRDBrindleFlagsDictionary{});
  // An absent dictionary and an empty one differ in both directions.
  EXPECT_FALSE(absent.isEqual(&empty));
  EXPECT_FALSE(empty.isEqual(&absent));
  EXPECT_EQ(absent.serverToken(), std::nullopt);
  // With no dictionary, a typed read gives its default.
  EXPECT_EQ(absent.stringForFlagName("string", "d"), "d");

  // The address varies, so it is matched only as hex; absent values print as `(null)`.
  EXPECT_THAT(absent.description(),
              testing::MatchesRegex(
                  "<BRDBrindleFlagsSnapshot 0x[0-9a-f]+>: \\{\n"
                  "  packageName: \"pkg\"\n  userID: \"\"\n"
                  "  serverToken: \"\\(null\\)\"\n  tokens: \"\\(null\\)\"\n"
                  "  configurationVersion: \"0\"\n  flags: \\(null\\)\n\\}"));
}

}  // namespace
