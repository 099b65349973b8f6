#include "platform/foundation/user_defaults.h"

#include <string>

#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  vt_testing::ScopedTempDir temp_;
  ScopedHomeDirectory home_{temp_.path()};
};

TEST_F(UserDefaultsTest, EveryKindOfValueReadsBackAsWritten) {
  std::shared_ptr<UserDefaults> defaults =
      UserDefaults::initWithSuiteName("com.example.values");
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->path(), temp_.Child(".config/com.example.values.json"));

  // A date with nanoseconds, which a double of seconds would not keep.
  const absl::Time date =
      absl::FromUnixSeconds(1700000000) + absl::Nanoseconds(123456789);
  const Value::Dictionary looks_like_a_date{{"$date", Value(5)}};
  const Value values[] = {
      Value(true),
      Value(int64_t{-42}),
      Value(2.5),
      Value("text"),
      Value::FromData(std::string("\x00\xff", 2)),
      Value(date),
      Value(Value::Array{Value(1), Value("two")}),
      Value(Value::Dictionary{{"inner", Value(false)}}),
      Value(looks_like_a_date),
  };
  int i = 0;
  for (const Value& value : values) {
    const std::string key = "key" + std::to_string(i++);
    defaults->setObject(value, key);
    EXPECT_EQ(defaults->objectForKey(key), value) << key;
  }
  EXPECT_EQ(defaults->dateForKey("key5"), date);
  EXPECT_EQ(defaults->stringForKey("key3"), "text");
  EXPECT_EQ(defaults->stringForKey("key1"), std::nullopt);
  EXPECT_TRUE(defaults->boolForKey("key0"));
  EXPECT_EQ(defaults->integerForKey("key1"), -42);
  EXPECT_EQ(defaults->integerForKey("missing"), 0);
  EXPECT_EQ(defaults->dictionaryRepresentation().size(), 9u);
}

TEST_F(UserDefaultsTest, ObjectsOfOneDomainShareTheirValues) {
  auto first = UserDefaults::initWithSuiteName("group.com.example");
  auto second = UserDefaults::initWithSuiteName("group.com.example");
  auto other = UserDefaults::initWithSuiteName("group.com.other");
  first->setObject(Value("A1B2"), "sessionID");
  EXPECT_EQ(second->stringForKey("sessionID"), "A1B2");
  EXPECT_EQ(other->objectForKey("sessionID"), std::nullopt);

  second->removeObjectForKey("sessionID");
  EXPECT_EQ(first->objectForKey("sessionID"), std::nullopt);
  second->removeObjectForKey("sessionID");  // absent: nothing happens
}

TEST_F(UserDefaultsTest, BadFilesReadAsEmptyAndUnusableNamesGiveNoObject) {
  auto defaults = UserDefaults::initWithSuiteName("com.example.bad");
  ASSERT_EQ(FileManager::defaultManager().createDirectoryAtPath(
                temp_.Child(".config"), true),
            nullptr);
  ASSERT_EQ(WriteDataToFileAtomically(defaults->path(), "{not json", 0600),
            nullptr);
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
  defaults->setObject(Value(1), "fresh");
  EXPECT_EQ(defaults->integerForKey("fresh"), 1);

  for (const char* bad : {"", ".", "..", "a/b", "../escape"}) {
    EXPECT_EQ(UserDefaults::initWithSuiteName(bad), nullptr) << bad;
  }
}

TEST_F(UserDefaultsTest, StandardDefaultsLiveInTheirOwnDomain) {
  UserDefaults& standard = UserDefaults::standardUserDefaults();
  EXPECT_FALSE(standard.domain().empty());
  standard.setObject(Value("value"), "UserDefaultsTest.key");
  EXPECT_EQ(standard.stringForKey("UserDefaultsTest.key"), "value");
  EXPECT_EQ(standard.path(),
            temp_.Child(".config/" + standard.domain() + ".json"));
  standard.removeObjectForKey("UserDefaultsTest.key");
}

}  // namespace
}  // namespace platform
