// The user and group lookup cache, over fake system calls and a fake clock.

#include "base/nss_cache.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace {

// Count the calls that reach the fake user and group functions. SetUp zeroes them, so a test can
// tell a cache hit (no new call) from a lookup that went to the database.
std::atomic<int> user_calls{0};
std::atomic<int> group_calls{0};
// The largest buffer size FakeGetpwuid has been handed, which shows how far a lookup grew its
// buffer before the entry fitted or the lookup gave up.
std::atomic<size_t> largest_buffer{0};
// The time FakeNow reports. SetUp moves it to one hour after the epoch, and tests advance it to
// age cached answers.
absl::Time fake_now = absl::UnixEpoch();
// The length of the name the fake database gives uid 4000.
size_t long_name_length = 5000;

absl::Time FakeNow() { return fake_now; }

// Copies `text` into the caller's buffer, as the system calls do.
int Place(const std::string& text, char* buffer, size_t size, char** field) {
  // The text needs room for its NUL too, so "alice" takes 6 bytes. A short buffer yields ERANGE,
  // which the lookup answers by retrying with a larger buffer.
  if (text.size() + 1 > size) return ERANGE;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *field = buffer;
  return 0;
}

// uid 1000 is "alice", uid 4000 has a long name, uid 5000 never fits, others
// are unknown.
int FakeGetpwuid(uid_t uid, passwd* entry, char* buffer, size_t size,
                 passwd** result) {
  // The call is counted and its size recorded before any answer, so even a call that ends in
  // ERANGE shows in user_calls and largest_buffer.
  ++user_calls;
  if (size > largest_buffer) largest_buffer = size;
  *result = nullptr;
  std::string name;
  if (uid == 1000) name = "alice";
  if (uid == 4000) name = std::string(long_name_length, 'n');
  // uid 5000 answers ERANGE whatever the size, so only the buffer cap ends its lookup.
  if (uid == 5000) return ERANGE;
  // An unknown uid gets success with a null result, which means not found rather than an error.
  if (name.empty()) return 0;
  const int error = Place(name, buffer, size, &entry->pw_name);
  if (error != 0) return error;
  entry->pw_uid = uid;
  *result = entry;
  return 0;
}

int FakeGetpwnam(const char* name, passwd* entry, char* buffer, size_t size,
                 passwd** result) {
  ++user_calls;
  *result = nullptr;
  if (std::strcmp(name, "alice") != 0) return 0;
  const int error = Place(name, buffer, size, &entry->pw_name);
  if (error != 0) return error;
  entry->pw_uid = 1000;
  *result = entry;
  return 0;
}

int FakeGetgrgid(gid_t gid, group* entry, char* buffer, size_t size,
                 group** result) {
  ++group_calls;
  *result = nullptr;
  // Any gid other than 100 fails with EIO, a failing call rather than a not-found answer; the
  // lookup reports false either way.
  if (gid != 100) return EIO;
  const int error = Place("staff", buffer, size, &entry->gr_name);
  if (error != 0) return error;
  entry->gr_gid = gid;
  *result = entry;
  return 0;
}

int FakeGetgrnam(const char* name, group* entry, char* buffer, size_t size,
                 group** result) {
  ++group_calls;
  *result = nullptr;
  if (std::strcmp(name, "staff") != 0) return 0;
  const int error = Place(name, buffer, size, &entry->gr_name);
  if (error != 0) return error;
  entry->gr_gid = 100;
  *result = entry;
  return 0;
}

class NssCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    // Installing the fakes also empties the caches, so no answer carries over from an earlier
    // test; the counters are zeroed after that.
    base::internal::SetNssFunctionsForTesting(
        {FakeGetpwuid, FakeGetgrgid, FakeGetpwnam, FakeGetgrnam, FakeNow});
    user_calls = 0;
    group_calls = 0;
    largest_buffer = 0;
    fake_now = absl::UnixEpoch() + absl::Hours(1);
  }
  void TearDown() override {
    // Puts the real system calls back; the NssSystemTest case at the end depends on this.
    base::internal::SetNssFunctionsForTesting(
        base::internal::SystemNssFunctions());
  }
  // Restores --nsscache_timeout and any other flag a test changes.
  absl::FlagSaver saver_;
};

TEST_F(NssCacheTest, AnswersInBothDirections) {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  EXPECT_TRUE(LookupNameByUID(1000, &name));
  EXPECT_EQ(name, "alice");
  EXPECT_TRUE(LookupUIDByName("alice", &uid));
  EXPECT_EQ(uid, 1000u);
  EXPECT_TRUE(LookupGroupNameByGID(100, &name));
  EXPECT_EQ(name, "staff");
  EXPECT_TRUE(LookupGIDByGroupName("staff", &gid));
  EXPECT_EQ(gid, 100u);
  EXPECT_FALSE(LookupUIDByName("mallory", &uid));
  EXPECT_FALSE(LookupGroupNameByGID(7, &name));  // The system call fails.
  // A name that is not found gives an empty pointer from the record lookup.
  EXPECT_EQ(LookupUserByName("mallory"), nullptr);
}

