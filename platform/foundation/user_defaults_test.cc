/*
 * Tests UserDefaults inside a temporary home folder made for each test, so every domain's file
 * starts absent. They cover round trips of every value kind, sharing between objects of one
 * domain, refusal of names that cannot name a file, and damaged files of many sorts, which must be
 * moved aside with one captured log line. They also check the nesting limit in both directions
 * and, by counting the bytes the process reads in /proc/self/io, that a file is read again only
 * when its inode, size or time changed.
 */
#include "platform/foundation/user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults_coding.h"
#include "platform/system_log/system_log_capture.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

// temp_ is declared before home_, so the folder exists while home_ points at it and outlives it.
class UserDefaultsTest : public ::testing::Test {
 protected:
  vt_testing::ScopedTempDir temp_;
  ScopedHomeDirectory home_{temp_.path()};
};

TEST_F(UserDefaultsTest, EveryKindOfValueReadsBackAsWritten) {
  std::shared_ptr<UserDefaults> defaults =
      UserDefaults::initWithSuiteName("com.example.values");
  ASSERT_NE(defaults, nullptr);
  // The preferences folder resolves to ".config" under the home folder.
  EXPECT_EQ(defaults->path(), temp_.Child(".config/com.example.values.json"));

  // A date with nanoseconds, which a double of seconds would not keep.
  const absl::Time date =
      absl::FromUnixSeconds(1700000000) + absl::Nanoseconds(123456789);
  // A dictionary whose only key is a marker, to exercise the "$dict" wrapping.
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
  // An integer is not a string, so the typed getter gives nothing.
  EXPECT_EQ(defaults->stringForKey("key1"), std::nullopt);
  EXPECT_TRUE(defaults->boolForKey("key0"));
  EXPECT_EQ(defaults->integerForKey("key1"), -42);
  EXPECT_EQ(defaults->integerForKey("missing"), 0);
  // All nine keys written above.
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
  // A fresh home has no preferences folder; it is made so a bad file can be put in place.
  ASSERT_EQ(FileManager::defaultManager().createDirectoryAtPath(
                temp_.Child(".config"), true),
            nullptr);
  ASSERT_EQ(WriteDataToFileAtomically(defaults->path(), "{not json", 0600),
            nullptr);
  // The unparsable file reads as empty, and the next change starts a new file.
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

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// `levels` arrays inside one another around a number, as the JSON of a
// defaults file's entry.
std::string NestedArrays(int levels) {
  // NestedArrays(2) is "[[1]]".
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

// The value form: NestedValue(2) is an array holding an array holding 1.
Value NestedValue(int levels) {
  Value value(1);
  for (int i = 0; i < levels; ++i)
    value = Value(Value::Array{std::move(value)});
  return value;
}

class DamagedDefaultsTest : public UserDefaultsTest {
 protected:
  void SetUp() override {
    defaults_ = UserDefaults::initWithSuiteName("com.example.damaged");
    ASSERT_EQ(FileManager::defaultManager().createDirectoryAtPath(
                  temp_.Child(".config"), true),
              nullptr);
    file_ = defaults_->path();
    aside_ = file_ + ".damaged";
  }

  std::shared_ptr<UserDefaults> defaults_;
  std::string file_;
  std::string aside_;
  ScopedSystemLogCapture log_;
};

// Whatever is wrong with the file, the defaults read as empty at once, the
// damaged item is kept beside it (the latest one only), one line says so, and
// the next change starts a new file instead of losing the old one unseen.
TEST_F(DamagedDefaultsTest, DamagedFilesAreKeptAsideAndTheDefaultsStartEmpty) {
  std::ofstream(temp_.Child("elsewhere.json")) << R"({"kept": "elsewhere"})";
  struct Case {
    const char* name;
    // Puts the damaged item at the defaults file's place.
    std::function<void()> place;
    const char* why;
  };
  // Both helpers return closures that copy their argument, since each closure runs after the
  // helper call has returned.
  auto write = [&](std::string bytes) {
    return [this, bytes] {
      ASSERT_EQ(WriteDataToFileAtomically(file_, bytes, 0600), nullptr);
    };
  };
  auto link = [&](std::string target) {
    return [this, target] {
      ASSERT_EQ(symlink(target.c_str(), file_.c_str()), 0);
    };
  };
  const Case cases[] = {
      // Deep enough to overflow any stack of a reader that recurses.
      {"nested 200000 deep",
       write(absl::StrCat(R"({"key": )", NestedArrays(200000), "}")),
       "nests arrays and dictionaries more than 64 deep"},
      {"nested one past the limit",
       write(absl::StrCat(R"({"key": )", NestedArrays(65), "}")),
       "more than 64 deep"},
      {"not JSON", write("{not json"), "not JSON"},
      {"not an object", write("[1, 2]"), "not a JSON object"},
      {"a value of no kind", write(R"({"good": 1, "bad": null})"),
       "a value of no kind"},
      {"a marker of no kind", write(R"({"bad": {"$date": "today"}})"),
       "a value of no kind"},
      {"too large",
       [this] {
         // Truncating a new file makes it one byte over 4 << 20, which is 4194304, without writing
         // 4 MiB.
         const int fd = open(file_.c_str(), O_WRONLY | O_CREAT, 0600);
         ASSERT_EQ(ftruncate(fd, kMaxUserDefaultsFileSize + 1), 0);
         close(fd);
       },
       "larger than 4194304 bytes"},
      {"FIFO", [this] { ASSERT_EQ(mkfifo(file_.c_str(), 0600), 0); },
       "not a regular file"},
      {"folder", [this] { ASSERT_EQ(mkdir(file_.c_str(), 0700), 0); },
       "not a regular file"},
      {"link to an endless device", link("/dev/zero"), "a symbolic link"},
      {"link to a good file", link(temp_.Child("elsewhere.json")),
       "a symbolic link"},
  };
  // Each case is placed afresh and the log cleared, so exactly one log line is expected per case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    c.place();
    struct stat placed;
    // The placed item's inode, to show that the aside item is the same one moved and not a copy.
    ASSERT_EQ(lstat(file_.c_str(), &placed), 0);

    EXPECT_EQ(defaults_->objectForKey("good"), std::nullopt);
    EXPECT_TRUE(defaults_->dictionaryRepresentation().empty());
    struct stat kept;
    ASSERT_EQ(lstat(aside_.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, placed.st_ino);
    EXPECT_THAT(log_.texts(),
                ::testing::ElementsAre(::testing::AllOf(
                    ::testing::HasSubstr(file_), ::testing::HasSubstr(c.why),
                    ::testing::HasSubstr("kept as \"" + aside_ + "\""))));

    // A change after damage writes a new regular file while the aside item stays as it was.
    defaults_->setObject(Value("fresh"), "zarnSessionID");
    EXPECT_EQ(defaults_->stringForKey("zarnSessionID"), "fresh");
    // The exact bytes: compact JSON holding only the new key.
    EXPECT_EQ(Slurp(file_), R"({"zarnSessionID":"fresh"})");
    ASSERT_EQ(lstat(aside_.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, placed.st_ino);
    // Removed so the next case can place its item; that case then finds its own item aside, so
    // only the latest is kept.
    ASSERT_EQ(unlink(file_.c_str()), 0);
  }
  // The link's target was never touched.
  EXPECT_EQ(Slurp(temp_.Child("elsewhere.json")), R"({"kept": "elsewhere"})");
}

TEST_F(DamagedDefaultsTest,
       ValuesUpToTheNestingLimitRoundTripAndDeeperOnesAreNotWritten) {
  // A second key, to show that a refused change leaves the other values intact.
  defaults_->setObject(Value("kept"), "other");
  defaults_->setObject(NestedValue(kMaxUserDefaultsNesting), "deep");
  EXPECT_EQ(defaults_->objectForKey("deep"),
            NestedValue(kMaxUserDefaultsNesting));
  // Dictionaries that look like markers take a JSON level more each.
  Value wrapped(1);
  // Each dictionary's only key is "$dict", so each is wrapped on write: 2 JSON levels per value
  // level plus the file's object gives 129, within the scan's 130.
  for (int i = 0; i < kMaxUserDefaultsNesting; ++i) {
    wrapped = Value(Value::Dictionary{{"$dict", std::move(wrapped)}});
  }
  defaults_->setObject(wrapped, "wrapped");
  EXPECT_EQ(defaults_->objectForKey("wrapped"), wrapped);

  log_.Clear();
  // 65 arrays are refused when encoding; the file keeps what it held before.
  defaults_->setObject(NestedValue(kMaxUserDefaultsNesting + 1), "deeper");
  EXPECT_EQ(defaults_->objectForKey("deeper"), std::nullopt);
  EXPECT_EQ(defaults_->stringForKey("other"), "kept");
  EXPECT_THAT(log_.texts(), ::testing::ElementsAre(::testing::AllOf(
                                ::testing::HasSubstr("is not written"),
                                ::testing::HasSubstr("more than 64 deep"))));
  struct stat aside;
  // A refused write is not damage, so nothing is moved aside.
  EXPECT_NE(lstat(aside_.c_str(), &aside), 0);
}

// The bytes this process has read so far, from /proc/self/io.
uint64_t BytesRead() {
  // rchar counts bytes returned by read calls, whether or not they came from a cache, so it shows
  // rereads of a cached file.
  for (absl::string_view line : absl::StrSplit(Slurp("/proc/self/io"), '\n')) {
    uint64_t bytes = 0;
    if (absl::ConsumePrefix(&line, "rchar: ") &&
        absl::SimpleAtoi(line, &bytes)) {
      return bytes;
    }
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A large file is read once, then again only when it changed, whoever changed
// it.
TEST_F(DamagedDefaultsTest, AFileIsReadAgainOnlyWhenItChanged) {
  // A 1 MiB value, so any reread would add at least 1 MiB to rchar.
  const std::string padding(1 << 20, 'p');
  defaults_->setObject(Value(padding), "padding");
  defaults_->setObject(Value(1), "counter");
  ASSERT_EQ(defaults_->integerForKey("counter"), 1);

  const uint64_t before = BytesRead();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(defaults_->integerForKey("counter"), 1);
  // Eight reads together stay under one file's worth of bytes.
  EXPECT_LT(BytesRead() - before, padding.size());

  // Another process's change: a new file put in place.
  Value::Dictionary changed{{"padding", Value(padding)}, {"counter", Value(2)}};
  // An atomic write puts a new inode in place, which is enough to trigger a reread.
  ASSERT_EQ(
      WriteDataToFileAtomically(file_, *EncodeUserDefaults(changed), 0600),
      nullptr);
  EXPECT_EQ(defaults_->integerForKey("counter"), 2);
  // A change written in place, of the same size. File systems stamp times
  // with a coarse clock, so the change gets a time of its own here.
  changed["counter"] = Value(3);
  {
    // Opening with in as well as out does not truncate, so the inode stays the same, and so does
    // the size, since 2 and 3 have the same length.
    std::ofstream in_place(file_, std::ios::binary | std::ios::in);
    in_place << *EncodeUserDefaults(changed);
  }
  // Only the modification time changes, set to 2000000000 seconds; the access time is left alone.
  const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file_.c_str(), later, 0), 0);
  EXPECT_EQ(defaults_->integerForKey("counter"), 3);
  // This process's own change.
  defaults_->setObject(Value(4), "counter");
  EXPECT_EQ(defaults_->integerForKey("counter"), 4);
  // And the file gone.
  ASSERT_EQ(unlink(file_.c_str()), 0);
  // A removed file reads as no values.
  EXPECT_EQ(defaults_->objectForKey("counter"), std::nullopt);
}

}  // namespace
}  // namespace platform
