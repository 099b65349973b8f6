// The breakable lock: taking a free lock, the staleness boundaries, a corrupt
// file, losing the lock to another holder, and two processes racing.

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDBreakableLock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "Shared/Metrics/Brindle/Classes/FlatFile/BRDURL.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/foundation/file_data.h"
#include "platform/foundation/file_manager.h"
#include "testing/brindle/scoped_brindle_roots.h"
#include "testing/clientlog/fake_clock.h"
#include "testing/clientlog/recording_assertion_handler.h"
#include "testing/clientlog/structured_log_recorder.h"

namespace {

using experiments::brindle::ios::BreakableLockData;
using testing::ElementsAre;
using testing::IsEmpty;

class BRDBreakableLockTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::ErrorPtr error;
    std::optional<std::string> file = BRDURL::syncerLockFile(&error);
    ASSERT_TRUE(file.has_value());
    file_ = *file;
    clock_->SetUptimeMilliseconds(kNow);
  }

  void WriteStamp(int64_t stamp) {
    BreakableLockData record;
    record.set_lock_uptime_milliseconds(stamp);
    WriteBytes(record.SerializeAsString());
  }
  void WriteBytes(const std::string& bytes) {
    ASSERT_EQ(platform::WriteDataToFileAtomically(file_, bytes, 0644), nullptr);
  }
  std::optional<int64_t> Stamp() const {
    std::string bytes;
    if (platform::ReadDataFromFile(file_, &bytes) != nullptr)
      return std::nullopt;
    BreakableLockData record;
    if (!record.ParseFromString(bytes)) return std::nullopt;
    return record.lock_uptime_milliseconds();
  }
  std::unique_ptr<BRDBreakableLock> NewLock() {
    return std::make_unique<BRDBreakableLock>(file_, clock_);
  }

  static constexpr int64_t kNow = 5000000;
  vt_testing::ScopedBrindleRoots roots_;
  vt_testing::StructuredLogRecorder logs_;
  std::shared_ptr<vt_testing::FakeClock> clock_ =
      std::make_shared<vt_testing::FakeClock>();
  std::string file_;
};