TEST_F(NssCacheTest, CachedWithinTheTimeoutNegativeAnswersToo) {
  std::string name;
  EXPECT_TRUE(LookupNameByUID(1000, &name));
  fake_now += absl::Seconds(2);  // Expiry is now: not earlier than now.
  EXPECT_TRUE(LookupNameByUID(1000, &name));
  // The lookups at 0 and 2 seconds made one call, so the test expects an answer to stay cached for
  // two seconds inclusive.
  EXPECT_EQ(user_calls, 1);
  EXPECT_FALSE(LookupNameByUID(1234, &name));
  // The second miss for 1234 is served from the cache, because a negative answer is cached too.
  EXPECT_FALSE(LookupNameByUID(1234, &name));
  EXPECT_EQ(user_calls, 2);
}

TEST_F(NssCacheTest, ExpiredRecordIsLookedUpAgain) {
  std::string name;
  EXPECT_TRUE(LookupNameByUID(1000, &name));
  // One nanosecond past the two-second expiry, so the record is stale and is fetched again.
  fake_now += absl::Seconds(2) + absl::Nanoseconds(1);
  EXPECT_TRUE(LookupNameByUID(1000, &name));
  EXPECT_EQ(user_calls, 2);
}

TEST_F(NssCacheTest, NegativeTimeoutNeverCaches) {
  absl::SetFlag(&FLAGS_nsscache_timeout, -1);
  std::string name;
  EXPECT_TRUE(LookupNameByUID(1000, &name));
  EXPECT_TRUE(LookupNameByUID(1000, &name));
  EXPECT_EQ(user_calls, 2);
}

TEST_F(NssCacheTest, RecordOutlivesTheCache) {
  std::shared_ptr<const passwd> alice = LookupUserByUID(1000);
  ASSERT_NE(alice, nullptr);
  fake_now += absl::Seconds(10);
  EXPECT_NE(LookupUserByUID(1000), nullptr);  // Replaces the cached record.
  // The held shared_ptr keeps the replaced record and its name alive after the cache has dropped
  // it.
  EXPECT_STREQ(alice->pw_name, "alice");
}

TEST_F(NssCacheTest, BufferGrowsUntilTheEntryFits) {
  struct Case {
    size_t name_length;
    size_t buffer;
  };
  // Each expected buffer is the smallest power of two that holds the name and its NUL. For
  // example, 5000 characters need 5001 bytes, more than 4096, so growth stops at 8192.
  for (const Case& c : {Case{1000, 1024}, Case{5000, 8192}, Case{60000, 65536},
                        Case{500000, 524288}, Case{600000, 1048576}}) {
    // Re-installing the fakes empties the cache, so uid 4000 is looked up again with this case's
    // name length.
    base::internal::SetNssFunctionsForTesting(
        {FakeGetpwuid, FakeGetgrgid, FakeGetpwnam, FakeGetgrnam, FakeNow});
    long_name_length = c.name_length;
    largest_buffer = 0;
    std::string name;
    EXPECT_TRUE(LookupNameByUID(4000, &name)) << c.name_length;
    EXPECT_EQ(name.size(), c.name_length);
    EXPECT_EQ(largest_buffer, c.buffer) << c.name_length;
  }
}

TEST_F(NssCacheTest, EndlessRangeErrorsStopAtTheCap) {
  std::string name;
  // The lookup grows its buffer until one more doubling would pass kMaxNssBufferSize, then reports
  // failure.
  EXPECT_FALSE(LookupNameByUID(5000, &name));
  EXPECT_LE(largest_buffer, base::internal::kMaxNssBufferSize);
  EXPECT_GT(largest_buffer * 2, base::internal::kMaxNssBufferSize);
}

// SetUp does not reset long_name_length, and the buffer test leaves it at 600000, which would cost
// several calls for uid 4000.
TEST_F(NssCacheTest, UserNames) {
  long_name_length = 100;  // Fits the first buffer: one call a lookup.
  EXPECT_EQ(UserName(0), "root");
  EXPECT_EQ(user_calls, 0);
  EXPECT_EQ(UserName(1234), "");
  EXPECT_EQ(MyUserName_Cached(1000), "alice");
  fake_now += absl::Hours(1);
  // An hour later, far past the timeout, there is still no new call, because MyUserName_Cached
  // keeps the name of the last uid asked about.
  EXPECT_EQ(MyUserName_Cached(1000), "alice");
  EXPECT_EQ(user_calls, 2);  // 1234, then 1000 once.
  EXPECT_EQ(MyUserName_Cached(4000).size(), long_name_length);
  // A different uid replaces the kept name at the cost of one lookup.
  EXPECT_EQ(user_calls, 3);
}

TEST(NssSystemTest, RootIsInTheDatabase) {
  std::string name;
  EXPECT_TRUE(LookupNameByUID(0, &name));
  EXPECT_EQ(name, "root");
  // Starts at 1, so reading 0 proves the lookup wrote the value.
  gid_t gid = 1;
  EXPECT_TRUE(LookupGIDByGroupName("root", &gid));
  EXPECT_EQ(gid, 0u);
}

}  // namespace