TEST_F(BRDBreakableLockTest, AFreeLockIsTakenAndGivenBack) {
  auto lock = NewLock();
  platform::ErrorPtr error;
  ASSERT_TRUE(lock->lockWithError(&error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(Stamp(), kNow);
  EXPECT_TRUE(lock->haveLock());
  EXPECT_EQ(lock->lockData()->lock_uptime_milliseconds(), kNow);
  // The temporary folder beside the lock file is gone.
  EXPECT_THAT(BRDURL::protoFilesAtURL(roots_.Shared("global/"), nullptr),
              ElementsAre(file_));
  size_t entries = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(roots_.Shared("global"))) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  lock->unlock();
  EXPECT_FALSE(platform::FileManager::defaultManager().fileExistsAtPath(file_));
  EXPECT_FALSE(lock->haveLock());
  // A free object may take it again.
  EXPECT_TRUE(lock->lockWithError(&error));
  EXPECT_THAT(logs_.texts(), IsEmpty());
}

TEST_F(BRDBreakableLockTest, StampBoundaries) {
  struct Case {
    const char* what;
    int64_t stamp;
    bool taken;
  };
  const Case cases[] = {
      {"now", kNow, false},
      {"exactly ten minutes old", kNow - 600000, false},
      {"a millisecond older", kNow - 600001, true},
      {"ahead of now (before a restart)", kNow + 1, true},
      {"far ahead", INT64_MAX, true},
      {"far behind", INT64_MIN, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteStamp(c.stamp);
    auto lock = NewLock();
    platform::ErrorPtr error;
    EXPECT_EQ(lock->lockWithError(&error), c.taken);
    if (c.taken) {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(Stamp(), kNow);
      EXPECT_TRUE(lock->haveLock());
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->domain(), "com.vantor.brindle");
      EXPECT_EQ(error->code(), -11);
      EXPECT_EQ(Stamp(), c.stamp);
      EXPECT_FALSE(lock->haveLock());
    }
  }
}

TEST_F(BRDBreakableLockTest, LockingTwiceIsReportedAndFails) {
  vt_testing::RecordingAssertionHandler asserts;
  auto lock = NewLock();
  platform::ErrorPtr error;
  ASSERT_TRUE(lock->lockWithError(&error));
  EXPECT_FALSE(lock->lockWithError(&error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), -1);
  EXPECT_THAT(asserts.descriptions(), ElementsAre("Already locked!"));
  EXPECT_TRUE(lock->haveLock());  // still held
}

TEST_F(BRDBreakableLockTest, ACorruptLockFileIsLoggedDeletedAndTaken) {
  WriteBytes("\xff\xff\xff");
  auto lock = NewLock();
  platform::ErrorPtr error;
  EXPECT_TRUE(lock->lockWithError(&error));
  EXPECT_EQ(Stamp(), kNow);
  ASSERT_EQ(logs_.texts().size(), 1u);
  EXPECT_THAT(logs_.texts()[0],
              testing::StartsWith("Lock file corrupt. Error = Error "
                                  "Domain=protobuf.parse"));

  // Corrupt while held: the holder has lost it, and the file is gone.
  WriteBytes("\xff\xff\xff");
  EXPECT_FALSE(lock->haveLock());
  EXPECT_FALSE(platform::FileManager::defaultManager().fileExistsAtPath(file_));
}

TEST_F(BRDBreakableLockTest, ABrokenHolderLearnsItAndLeavesTheNewFileAlone) {
  auto first = NewLock();
  platform::ErrorPtr error;
  ASSERT_TRUE(first->lockWithError(&error));
  clock_->Advance(absl::Milliseconds(600001));
  auto second = NewLock();
  ASSERT_TRUE(second->lockWithError(&error));
  const int64_t new_stamp = kNow + 600001;
  EXPECT_EQ(Stamp(), new_stamp);

  EXPECT_FALSE(first->haveLock());
  EXPECT_EQ(first->lockData(), std::nullopt);
  first->unlock();
  EXPECT_EQ(Stamp(), new_stamp);
  EXPECT_TRUE(second->haveLock());
  second->unlock();
  EXPECT_EQ(Stamp(), std::nullopt);
}

// How a child of a race ended: it holds the lock, found it held (-11), or
// anything else.
enum RaceOutcome { kHolds = 0, kFoundItHeld = 1, kOther = 2 };

TEST_F(BRDBreakableLockTest,
       OfTwoProcessesTakingTheLockAtOnceExactlyOneHoldsIt) {
  // Both read the same uptime, as two processes do in the same millisecond,
  // and set out at once, through a barrier, to take a free lock or to break
  // the same stale stamp. Only once both are through is each asked whether
  // it believes it holds the lock.
  struct Case {
    const char* what;
    std::optional<int64_t> stamp;  // none: no lock file
  };
  const Case cases[] = {{"free", std::nullopt}, {"stale", kNow - 600001}};
  for (const Case& c : cases) {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(testing::Message() << c.what << " " << round);
      if (c.stamp.has_value()) WriteStamp(*c.stamp);
      int go[2], done[2], ask[2];
      ASSERT_EQ(pipe(go), 0);
      ASSERT_EQ(pipe(done), 0);
      ASSERT_EQ(pipe(ask), 0);
      pid_t children[2];
      for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          close(go[1]);
          close(done[0]);
          close(ask[1]);
          char byte = 0;
          (void)!read(go[0], &byte, 1);
          BRDBreakableLock lock(file_, clock_);
          platform::ErrorPtr error;
          const bool taken = lock.lockWithError(&error);
          (void)!write(done[1], &byte, 1);
          (void)!read(ask[0], &byte, 1);
          if (taken) _exit(lock.haveLock() ? kHolds : kOther);
          _exit(error != nullptr && error->code() == -11 ? kFoundItHeld
                                                         : kOther);
        }
      }
      close(go[0]);
      close(done[1]);
      close(ask[0]);
      close(go[1]);  // the barrier: both start now
      for (int through = 0; through < 2;) {
        char bytes[2];
        const ssize_t got = read(done[0], bytes, sizeof(bytes));
        ASSERT_GT(got, 0);
        through += static_cast<int>(got);
      }
      close(ask[1]);
      close(done[0]);
      std::map<int, int> outcomes;
      for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ++outcomes[WEXITSTATUS(status)];
      }
      EXPECT_EQ(outcomes, (std::map<int, int>{{kHolds, 1}, {kFoundItHeld, 1}}));
      EXPECT_EQ(Stamp(), kNow);
      ASSERT_EQ(platform::FileManager::defaultManager().removeItemAtPath(file_),
                nullptr);
    }
  }
}

}  // namespace
